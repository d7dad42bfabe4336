"""What the hook process receives and what a case leaves behind, seen from the hook's side: the
suite run against the fake hook, which records its arguments, environment and input.

Usage: hook_process_test.py SUITE FAKE_HOOK [unittest options]
"""

import os
import re
import subprocess
import sys
import time
import unittest

import e2e_support as support

SUITE = FAKE_HOOK = None

GOOD = ('{"hookSpecificOutput":{"hookEventName":"SessionStart",'
        '"additionalContext":"<kve-live-auto-pick>go</kve-live-auto-pick>"}}\n')
REMOVED = ["QUILN_HANDOFF_CHILD", "KVE_TRAMPOLINE_GUARD", "QUILN_ECHO_COMMUNE",
           "QUILN_SKIP_RESUME", "CLAUDE_CODE_TEAM_NAME"]
ADDED = {
    "emits_auto_pick_on_clean_startup": {},
    "rejects_thessic_wrapper_agent_type": {},
    "rejects_silently_when_handoff_child": {"QUILN_HANDOFF_CHILD": "1"},
    "coexists_with_lumarch_reorientation_on_clear": {
        "QUILN_SESSION_ID": support.SESSION, "KVE_TRAMPOLINE_GUARD": "1"},
}
SANDBOX_NAME = re.compile(r"^\.tmp[A-Za-z0-9]{6}$")


def read(path, mode="r"):
    with open(path, mode) as file:
        return file.read()


class HookProcess(unittest.TestCase):
    def setUp(self):
        self.sandbox = support.Sandbox(self)

    def run_suite(self, args, script, changes=None, timeout=300):
        env = support.suite_env(self.sandbox, {
            "BUILT_EXE_quiln": FAKE_HOOK,
            "FAKE_HOOK_SCRIPT": self.sandbox.write("script", "\n".join(script) + "\n"),
            **(changes or {}),
        })
        return support.run_suite(SUITE, args, env, timeout)

    def assert_all_passed(self, result, count=4, launcher=None, warnings=""):
        self.assertEqual(support.masked_stderr(result),
                         support.note(FAKE_HOOK, launcher).decode() + warnings)
        self.assertIn(b"test result: ok. %d passed; 0 failed" % count, result.stdout,
                      result.stdout.decode(errors="replace"))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.sandbox.leftovers(), [], "every sandbox home is deleted")

    def assert_only_clean_startup_failed(self, result, launcher=None):
        """For runs of all four cases against a hook that prints nothing: the refusals pass and
        the clean startup fails for want of its line."""
        self.assertEqual(result.stderr, support.note(FAKE_HOOK, launcher))
        self.assertIn(b"test result: FAILED. 3 passed; 1 failed", result.stdout,
                      result.stdout.decode(errors="replace"))
        self.assertIn(b"\nfailures:\n    emits_auto_pick_on_clean_startup\n", result.stdout)
        self.assertEqual(result.returncode, 101)
        self.assertEqual(self.sandbox.leftovers(), [], "every sandbox home is deleted")

    def record_each_case(self, changes=None):
        """Runs each case alone with a hook that records itself; gives the records by case."""
        records = {}
        for case in support.CASES:
            record = self.sandbox.path("record_" + case)
            os.mkdir(record)
            output = GOOD if case == "emits_auto_pick_on_clean_startup" else "silent\n"
            result = self.run_suite(["--exact", case], ["read-stdin", "record " + record,
                                                        "out " + support.script_text(output.encode())],
                                    changes)
            self.assert_all_passed(result, 1)
            records[case] = record
        return records

    def test_hook_gets_its_argument_home_environment_and_envelope(self):
        inherited = {name: "inherited" for name in REMOVED}
        inherited["KVE_HOME"] = self.sandbox.path("suite_home")
        inherited["HOME"] = self.sandbox.path("user_home")
        for case, record in self.record_each_case(inherited).items():
            with self.subTest(case):
                self.assertEqual(read(os.path.join(record, "args")),
                                 FAKE_HOOK + "\nplugin-session-start\n")
                self.assertEqual(read(os.path.join(record, "stdin"), "rb"), support.ENVELOPES[case])
                env = dict(line.split("=", 1) for line in read(os.path.join(record, "env")).splitlines())
                home = env["KVE_HOME"]
                self.assertEqual(os.path.dirname(home), self.sandbox.tmpdir)
                self.assertRegex(os.path.basename(home), SANDBOX_NAME)
                self.assertEqual(env["HOME"], home)
                self.assertEqual(env["USERPROFILE"], home)
                expected_markers = {name: value for name, value in ADDED[case].items()}
                markers = {name: env[name] for name in REMOVED + ["QUILN_SESSION_ID"] if name in env}
                self.assertEqual(markers, expected_markers)
                self.assertEqual(read(os.path.join(record, "fds")), "0\n1\n2\n")

    def test_every_case_has_a_home_of_its_own(self):
        homes = set()
        for record in self.record_each_case().values():
            env = read(os.path.join(record, "env"))
            homes.add(re.search(r"^KVE_HOME=(.*)$", env, re.M).group(1))
        self.assertEqual(len(homes), 4)

    def test_launcher_pieces_come_before_the_hook(self):
        record = self.sandbox.path("record")
        os.mkdir(record)
        result = self.run_suite(
            ["--exact", "emits_auto_pick_on_clean_startup"],
            ["record " + record, "out " + support.script_text(GOOD.encode())],
            {support.LAUNCHER: "/usr/bin/env LAUNCHED=yes"})
        self.assert_all_passed(result, 1, "/usr/bin/env LAUNCHED=yes")
        self.assertEqual(read(os.path.join(record, "args")), FAKE_HOOK + "\nplugin-session-start\n")
        self.assertIn("\nLAUNCHED=yes\n", "\n" + read(os.path.join(record, "env")))

    def test_clear_case_seeds_the_live_record_of_its_session(self):
        copy = self.sandbox.path("quilnery_copy")
        launcher = self.sandbox.write(
            "copy_record.sh",
            '#!/bin/sh\ncp -R "$KVE_HOME/quilnery" "%s" && exec "$@"\n' % copy, 0o755)
        env = support.suite_env(self.sandbox, {
            "BUILT_EXE_quiln": FAKE_HOOK,
            support.LAUNCHER: "/bin/sh " + launcher,
        })
        process = subprocess.Popen([SUITE, "--exact", "coexists_with_lumarch_reorientation_on_clear"],
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        stdout, stderr = process.communicate(timeout=300)
        self.assertEqual((process.returncode, stderr),
                         (0, support.note(FAKE_HOOK, "/bin/sh " + launcher)), stdout)
        record = os.path.join(copy, "phase33-test-clear")
        self.assertEqual(sorted(os.listdir(copy)), ["phase33-test-clear"])
        self.assertEqual(sorted(os.listdir(record)), ["info.json", "ready"])
        self.assertEqual(read(os.path.join(record, "ready"), "rb"), b"")
        self.assertEqual(
            read(os.path.join(record, "info.json"), "rb"),
            ('{"quiln_id":"phase33-test-clear","started":"2026-05-16 00:00:00 PDT","mode":"listen",'
             '"pid":%d,"session_id":"%s","state":"live","parent_pid":%d}'
             % (process.pid, support.SESSION, process.pid)).encode())
        self.assertEqual(self.sandbox.leftovers(), [])

    def test_homes_are_deleted_whatever_the_hook_leaves_in_them(self):
        outside = self.sandbox.path("outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "keep"), "w") as file:
            file.write("kept")
        result = self.run_suite(
            ["--test-threads=1"],
            ["plant-file deep/er/file x", "plant-link " + outside, "plant-readonly-dir"])
        self.assert_only_clean_startup_failed(result)
        self.assertEqual(read(os.path.join(outside, "keep")), "kept")

    def test_homes_are_deleted_after_failing_cases(self):
        result = self.run_suite(["--test-threads=1"], ["plant-file a/b c", "out <kve-live-auto-pick>", "exit 1"])
        self.assertEqual(result.returncode, 101)
        self.assertIn(b"0 passed; 4 failed", result.stdout)
        self.assertEqual(self.sandbox.leftovers(), [])

    def test_no_two_hooks_run_at_once(self):
        shared = self.sandbox.path("shared")
        os.mkdir(shared)
        launcher = self.sandbox.write(
            "exclusive.sh",
            "#!/bin/sh\n"
            'mkdir "%(d)s/running" 2>/dev/null || { echo overlap >> "%(d)s/overlaps"; exit 99; }\n'
            '"$@"; status=$?\n'
            'rmdir "%(d)s/running"\n'
            "exit $status\n" % {"d": shared}, 0o755)
        result = self.run_suite(["--test-threads=8"], ["sleep-ms 300"],
                                {support.LAUNCHER: "/bin/sh " + launcher})
        self.assert_only_clean_startup_failed(result, "/bin/sh " + launcher)
        self.assertEqual(os.listdir(shared), [])

    @unittest.skipUnless(hasattr(os, "sched_setaffinity") and len(os.sched_getaffinity(0)) > 1,
                         "needs a choice of processors")
    def test_hooks_may_run_on_every_processor_the_suite_may(self):
        # The suite's threads start on the processor of the thread that starts them and then
        # take back the suite's whole set; the hooks they start must get that set, not one
        # processor.
        own = os.sched_getaffinity(0)
        for allowed in (sorted(own), sorted(own)[-2:]):
            with self.subTest(allowed=allowed):
                cpus = self.sandbox.path("cpus_%d" % len(allowed))
                os.sched_setaffinity(0, allowed)
                try:
                    result = self.run_suite(["--test-threads=4"], ["append-cpus " + cpus])
                finally:
                    os.sched_setaffinity(0, own)
                self.assert_only_clean_startup_failed(result)
                self.assertEqual(read(cpus), (",".join(map(str, allowed)) + "\n") * 4)

    def test_heavy_and_odd_hooks_do_not_stall_the_suite(self):
        scenarios = [
            ("64 MiB on each stream", ["out " + support.script_text(GOOD.encode()),
                                       "flood-out 64", "flood-err 64"], {}),
            ("never reads its input", ["skip-stdin", "sleep-ms 100",
                                       "out " + support.script_text(GOOD.encode())], {}),
        ]
        for label, script, changes in scenarios:
            with self.subTest(label):
                self.assert_all_passed(self.run_suite(["--exact", "emits_auto_pick_on_clean_startup"],
                                                      script, changes), 1)

    def test_background_holder_ending_within_the_grace_is_waited_for(self):
        started = time.monotonic()
        result = self.run_suite(["--exact", "emits_auto_pick_on_clean_startup"],
                                ["out " + support.script_text(GOOD.encode()), "background-hold 1"],
                                {"AUTO_PICK_OUTPUT_GRACE_MS": "10000"})
        # A default run shows the wait, and that the hook's own time was not it.
        self.assert_all_passed(result, 1, warnings=support.held_open_warning(
            "emits_auto_pick_on_clean_startup", 10000, past=False))
        self.assertGreaterEqual(time.monotonic() - started, 0.9)
        self.assertLess(time.monotonic() - started, 9)

    def test_background_holder_is_cut_off_after_the_grace(self):
        started = time.monotonic()
        result = self.run_suite(["--exact", "emits_auto_pick_on_clean_startup"],
                                ["out " + support.script_text(GOOD.encode()), "background-hold 30"],
                                {"AUTO_PICK_OUTPUT_GRACE_MS": "200"})
        self.assert_all_passed(result, 1, warnings=support.held_open_warning(
            "emits_auto_pick_on_clean_startup", 200, past=True))
        self.assertLess(time.monotonic() - started, 20)


if __name__ == "__main__":
    SUITE, FAKE_HOOK = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
