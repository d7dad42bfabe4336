"""The suite's own JSON-lines and JUnit reports, against the stand-in quiln and against a hook
that prints nothing, read back by the tools that consume them (runner/tests/report_checks.py).

Usage: suite_reports_test.py SUITE QUILN FAKE_HOOK [unittest arguments]

Whole outputs are compared with the golden files in golden/; set UPDATE_GOLDEN=1 to rewrite them.
"""

import sys
import unittest
from pathlib import Path

import e2e_support as support
# The report checks are the runner's, on the path through e2e_support: the suite builds on the
# runner, never the other way.
from report_checks import MASKS, UNSTABLE, ReportChecks, mask, run
import report_masks

HERE = Path(__file__).resolve().parent

SUITE = QUILN = FAKE_HOOK = None


class SuiteReports(ReportChecks):
    """The real suite against the stand-in quiln, and against a hook that prints nothing."""

    # Lines of the suite's source move as it is edited; test_json_listing checks them against the
    # source text instead.
    masks = [report_masks.LISTED_LINES, report_masks.location(support.SOURCE_PATH), *MASKS,
             support.HOOK_TIME, support.HOME_PATH]
    golden_dir = HERE / "golden"

    def suite(self, *args, hook=None, script=None):
        env = {"BUILT_EXE_quiln": hook or QUILN}
        if script is not None:
            env["FAKE_HOOK_SCRIPT"] = script
        return run(SUITE, [*UNSTABLE, "--test-threads=1", *args], env)

    def silent_hook(self):
        return FAKE_HOOK

    def assert_failing_golden(self, name, suffix, text):
        """The report whole, with the suite's "hook: " and "hint: " lines in the failing case's
        output; without them, it is the report the cases' own texts make."""
        self.assertGolden(name + "_with_hints" + suffix, text)
        self.assertEqual(mask(support.without_additions(text), self.masks),
                         (HERE / "golden" / (name + suffix)).read_text(encoding="utf-8"))

    def test_json_passing_run(self):
        result = self.suite("--format", "json")
        self.assertEqual(result.returncode, 0, result.stderr)
        _, finish = self.check_run_events(self.json_lines(result.stdout), 4)
        self.assertEqual((finish["passed"], finish["failed"]), (4, 0))
        self.assertGolden("formats_suite_run.jsonl", result.stdout.decode())

    def test_json_run_with_a_silent_hook(self):
        # A hook that prints nothing fails the clean startup only.
        result = self.suite("--format", "json", hook=self.silent_hook())
        self.assertEqual(result.returncode, 101, result.stderr)
        outcomes, finish = self.check_run_events(self.json_lines(result.stdout), 4)
        self.assertEqual((finish["passed"], finish["failed"]), (3, 1))
        failed = [o for o in outcomes if o["event"] == "failed"]
        self.assertEqual(failed[0]["name"], "emits_auto_pick_on_clean_startup")
        self.assert_failing_golden("formats_suite_failing_run", ".jsonl", result.stdout.decode())

    def test_json_listing(self):
        result = self.suite("--format", "json", "--list")
        self.assertEqual(result.returncode, 0, result.stderr)
        events = self.json_lines(result.stdout)
        self.assertEqual([e["name"] for e in events[1:-1]], [
            "coexists_with_lumarch_reorientation_on_clear", "emits_auto_pick_on_clean_startup",
            "rejects_silently_when_handoff_child", "rejects_thessic_wrapper_agent_type"])
        for event in events[1:-1]:
            source = HERE.parent.parent / event["source_path"]
            line = source.read_text(encoding="utf-8").splitlines()[event["start_line"] - 1]
            self.assertEqual(event["end_line"], event["start_line"])
            self.assertEqual(line[event["start_col"] - 1:event["end_col"] - 1], event["name"],
                             f"{event['name']} is not at its position in {source}")
        self.assertGolden("formats_suite_list.jsonl", result.stdout.decode())

    def test_junit_passing_run(self):
        summary = self.check_run_events(self.json_lines(self.suite("--format", "json").stdout))[1]
        result = self.suite("--format", "junit")
        self.assertEqual(result.returncode, 0, result.stderr)
        suite = self.junit(result.stdout, summary)
        self.assertEqual({c["classname"] for c in suite["cases"]}, {"integration"})
        self.assertGolden("formats_suite_run.xml", result.stdout.decode())

    def test_junit_run_with_a_silent_hook(self):
        hook = self.silent_hook()
        summary = self.check_run_events(
            self.json_lines(self.suite("--format", "json", hook=hook).stdout))[1]
        result = self.suite("--format", "junit", hook=hook)
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertIn(b'failures="1" tests="4" skipped="0"', result.stdout)
        self.junit(result.stdout, summary)
        self.assert_failing_golden("formats_suite_failing_run", ".xml", result.stdout.decode())


if __name__ == "__main__":
    SUITE, QUILN, FAKE_HOOK = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
