"""JSON-lines and JUnit reports of a fixture suite with every outcome and case kind, read back by
the tools that consume them (see report_checks.py).

Usage: machine_formats_e2e.py --fixture PATH [unittest arguments]

Whole outputs are compared with the golden files in golden/; set UPDATE_GOLDEN=1 to rewrite them.
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from report_checks import UNSTABLE, ReportChecks, mask, run

HERE = Path(__file__).resolve().parent
ARGS = None


class FixtureReports(ReportChecks):
    """Every outcome and case kind, through the fixture suite."""

    golden_dir = HERE / "golden"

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


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
