"""What the suite adds for a hook's author, beside the texts the cases fix: the note and the
warnings on standard error, the "hint: " lines before a failing case's message and the "hook: "
account of each run. Fake hooks of the tests' own break each case the way real hooks break; each
report is compared whole with its golden file (tests/e2e/golden/hint_*.txt), and standard error
whole with what it must hold.

Usage: hints_test.py SUITE QUILN FAKE_HOOK [unittest options]
Set UPDATE_GOLDEN=1 to rewrite the golden files from the current outputs (masked).
"""

import os
import re
import subprocess
import sys
import unittest

import e2e_support as support
import report_masks

SUITE = QUILN = FAKE_HOOK = None

CLEAN = "emits_auto_pick_on_clean_startup"
THESSIC = "rejects_thessic_wrapper_agent_type"
HANDOFF = "rejects_silently_when_handoff_child"
GOOD = ('{"hookSpecificOutput":{"hookEventName":"SessionStart",'
        '"additionalContext":"<kve-live-auto-pick>go</kve-live-auto-pick>"}}')
PRETTY = ('{\n  "hookSpecificOutput": {\n    "hookEventName": "SessionStart",\n'
          '    "additionalContext": "<kve-live-auto-pick>go</kve-live-auto-pick>"\n  }\n}\n')
SPACED = GOOD.replace('"hookEventName":"SessionStart"', '"hookEventName": "SessionStart"')


def out(text):
    return "out " + support.script_text(text.encode())


def err(text):
    return "err " + support.script_text(text.encode())


class Hints(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.sandbox = support.Sandbox(self)

    def run_suite(self, args, hook, changes=None, cwd=None):
        env = support.suite_env(self.sandbox, {"BUILT_EXE_quiln": hook, **(changes or {})})
        return subprocess.run([SUITE, *args], env=env, capture_output=True, timeout=300, cwd=cwd)

    def script(self, *lines):
        return {"FAKE_HOOK_SCRIPT": self.sandbox.write("script", "\n".join(lines) + "\n")}

    def assert_report(self, golden, result, status, stderr):
        """The report whole, against its golden file, with the sandbox's folder and the figures
        that change from run to run masked; standard error whole."""
        text = result.stdout.decode("utf-8").replace(self.sandbox.root, "<sandbox>")
        text = support.mask(text, report_masks.location(support.SOURCE_PATH))
        path = os.path.join(support.HERE, "golden", golden)
        if os.environ.get("UPDATE_GOLDEN") == "1":
            with open(path, "w", encoding="utf-8", newline="") as file:
                file.write(text)
        self.assertEqual(text, support.golden(golden))
        self.assertEqual(support.masked_stderr(result), stderr.decode())
        self.assertEqual(result.returncode, status)
        self.assertEqual(self.sandbox.leftovers(), [], "every sandbox home is deleted")

    def test_hints_for_faulty_hooks(self):
        table = [
            ("hint_pretty_json.txt", CLEAN, [out(PRETTY)]),
            ("hint_blanks.txt", CLEAN, [out(SPACED + "\n")]),
            ("hint_debug_line_first.txt", CLEAN,
             [out("debug: hookSpecificOutput for kve-live-auto-pick follows\n" + GOOD + "\n")]),
            ("hint_chatty_stderr.txt", THESSIC,
             [err("quiln 1.4 starting\nreading the envelope\n"
                  "thessic wrapper: skipping auto-pick\ndone\n")]),
            ("hint_tag_on_stdout.txt", HANDOFF, [out("handing off\n" + GOOD + "\n")]),
            ("hint_exit_1_with_good_stdout.txt", CLEAN,
             [out(GOOD + "\n"), err("warning: cache is stale\n"), "exit 1"]),
            ("hint_sigsegv.txt", CLEAN, [out(GOOD + "\n"), "signal 11"]),
        ]
        for golden, case, script in table:
            with self.subTest(golden):
                result = self.run_suite(["--exact", case], FAKE_HOOK, self.script(*script))
                self.assert_report(golden, result, 101, support.note(FAKE_HOOK))

    def test_hints_for_a_hook_that_cannot_start(self):
        table = [
            ("hint_crlf_shebang.txt", "crlf.sh", "#!/bin/sh\r\necho hi\r\n", 0o755),
            ("hint_missing_interpreter.txt", "missing.py", "#!/usr/bin/no-such-python3\nprint()\n",
             0o755),
            ("hint_no_exec_bit.txt", "plain.sh", "#!/bin/sh\necho hi\n", 0o644),
        ]
        for golden, name, text, mode in table:
            with self.subTest(golden):
                hook = self.sandbox.write(name, text, mode)
                result = self.run_suite(["--exact", CLEAN], hook)
                self.assert_report(golden, result, 101, support.note(hook))

    def test_hint_for_a_relative_path(self):
        # ctest runs each case in build/default/tests: a path relative to the build folder
        # names nothing there.
        work = self.sandbox.path("work")
        os.mkdir(work)
        result = self.run_suite(["--exact", CLEAN], "bin/quiln", cwd=work)
        self.assert_report("hint_relative_path.txt", result, 101, b"")

    def test_output_held_open_by_a_child(self):
        grace = {"AUTO_PICK_OUTPUT_GRACE_MS": "500"}
        with self.subTest("failing"):
            result = self.run_suite(["--exact", CLEAN], FAKE_HOOK,
                                    {**grace, **self.script("background-hold 3")})
            self.assert_report("hint_child_holds_stdout.txt", result, 101, support.note(FAKE_HOOK))
        with self.subTest("passing, with --show-output"):
            result = self.run_suite(["--show-output", "--exact", CLEAN], FAKE_HOOK,
                                    {**grace, **self.script(out(GOOD + "\n"), "background-hold 3")})
            # Past the capture, so that a default run shows it too: a warning on stderr.
            self.assert_report("hint_child_holds_stdout_pass.txt", result, 0,
                               support.note(FAKE_HOOK) +
                               support.held_open_warning(CLEAN, 500, past=True).encode())
            # The account's time is the hook's own: it exits at once, and the 500 ms it was waited
            # for are given apart.
            own = re.search(rb"hook: exited with status 0 after (\d+\.\d{3})s;", result.stdout)
            self.assertLess(float(own.group(1)), 0.4, result.stdout)


class Account(unittest.TestCase):
    """The "hook: " account of a passing run shows only where passing cases' output shows."""

    maxDiff = None

    def setUp(self):
        self.sandbox = support.Sandbox(self)

    def run_suite(self, args):
        env = support.suite_env(self.sandbox, {"BUILT_EXE_quiln": QUILN})
        return support.run_suite(SUITE, ["--test-threads=1", *args], env)

    def test_show_output_lists_what_each_hook_did(self):
        result = self.run_suite(["--show-output"])
        text = support.mask(result.stdout.decode("utf-8"))
        path = os.path.join(support.HERE, "golden", "account_show_output.txt")
        if os.environ.get("UPDATE_GOLDEN") == "1":
            with open(path, "w", encoding="utf-8", newline="") as file:
                file.write(text)
        self.assertEqual(text, support.golden("account_show_output.txt"))
        self.assertEqual((result.returncode, result.stderr),
                         (0, support.note(QUILN) + support.stand_in(QUILN)))

    def test_nocapture_writes_the_account_to_standard_error(self):
        result = self.run_suite(["--nocapture", "--exact", CLEAN])
        self.assertEqual(support.mask(result.stdout.decode("utf-8")),
                         support.golden("single_pass.txt").replace("{case}", CLEAN))
        account = support.mask(result.stderr.decode("utf-8"))
        expected = support.golden("account_show_output.txt")
        section = expected[expected.index("---- %s stdout ----\n" % CLEAN):]
        section = section[section.index("\n") + 1:section.index("\n\n")] + "\n"
        self.assertEqual(account, support.note(QUILN).decode() + section +
                         support.stand_in(QUILN).decode())
        self.assertEqual(result.returncode, 0)

    def test_a_default_run_shows_no_account(self):
        result = self.run_suite([])
        self.assertEqual(support.mask(result.stdout.decode("utf-8")), support.golden("passing_run.txt"))


class NoteAndWarnings(unittest.TestCase):
    """Standard error, whole: the note names the hook under test once per run, after a warning
    for each environment name that looks like a setting of the suite but is not read."""

    def setUp(self):
        self.sandbox = support.Sandbox(self)

    def run_suite(self, args, changes):
        env = support.suite_env(self.sandbox, changes)
        return support.run_suite(SUITE, args, env)

    def test_look_alike_settings_are_warned_of(self):
        result = self.run_suite(["--test-threads=4"], {
            "BUILT_EXE_quiln": QUILN, "BUILT_EXE_QUILN": FAKE_HOOK, "BUILT_EXE_quilm": FAKE_HOOK,
            "auto_pick_hook_timeout_ms": "5", "AUTO_PICK_TIMEOUT_MS": "5",
            support.LAUNCHER.lower(): "/usr/bin/env", "TARGET_LAUNCHER_OTHER_TARGET": "x"})
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stderr.decode(), (
            "warning: AUTO_PICK_TIMEOUT_MS is set but not read: the suite reads only "
            "AUTO_PICK_OUTPUT_GRACE_MS, AUTO_PICK_HOOK_TIMEOUT_MS and AUTO_PICK_REPEAT\n"
            "warning: BUILT_EXE_QUILN is set but not read: the setting is BUILT_EXE_quiln, and "
            "letter case counts\n"
            "warning: BUILT_EXE_quilm is set but not read: the suite runs only quiln, from "
            "BUILT_EXE_quiln\n"
            "warning: auto_pick_hook_timeout_ms is set but not read: the setting is "
            "AUTO_PICK_HOOK_TIMEOUT_MS, and letter case counts\n"
            "warning: %s is set but not read: the setting is %s, and letter case counts\n"
            % (support.LAUNCHER.lower(), support.LAUNCHER)) + support.note(QUILN).decode() +
            support.stand_in(QUILN).decode())

    def test_the_quiln_beside_the_suite_is_named_when_the_setting_is_mistyped(self):
        result = self.run_suite(["--exact", CLEAN], {"BUILT_EXE_QUILN": FAKE_HOOK})
        self.assertEqual(result.returncode, 0, result.stdout)
        beside = os.path.join(os.path.dirname(SUITE), os.path.basename(QUILN))
        self.assertEqual(result.stderr, b"warning: BUILT_EXE_QUILN is set but not read: the setting "
                         b"is BUILT_EXE_quiln, and letter case counts\n" + support.note_beside(beside) +
                         support.stand_in(beside))

    def test_nothing_on_standard_error_without_a_hook_run(self):
        changes = {"BUILT_EXE_quiln": QUILN, "BUILT_EXE_QUILN": FAKE_HOOK, "TESTRUN_UNSTABLE": "1"}
        for label, args in [("listing", ["--list"]), ("JSON listing", ["-Z", "unstable-options",
                                                                      "--format", "json", "--list"]),
                            ("nothing selected", ["no_case_is_named_like_this"])]:
            with self.subTest(label):
                result = self.run_suite(args, changes)
                self.assertEqual((result.returncode, result.stderr), (0, b""))

    def test_machine_reports_on_standard_output_stay_clean(self):
        result = self.run_suite(["-Z", "unstable-options", "--format", "json"],
                                {"BUILT_EXE_quiln": QUILN, "TESTRUN_UNSTABLE": "1"})
        self.assertEqual((result.returncode, result.stderr),
                         (0, support.note(QUILN) + support.stand_in(QUILN)))
        self.assertNotIn(b"note:", result.stdout)


class HookAuthorAids(unittest.TestCase):
    """What keeps a hook author from being misled: a flaky hook found by AUTO_PICK_REPEAT, the
    account of a run ended at its time limit, the \\r of an `env` shebang, the note before the
    first result line, and the configure setting named where it gave the path."""

    maxDiff = None

    def setUp(self):
        self.sandbox = support.Sandbox(self)

    def run_suite(self, args, hook, changes=None):
        env = support.suite_env(self.sandbox, {"BUILT_EXE_quiln": hook, **(changes or {})})
        return support.run_suite(SUITE, args, env)

    def flaky_hook(self, failing_run):
        """A hook that answers well except in its `failing_run`-th run, counted in a file."""
        counter = self.sandbox.path("runs")
        return self.sandbox.write("flaky.sh", (
            "#!/bin/sh\ncat >/dev/null\necho x >> '%s'\n"
            "if [ \"$(wc -l < '%s')\" -eq %d ]; then exit 3; fi\necho '%s'\n"
            % (counter, counter, failing_run, GOOD)), 0o755)

    def test_repeat_finds_a_hook_that_fails_on_its_third_run(self):
        for runs, status in [("5", 101), ("2", 0)]:
            with self.subTest(runs=runs):
                hook = self.flaky_hook(3)
                if os.path.exists(self.sandbox.path("runs")):
                    os.unlink(self.sandbox.path("runs"))
                result = self.run_suite(["--exact", CLEAN], hook, {"AUTO_PICK_REPEAT": runs})
                report = result.stdout.decode()
                self.assertEqual(result.returncode, status, report)
                if status == 0:
                    self.assertIn("test result: ok. 1 passed", report)
                    continue
                section = report[report.index("---- %s stdout ----" % CLEAN):]
                self.assertEqual(section.count("hook: exited with status"), 3, section)
                self.assertEqual([line for line in section.split("\n")
                                  if line.startswith("hook: run ")],
                                 ["hook: run 1 of 5", "hook: run 2 of 5", "hook: run 3 of 5"])
                # The hint stands just above the usual failure.
                self.assertIn("hint: failed in run 3 of 5 (AUTO_PICK_REPEAT); each run has a fresh "
                              "home\n\nthread '%s'" % CLEAN, section)
                self.assertIn("quiln plugin-session-start exited non-zero: status=ExitStatus("
                              "ExitStatus(3)) stderr=\n", section)
                self.assertEqual(self.sandbox.leftovers(), [], "every home is deleted")

    def test_repeat_refuses_what_is_not_a_number_of_runs(self):
        for value in ["0", "-1", "two", "4294967296", ""]:
            with self.subTest(value=value):
                result = self.run_suite(["--exact", CLEAN], QUILN, {"AUTO_PICK_REPEAT": value})
                self.assertEqual(result.returncode, 101)
                self.assertIn(("\nAUTO_PICK_REPEAT is `%s`, should be a whole number of runs from 1 "
                               "to 4294967295\n" % value).encode(), result.stdout)
        # The count is read once for the run; a refused value is refused to every case.
        result = self.run_suite([], QUILN, {"AUTO_PICK_REPEAT": "two"})
        self.assertIn(b"test result: FAILED. 0 passed; 4 failed", result.stdout)
        self.assertEqual(result.stdout.count(b"\nAUTO_PICK_REPEAT is `two`, should be"), 4)

    def test_a_run_ended_at_its_time_limit_has_its_account(self):
        hook = FAKE_HOOK
        script = self.sandbox.write("script", "out partial\\n\nsleep-ms 20000\n")
        result = self.run_suite(["--exact", THESSIC], hook, {
            "FAKE_HOOK_SCRIPT": script, "AUTO_PICK_HOOK_TIMEOUT_MS": "300"})
        text = support.mask(result.stdout.decode().replace(self.sandbox.root, "<sandbox>"),
                            report_masks.location(support.SOURCE_PATH))
        self.assertIn(
            "---- %s stdout ----\n"
            "hook: stdin, 95 bytes without a final line feed, then closed: "
            '{"source":"startup","agent_type":"thessic",'
            '"session_id":"00000000-0000-4000-8000-000000000000"}\n'
            "hook: env KVE_HOME=<home>\nhook: env HOME=<home>\nhook: env USERPROFILE=<home>\n"
            "hook: env removed: QUILN_HANDOFF_CHILD KVE_TRAMPOLINE_GUARD QUILN_ECHO_COMMUNE "
            "QUILN_SKIP_RESUME CLAUDE_CODE_TEAM_NAME\n"
            "hook: was still running at the time limit (AUTO_PICK_HOOK_TIMEOUT_MS) and was ended "
            "after <time>s; stdout: 8 bytes in 1 line; stderr: empty\n\n"
            "thread '%s' (<tid>) panicked at " % (THESSIC, THESSIC), text)
        self.assertEqual(result.returncode, 101)

    def test_an_env_shebang_with_a_carriage_return_is_named(self):
        hook = self.sandbox.write("crlf_env.sh", "#!/usr/bin/env sh\r\necho hi\r\n", 0o755)
        result = self.run_suite(["--exact", CLEAN], hook)
        self.assertEqual(result.returncode, 101)
        self.assertIn(("hint: %s exited with status 127, and its first line is #!/usr/bin/env sh\\r: "
                       "the program it names is asked for with a \\r at its end (\\r ends each "
                       "line of a file saved with Windows line ends: save it with LF ends)\n"
                       % hook).encode(), result.stdout)

    def test_the_note_comes_before_the_first_result_line(self):
        for workers in ("1", "2"):
            with self.subTest(workers=workers):
                env = support.suite_env(self.sandbox, {"BUILT_EXE_quiln": QUILN})
                merged = subprocess.run([SUITE, "--test-threads=" + workers], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        timeout=300).stdout.decode()
                self.assertTrue(merged.startswith("\nrunning 4 tests\n" +
                                                  support.note(QUILN).decode() + "test "), merged)

    def test_the_held_output_warning_follows_the_result_line(self):
        script = self.sandbox.write("script", "out %s\\n\nbackground-hold 1\n" % GOOD)
        env = support.suite_env(self.sandbox, {"BUILT_EXE_quiln": FAKE_HOOK,
                                               "FAKE_HOOK_SCRIPT": script})
        # One worker keeps "test <name> ... " open while the case runs.
        merged = subprocess.run([SUITE, "--test-threads=1", "--exact", CLEAN], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=300).stdout.decode()
        self.assertIn("\ntest %s ... ok\n%s" % (CLEAN, support.held_open_warning(
            CLEAN, 5000, past=False)), report_masks.masked(merged, [support.HELD_OPEN_WARNING]))

    def test_the_configure_setting_is_named_where_it_gave_the_path(self):
        missing = self.sandbox.path("missing", "quiln")
        configured = {"AUTO_PICK_CONFIGURED_QUILN": QUILN}
        result = self.run_suite(["--exact", CLEAN], QUILN, configured)
        self.assertEqual(result.stderr, ("note: testing %s (from AUTO_PICK_QUILN, set at configure "
                                         "time)\n" % QUILN).encode() + support.stand_in(QUILN))
        result = self.run_suite(["--exact", CLEAN], missing,
                                {"AUTO_PICK_CONFIGURED_QUILN": missing})
        self.assertIn(b"\nhint: the path came from AUTO_PICK_QUILN, set at configure time\n",
                      result.stdout)
        # A path given to the suite itself is the user's, whatever the configure setting.
        result = self.run_suite(["--exact", CLEAN], QUILN,
                                {"AUTO_PICK_CONFIGURED_QUILN": missing})
        self.assertTrue(result.stderr.startswith(support.note(QUILN)), result.stderr)


if __name__ == "__main__":
    SUITE, QUILN, FAKE_HOOK = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
