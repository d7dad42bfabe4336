"""JSON-lines and JUnit reports of built suites, read back by the tools that consume them.

Usage: machine_formats_e2e.py --fixture PATH [--suite PATH --quiln PATH --fake-hook PATH]
       [--update-goldens] [unittest arguments]

Whole outputs are compared with the golden files in golden/ after masking what changes from run to
run (execution times, thread ids). Every JSON line must parse with Python's json module; every JUnit
document must pass `xmllint --noout` and be read by junitparser (Debian's python3-junitparser, run
under /usr/bin/python3), with counts equal to the run's summary.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
GOLDEN = HERE / "golden"
ARGS = None

UNSTABLE = ["-Z", "unstable-options"]

JUNITPARSER_PROBE = r"""
import json, sys
try:
    import junitparser
except ImportError:
    print("missing")
    sys.exit(0)
xml = junitparser.JUnitXml.fromstring(sys.stdin.buffer.read())
suites = list(xml) if isinstance(xml, junitparser.JUnitXml) else [xml]
out = []
for suite in suites:
    cases = []
    for case in suite:
        cases.append({"classname": case.classname, "name": case.name,
                      "results": [type(r).__name__ for r in case.result],
                      "system_out": case.system_out})
    out.append({"name": suite.name, "tests": suite.tests, "failures": suite.failures,
                "errors": suite.errors, "skipped": suite.skipped, "cases": cases})
print(json.dumps(out))
"""


def mask(text, suite_positions=False):
    text = re.sub(r'"exec_time": [0-9.]+', '"exec_time": T', text)
    if suite_positions:
        # Lines of the suite's source move as it is edited; test_json_listing checks them against
        # the source text instead.
        text = re.sub(r'"(start|end)_line": \d+', r'"\1_line": N', text)
        text = re.sub(r"(tests[/\\]auto_pick_integration\.cpp):\d+:\d+:", r"\1:L:C:", text)
    # Without --report-time every time is "0", which stays visible.
    text = re.sub(r'time="(?!0")[0-9.]+"', 'time="T"', text)
    text = re.sub(r"\(\d+\) panicked at", "(TID) panicked at", text)
    # Compilers disagree on the column of a failing check.
    text = re.sub(r"(panicked at [^:\n]+:\w+):\d+:", r"\1:C:", text)
    return text


def run(executable, args, extra_env=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESTRUN_")}
    env["TESTRUN_UNSTABLE"] = "1"
    env.update(extra_env or {})
    return subprocess.run([executable, *args], env=env, capture_output=True, timeout=120)


class ReportChecks(unittest.TestCase):
    maxDiff = None

    suite_positions = False

    def assertGolden(self, name, text):
        path = GOLDEN / name
        masked = mask(text, self.suite_positions)
        if ARGS.update_goldens:
            with open(path, "w", encoding="utf-8", newline="") as golden:
                golden.write(masked)
        expected = None
        if path.exists():
            with open(path, encoding="utf-8", newline="") as golden:
                expected = golden.read()
        self.assertIsNotNone(expected, f"golden file {path} is missing (run with --update-goldens)")
        self.assertEqual(masked, expected, f"output differs from {path}")

    def json_lines(self, stdout):
        text = stdout.decode("utf-8")
        self.assertTrue(text.endswith("\n"), text)
        events = []
        for line in text.splitlines():
            try:
                events.append(json.loads(line))
            except json.JSONDecodeError as error:
                self.fail(f"not a JSON line ({error}): {line!r}")
        return events

    def check_run_events(self, events, expected_count=None):
        started, results, finish = events[0], events[1:-1], events[-1]
        self.assertEqual((started["type"], started["event"]), ("suite", "started"))
        if expected_count is not None:
            self.assertEqual(started["test_count"], expected_count)
        self.assertEqual((finish["type"], finish["event"] in ("ok", "failed")), ("suite", True))
        self.assertIsInstance(finish["exec_time"], (int, float))
        self.assertGreaterEqual(finish["exec_time"], 0)
        starts = [e["name"] for e in results if e.get("event") == "started"]
        outcomes = [e for e in results if e.get("event") in ("ok", "failed", "ignored")]
        self.assertEqual(sorted(starts), sorted(e["name"] for e in outcomes))
        self.assertEqual(len(outcomes), started["test_count"])
        words = [e["event"] for e in outcomes]
        self.assertEqual(finish["passed"], words.count("ok"))
        self.assertEqual(finish["failed"], words.count("failed"))
        self.assertEqual(finish["ignored"], words.count("ignored"))
        self.assertEqual(finish["event"], "failed" if finish["failed"] else "ok")
        return outcomes, finish

    def junit(self, stdout, summary):
        """Checks a JUnit document with xmllint and junitparser against the JSON summary."""
        text = stdout.decode("utf-8")
        self.assertTrue(text.startswith('<?xml version="1.0" encoding="UTF-8"?><testsuites>'))
        self.assertEqual(text.count("\n"), 1, "the document is one line")
        self.assertTrue(text.endswith("</testsuites>\n"))
        xmllint = shutil.which("xmllint")
        if xmllint is None:
            self.skipTest("xmllint is missing (Debian package libxml2-utils)")
        checked = subprocess.run([xmllint, "--noout", "-"], input=stdout, capture_output=True)
        self.assertEqual(checked.returncode, 0, checked.stderr.decode(errors="replace"))
        if not Path("/usr/bin/python3").exists():
            self.skipTest("/usr/bin/python3 is missing, so junitparser cannot be used")
        probe = subprocess.run(["/usr/bin/python3", "-c", JUNITPARSER_PROBE], input=stdout,
                               capture_output=True)
        self.assertEqual(probe.returncode, 0, probe.stderr.decode(errors="replace"))
        if probe.stdout.strip() == b"missing":
            self.skipTest("junitparser is missing (apt-get install -y python3-junitparser)")
        suites = json.loads(probe.stdout)
        self.assertEqual(len(suites), 1)
        suite = suites[0]
        self.assertEqual(suite["name"], "test")
        total = summary["passed"] + summary["failed"] + summary["ignored"]
        self.assertEqual(suite["tests"], total)
        self.assertEqual(suite["failures"], summary["failed"])
        self.assertEqual(suite["skipped"], summary["ignored"])
        self.assertEqual(suite["errors"], 0)
        failed_cases = [c for c in suite["cases"] if "Failure" in c["results"]]
        self.assertEqual(len(failed_cases), summary["failed"])
        self.assertEqual(len(suite["cases"]), summary["passed"] + summary["failed"])
        return suite


class FixtureReports(ReportChecks):
    """Every outcome and case kind, through the fixture suite."""

    def fixture(self, *args):
        return run(ARGS.fixture, [*UNSTABLE, "--test-threads=1", *args])

    def test_json_run(self):
        result = self.fixture("--format", "json")
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertEqual(result.stderr, b"")
        outcomes, finish = self.check_run_events(self.json_lines(result.stdout), 10)
        self.assertEqual((finish["passed"], finish["failed"], finish["ignored"]), (4, 4, 2))
        self.assertEqual(finish["filtered_out"], 0)
        for outcome in outcomes:
            self.assertNotIn("exec_time", outcome, "no time is measured without --report-time")
        self.assertGolden("formats_fixture_run.jsonl", result.stdout.decode())

    def test_json_run_with_several_workers(self):
        result = run(ARGS.fixture, [*UNSTABLE, "--test-threads=4", "--format", "json"])
        self.assertEqual(result.returncode, 101, result.stderr)
        _, finish = self.check_run_events(self.json_lines(result.stdout), 10)
        self.assertEqual((finish["passed"], finish["failed"], finish["ignored"]), (4, 4, 2))

    def test_json_show_output_and_times(self):
        result = self.fixture("--format", "json", "--show-output", "--report-time",
                              "passes_with_output", "passes_quietly")
        self.assertEqual(result.returncode, 0, result.stderr)
        outcomes, _ = self.check_run_events(self.json_lines(result.stdout), 2)
        by_name = {o["name"]: o for o in outcomes}
        self.assertEqual(by_name["passes_with_output"]["stdout"], "plain words\nsecond line\n")
        self.assertNotIn("stdout", by_name["codec::passes_quietly"])
        for outcome in outcomes:
            self.assertGreaterEqual(outcome["exec_time"], 0)

    def test_json_time_limit_failure(self):
        result = self.fixture("--format", "json", "--ensure-time", "sleeps_past")
        self.assertEqual(result.returncode, 101, result.stderr)
        outcomes, finish = self.check_run_events(self.json_lines(result.stdout), 1)
        self.assertEqual(outcomes[0]["event"], "failed")
        self.assertEqual(outcomes[0]["reason"], "time limit exceeded")
        self.assertGreaterEqual(outcomes[0]["exec_time"], 0.1)
        self.assertEqual(finish["failed"], 1)

    def test_json_shuffle_seed(self):
        result = self.fixture("--format", "json", "--shuffle-seed", "7", "passes")
        events = self.json_lines(result.stdout)
        self.assertEqual(events[0], {"type": "suite", "event": "started", "test_count": 2,
                                     "shuffle_seed": 7})

    def test_json_listing(self):
        result = self.fixture("--format", "json", "--list")
        self.assertEqual(result.returncode, 0, result.stderr)
        events = self.json_lines(result.stdout)
        self.assertEqual(events[0], {"type": "suite", "event": "discovery"})
        self.assertEqual(events[-1], {"type": "suite", "event": "completed", "tests": 10,
                                      "benchmarks": 0, "total": 10, "ignored": 2})
        self.assertEqual(len(events), 12)
        self.assertGolden("formats_fixture_list.jsonl", result.stdout.decode())

    def test_junit_listing_uses_the_pretty_lines(self):
        result = self.fixture("--format", "junit", "--list", "codec")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode(),
                         "codec::passes_quietly: test\n"
                         "codec::timing::sleeps_past_the_critical_time: test\n"
                         "src/codec.cpp - decode (line 3): test\n"
                         "\n3 tests, 0 benchmarks\n")

    def test_junit_run(self):
        summary = self.check_run_events(self.json_lines(self.fixture("--format", "json").stdout))[1]
        result = self.fixture("--format", "junit")
        self.assertEqual(result.returncode, 101, result.stderr)
        suite = self.junit(result.stdout, summary)
        classes = {(c["classname"], c["name"]) for c in suite["cases"]}
        self.assertIn(("codec", "passes_quietly"), classes)
        self.assertIn(("codec::timing", "sleeps_past_the_critical_time"), classes)
        self.assertIn(("src/codec.cpp", "decode (line 3)"), classes)
        self.assertIn(("unknown", "passes_with_output"), classes)
        self.assertIn(("integration", "prints_markup_then_fails"), classes)
        self.assertGolden("formats_fixture_run.xml", result.stdout.decode())

    def test_junit_show_output_and_ignored(self):
        summary = self.check_run_events(
            self.json_lines(self.fixture("--format", "json", "--include-ignored").stdout))[1]
        result = self.fixture("--format", "junit", "--show-output", "--include-ignored")
        suite = self.junit(result.stdout, summary)
        by_name = {c["name"]: c for c in suite["cases"]}
        self.assertEqual(by_name["passes_with_output"]["system_out"], "plain words\nsecond line\n")
        self.assertIn("ignored_with_reason", by_name, "included ignored cases run")

    def test_junit_fail_fast_still_closes_the_document(self):
        result = self.fixture("--format", "junit", "--fail-fast")
        self.assertEqual(result.returncode, 101, result.stderr)
        text = result.stdout.decode()
        self.assertIn('failures="1" tests="10" skipped="2"', text)
        self.junit_well_formed(result.stdout)

    def test_logfile_warning_leaves_the_reports_readable(self):
        # The deprecation warning goes to standard error with its newline; the report itself is
        # byte for byte the one written without a log file.
        for report_format in ("json", "junit"):
            with self.subTest(report_format), tempfile.TemporaryDirectory() as folder:
                plain = self.fixture("--format", report_format, "passes")
                logged = self.fixture("--format", report_format, "--logfile", str(Path(folder) / "run.log"),
                                      "passes")
                self.assertEqual(logged.returncode, 0, logged.stderr)
                self.assertEqual(logged.stderr, b"warning: `--logfile` is deprecated\n")
                self.assertEqual(mask(logged.stdout.decode()), mask(plain.stdout.decode()))
                if report_format == "json":
                    self.check_run_events(self.json_lines(logged.stdout), 2)
                else:
                    self.junit_well_formed(logged.stdout)

    def junit_well_formed(self, stdout):
        xmllint = shutil.which("xmllint")
        if xmllint is None:
            self.skipTest("xmllint is missing (Debian package libxml2-utils)")
        checked = subprocess.run([xmllint, "--noout", "-"], input=stdout, capture_output=True)
        self.assertEqual(checked.returncode, 0, checked.stderr.decode(errors="replace"))


class SuiteReports(ReportChecks):
    """The real suite against the stand-in quiln, and against a hook that prints nothing."""

    suite_positions = True

    def setUp(self):
        if not (ARGS.suite and ARGS.quiln):
            self.skipTest("--suite and --quiln not given")

    def suite(self, *args, hook=None, script=None):
        env = {"BUILT_EXE_quiln": hook or ARGS.quiln}
        if script is not None:
            env["FAKE_HOOK_SCRIPT"] = script
        return run(ARGS.suite, [*UNSTABLE, "--test-threads=1", *args], env)

    def silent_hook(self):
        if not ARGS.fake_hook:
            self.skipTest("--fake-hook not given")
        return ARGS.fake_hook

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
        self.assertGolden("formats_suite_failing_run.jsonl", result.stdout.decode())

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
        self.assertGolden("formats_suite_failing_run.xml", result.stdout.decode())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--suite")
    parser.add_argument("--quiln")
    parser.add_argument("--fake-hook")
    parser.add_argument("--update-goldens", action="store_true")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
