"""The suite run against the stand-in quiln, as a user runs it.

Usage: suite_run_test.py SUITE QUILN [unittest options]
"""

import os
import shutil
import subprocess
import sys
import unittest

import e2e_support as support

SUITE = QUILN = None


class PassingRun(unittest.TestCase):
    def setUp(self):
        self.sandbox = support.Sandbox(self)

    def run_suite(self, args, changes=None):
        env = support.suite_env(self.sandbox, {"BUILT_EXE_quiln": QUILN, **(changes or {})})
        return support.run_suite(SUITE, args, env)

    def assert_passing_report(self, result, note=None):
        # On standard error, the note names the hook under test, and a second one, after the
        # summary, says that it was the stand-in.
        self.assertEqual(result.stderr, note or support.note(QUILN) + support.stand_in(QUILN))
        self.assertEqual(support.mask(result.stdout.decode()), support.golden("passing_run.txt"))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.sandbox.leftovers(), [], "every sandbox home is deleted")

    def test_one_worker_reports_every_case_in_table_order(self):
        self.assert_passing_report(self.run_suite(["--test-threads=1"]))

    def test_default_workers_report_every_case_once(self):
        result = self.run_suite([])
        lines = support.mask(result.stdout.decode()).split("\n")
        # Several workers report in completion order, which the lock leaves open.
        lines[2:6] = sorted(lines[2:6])
        self.assertEqual("\n".join(lines), support.golden("passing_run.txt"))
        self.assertEqual((result.returncode, result.stderr),
                         (0, support.note(QUILN) + support.stand_in(QUILN)))

    def test_many_workers_still_pass(self):
        result = self.run_suite(["--test-threads=8"])
        self.assertEqual((result.returncode, result.stderr),
                         (0, support.note(QUILN) + support.stand_in(QUILN)))
        self.assertIn(b"4 passed; 0 failed", result.stdout)

    def test_markers_in_the_suites_environment_do_not_reach_the_hook(self):
        inherited = {name: "1" for name in ("QUILN_HANDOFF_CHILD", "KVE_TRAMPOLINE_GUARD",
                                             "QUILN_ECHO_COMMUNE", "QUILN_SKIP_RESUME",
                                             "CLAUDE_CODE_TEAM_NAME")}
        inherited["KVE_HOME"] = self.sandbox.path("elsewhere")
        self.assert_passing_report(self.run_suite(["--test-threads=1"], inherited))

    def test_finds_quiln_beside_itself_without_the_setting(self):
        bin_dir = self.sandbox.path("bin")
        os.mkdir(bin_dir)
        shutil.copy(SUITE, bin_dir)
        shutil.copy(QUILN, bin_dir)
        env = support.suite_env(self.sandbox)
        result = support.run_suite(os.path.join(bin_dir, os.path.basename(SUITE)),
                                   ["--test-threads=1"], env)
        beside = os.path.join(bin_dir, os.path.basename(QUILN))
        self.assert_passing_report(result, support.note_beside(beside) + support.stand_in(beside))

    def test_looks_past_a_deps_folder(self):
        deps = self.sandbox.path("target", "deps")
        os.makedirs(deps)
        shutil.copy(SUITE, deps)
        shutil.copy(QUILN, self.sandbox.path("target"))
        env = support.suite_env(self.sandbox)
        result = support.run_suite(os.path.join(deps, os.path.basename(SUITE)),
                                   ["--test-threads=1"], env)
        # A quiln in the parent of a "deps" folder is a build tool's, not the suite's stand-in.
        self.assert_passing_report(
            result, support.note_beside(self.sandbox.path("target", os.path.basename(QUILN))))


class StandInNote(unittest.TestCase):
    """A green run of the stand-in that comes with the suite is never silent: after the summary,
    one line on standard error says so and how to test a hook of one's own."""

    def setUp(self):
        self.sandbox = support.Sandbox(self)

    def test_every_way_to_run_the_stand_in_says_so_after_the_summary(self):
        beside = os.path.join(os.path.dirname(SUITE), os.path.basename(QUILN))
        ways = [
            ("setting missing", {}, support.note_beside(beside)),
            ("setting misspelt", {"BUILD_EXE_quiln": "/opt/hook"}, support.note_beside(beside)),
            ("setting naming the stand-in", {"BUILT_EXE_quiln": QUILN}, support.note(QUILN)),
        ]
        for label, changes, note in ways:
            for workers in ("1", "4"):
                with self.subTest(label, workers=workers):
                    env = support.suite_env(self.sandbox, changes)
                    merged = subprocess.run([SUITE, "--test-threads=" + workers], env=env,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                            timeout=300)
                    self.assertEqual(merged.returncode, 0)
                    text = support.mask(merged.stdout.decode())
                    # After the summary, the report's last line, and never before it.
                    self.assertTrue(text.endswith(
                        "finished in <time>s\n\n" + support.stand_in(beside).decode()), text)
                    self.assertEqual(text.count("stand-in"), 1, text)
                    result = support.run_suite(SUITE, ["--test-threads=" + workers], env)
                    self.assertEqual(result.stderr, note + support.stand_in(beside))

    def test_a_hook_of_ones_own_gets_no_such_note(self):
        copy = self.sandbox.path(os.path.basename(QUILN))
        shutil.copy(QUILN, copy)
        env = support.suite_env(self.sandbox, {"BUILT_EXE_quiln": copy})
        result = support.run_suite(SUITE, [], env)
        self.assertEqual((result.returncode, result.stderr), (0, support.note(copy)))


if __name__ == "__main__":
    SUITE, QUILN = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
