"""How each case judges a faulty hook, and how set-up failures read: the suite run against the
fake hook, one case at a time, with the whole report compared.

Usage: hook_faults_test.py SUITE FAKE_HOOK [unittest options]
"""

import os
import re
import shutil
import sys
import unittest

import e2e_support as support

SUITE = FAKE_HOOK = None

CLEAN = "emits_auto_pick_on_clean_startup"
GOOD = ('{"hookSpecificOutput":{"hookEventName":"SessionStart",'
        '"additionalContext":"<kve-live-auto-pick>go</kve-live-auto-pick>"}}')
SPACED = GOOD.replace('"hookEventName":"SessionStart"', '"hookEventName": "SessionStart"')
CLOSING_ONLY = GOOD.replace("<kve-live-auto-pick>go", "go")

NOT_FOUND = ("expected stdout to contain a hookSpecificOutput line with <kve-live-auto-pick>; "
             "got stdout:\n%s\nstderr:\n%s")
REFUSAL_MESSAGES = {
    "rejects_thessic_wrapper_agent_type": (
        "thessic-wrapper session must NOT emit <kve-live-auto-pick>; got stdout:\n",
        "thessic-wrapper rejection must be SILENT on stderr; got stderr:\n"),
    "rejects_silently_when_handoff_child": (
        "QUILN_HANDOFF_CHILD=1 must reject <kve-live-auto-pick> emission; got stdout:\n",
        "QUILN_HANDOFF_CHILD=1 rejection must be SILENT on stderr; got stderr:\n"),
    "coexists_with_lumarch_reorientation_on_clear": (
        "source=clear must NOT emit <kve-live-auto-pick> (disjointness with reorientation path); "
        "got stdout:\n",
        "source=clear path must be SILENT on auto-pick stderr; got stderr:\n"),
}


def out(data):
    return "out " + support.script_text(data.encode() if isinstance(data, str) else data)


def err(data):
    return "err " + support.script_text(data.encode() if isinstance(data, str) else data)


class FaultyHook(unittest.TestCase):
    def setUp(self):
        self.sandbox = support.Sandbox(self)

    def run_case(self, case, script, changes=None, suite=None, stderr=None):
        env = support.suite_env(self.sandbox, {
            "BUILT_EXE_quiln": FAKE_HOOK,
            "FAKE_HOOK_SCRIPT": self.sandbox.write("script", "\n".join(script) + "\n"),
            **(changes or {}),
        })
        result = support.run_suite(suite or SUITE, ["--exact", case], env)
        self.assertEqual(result.stderr, support.note(FAKE_HOOK) if stderr is None else stderr)
        self.assertEqual(self.sandbox.leftovers(), [], "the sandbox home is deleted")
        return result

    def assert_fails(self, case, script, anchor, message, changes=None, suite=None, stderr=None):
        result = self.run_case(case, script, changes, suite, stderr)
        # The report as the texts of the cases fix it; the suite's additions beside them are
        # checked whole by hints_test.py.
        report = support.without_additions(support.mask(result.stdout.decode("utf-8")))
        match = re.search(r"panicked at tests/auto_pick_integration\.cpp:(\d+):(\d+):", report)
        self.assertIsNotNone(match, report)
        line, columns = support.call_location(case, anchor)
        self.assertEqual(int(match.group(1)), line)
        self.assertIn(int(match.group(2)), columns)
        report = report[:match.start(1)] + "<line>:<col>" + report[match.end(2):]
        expected = (support.golden("single_failure.txt").replace("{case}", case)
                    .replace("{message}", message))
        self.assertEqual(report, expected)
        self.assertEqual(result.returncode, 101)

    def assert_passes(self, case, script, changes=None):
        result = self.run_case(case, script, changes)
        self.assertEqual(support.mask(result.stdout.decode("utf-8")),
                         support.golden("single_pass.txt").replace("{case}", case))
        self.assertEqual(result.returncode, 0)

    def test_clean_startup_failures(self):
        replacement = "\N{REPLACEMENT CHARACTER}"
        scenarios = [
            ("non-zero exit beats a good line",
             [out(GOOD + "\n"), err("boom\n"), "exit 3"], 'runner::fail(joined({"quiln plugin-session-start',
             "quiln plugin-session-start exited non-zero: status=ExitStatus(ExitStatus(3)) "
             "stderr=boom\n"),
            ("killed by a signal", [out(GOOD + "\n"), "signal 9"],
             'runner::fail(joined({"quiln plugin-session-start',
             "quiln plugin-session-start exited non-zero: status=ExitStatus(ExitStatus(signal 9)) "
             "stderr="),
            ("empty output", [], "harness::find_auto_pick_line(", NOT_FOUND % ("", "")),
            ("empty output with diagnostics", [err("warn: x\n")], "harness::find_auto_pick_line(",
             NOT_FOUND % ("", "warn: x\n")),
            ("needles on two lines", [out("hookSpecificOutput\nkve-live-auto-pick\n")],
             "harness::find_auto_pick_line(",
             NOT_FOUND % ("hookSpecificOutput\nkve-live-auto-pick\n", "")),
            ("capital letter", [out(GOOD.replace("hookSpecific", "HookSpecific"))],
             "harness::find_auto_pick_line(",
             NOT_FOUND % (GOOD.replace("hookSpecific", "HookSpecific"), "")),
            ("ill-formed byte inside a needle",
             [out(GOOD.replace("Specific", "Spec\xffific").encode("latin-1")), err("\xfe".encode("latin-1"))],
             "harness::find_auto_pick_line(",
             NOT_FOUND % (GOOD.replace("Specific", "Spec" + replacement + "ific"), replacement)),
            ("blank after the colon", [out(SPACED + "\n")],
             'runner::fail(joined({"envelope must carry',
             "envelope must carry SessionStart hookEventName; got: " + SPACED),
            ("tag only in a closing tag", [out(CLOSING_ONLY + "\r\n")],
             'runner::fail(joined({"envelope must contain',
             "envelope must contain <kve-live-auto-pick> tag; got: " + CLOSING_ONLY),
            ("first of two qualifying lines is faulty", [out(SPACED + "\r\n" + GOOD + "\n")],
             'runner::fail(joined({"envelope must carry',
             "envelope must carry SessionStart hookEventName; got: " + SPACED),
            ("lone carriage return stays in the line", [out("x\n" + SPACED + "\r")],
             'runner::fail(joined({"envelope must carry',
             "envelope must carry SessionStart hookEventName; got: " + SPACED + "\r"),
        ]
        for label, script, anchor, message in scenarios:
            with self.subTest(label):
                self.assert_fails(CLEAN, script, anchor, message)

    def test_clean_startup_passes(self):
        scenarios = [
            ("good line", [out(GOOD)]),
            ("anything on stderr", [out(GOOD + "\n"), err("auto-pick <kve-live-auto-pick> warn\n")]),
            ("good line after others", [out("starting\n\n" + GOOD + "\r\n")]),
            ("needles in either order", [out('<kve-live-auto-pick> "hookEventName":"SessionStart" '
                                             'hookSpecificOutput\n')]),
            ("first qualifying line good, second faulty", [out(GOOD + "\n" + SPACED + "\n")]),
        ]
        for label, script in scenarios:
            with self.subTest(label):
                self.assert_passes(CLEAN, script)

    def test_refusal_failures(self):
        for case, (stdout_message, stderr_message) in REFUSAL_MESSAGES.items():
            scenarios = [
                ("tag on stdout", [out("x\n" + GOOD + "\n"), "exit 1"], stdout_message + "x\n" + GOOD + "\n"),
                ("bare tag on stdout", [out("<kve-live-auto-pick>")], stdout_message + "<kve-live-auto-pick>"),
                ("auto-pick on stderr", [out("hookSpecificOutput\n"), err("skipping auto-pick\n")],
                 stderr_message + "skipping auto-pick\n"),
                ("both at fault", [out(GOOD), err("auto-pick")], stdout_message + GOOD),
            ]
            for label, script, message in scenarios:
                with self.subTest(case=case, scenario=label):
                    self.assert_fails(case, script, "expect_silent_refusal(", message)

    def test_refusal_passes(self):
        scenarios = [
            ("silent non-zero exit", ["exit 1"]),
            ("killed by a signal", ["signal 15"]),
            ("tag name without brackets", [out("hookSpecificOutput kve-live-auto-pick\n")]),
            ("other diagnostics", [err("AUTO-PICK auto pick Auto-pick autopick\n")]),
            ("reorientation output", [out('{"hookSpecificOutput":{"hookEventName":"SessionStart",'
                                          '"additionalContext":"<kve-reorientation>x</kve-reorientation>"}}\n')]),
        ]
        for case in REFUSAL_MESSAGES:
            for label, script in scenarios:
                with self.subTest(case=case, scenario=label):
                    self.assert_passes(case, script)

    def test_set_up_failures(self):
        hook_dir = self.sandbox.path("hook_dir")
        os.mkdir(hook_dir)
        missing = self.sandbox.path("missing", "quiln")
        # A hook that cannot be located is never named; one that can is named before the first
        # case, also when no home can be made for it.
        scenarios = [
            ("setting names nothing", {"BUILT_EXE_quiln": missing}, "harness::hook_command(",
             'quiln binary must be built: cannot find "%s": No such file or directory '
             "(os error 2, not found)" % missing, b""),
            ("directory in the hook's place", {"BUILT_EXE_quiln": hook_dir}, "harness::hook_command(",
             'quiln binary must be built: "%s" is not a regular file' % hook_dir, b""),
            ("empty launcher", {support.LAUNCHER: ""}, "run_hook(",
             'failed to run quiln plugin-session-start: cannot start "": No such file or directory '
             "(os error 2, not found)", support.note(FAKE_HOOK, "")),
            ("launcher that does not exist", {support.LAUNCHER: missing}, "run_hook(",
             'failed to run quiln plugin-session-start: cannot start "%s": No such file or directory '
             "(os error 2, not found)" % missing, support.note(FAKE_HOOK, missing)),
            ("no temporary directory", {"TMPDIR": missing}, "harness::SandboxHome::create(",
             'unexpected error: cannot create directory "%s/.tmp<name>": No such file or directory '
             "(os error 2, not found)" % missing, support.note(FAKE_HOOK)),
        ]
        for case in support.CASES:
            for label, changes, anchor, message, stderr in scenarios:
                with self.subTest(case=case, scenario=label):
                    self.assert_fails(case, [out(GOOD)], anchor, message, changes, stderr=stderr)

    def test_fallback_failures(self):
        lone = self.sandbox.path("lone")
        os.mkdir(lone)
        shutil.copy(SUITE, lone)
        suite = os.path.join(lone, os.path.basename(SUITE))
        case = "emits_auto_pick_on_clean_startup"
        unset = {"BUILT_EXE_quiln": None}
        with self.subTest("nothing beside the suite"):
            self.assert_fails(
                case, [], "harness::hook_command(",
                "cannot locate quiln: `BUILT_EXE_quiln` is not set and no quiln stands beside the "
                "suite; BUILT_EXE_ settings are provided only to integration suites", unset, suite,
                stderr=b"")
        with self.subTest("settings for other executables"):
            self.assert_fails(
                case, [], "harness::hook_command(",
                "cannot locate quiln: `BUILT_EXE_quiln` is not set and no quiln stands beside the "
                'suite; BUILT_EXE_ settings exist only for: "helper", "other"',
                {**unset, "BUILT_EXE_other": "x", "BUILT_EXE_helper": "y"}, suite,
                stderr=b"warning: BUILT_EXE_helper is set but not read: the suite runs only quiln, "
                       b"from BUILT_EXE_quiln\n"
                       b"warning: BUILT_EXE_other is set but not read: the suite runs only quiln, "
                       b"from BUILT_EXE_quiln\n")
        os.mkdir(os.path.join(lone, "quiln"))
        with self.subTest("a directory beside the suite"):
            self.assert_fails(
                case, [], "harness::hook_command(",
                'quiln binary must be built: "%s" is not a regular file' % os.path.join(lone, "quiln"),
                unset, suite, stderr=b"")


if __name__ == "__main__":
    SUITE, FAKE_HOOK = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
