"""What the JSON-lines and JUnit report checks share: running a built suite, masking what changes
from run to run (execution times, thread ids, columns: report_masks.py), comparing with golden
files, and reading reports back with the tools that consume them.

Every JSON line must parse with Python's json module; every JUnit document must pass
`xmllint --noout` and be read by junitparser (Debian's python3-junitparser, run under
/usr/bin/python3), with counts equal to the run's summary. Set UPDATE_GOLDEN=1 to rewrite the
golden files from the current outputs.
"""

import json
import os
import shutil
import subprocess
import unittest
from pathlib import Path

import report_masks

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


MASKS = [report_masks.EXEC_TIME, report_masks.JUNIT_TIME, report_masks.THREAD_ID,
         report_masks.MACHINE_COLUMN]


def mask(text, masks=MASKS):
    return report_masks.masked(text, masks)


def run(executable, args, extra_env=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TESTRUN_")}
    env["TESTRUN_UNSTABLE"] = "1"
    env.update(extra_env or {})
    return subprocess.run([executable, *args], env=env, capture_output=True, timeout=120)


class ReportChecks(unittest.TestCase):
    maxDiff = None

    masks = MASKS  # a test module whose reports hold more run-dependent figures adds their masks
    golden_dir = None  # the folder of the golden files, set by each test module

    def assertGolden(self, name, text):
        path = Path(self.golden_dir) / name
        masked = mask(text, self.masks)
        if os.environ.get("UPDATE_GOLDEN") == "1":
            with open(path, "w", encoding="utf-8", newline="") as golden:
                golden.write(masked)
        expected = None
        if path.exists():
            with open(path, encoding="utf-8", newline="") as golden:
                expected = golden.read()
        self.assertIsNotNone(expected, f"golden file {path} is missing (run with UPDATE_GOLDEN=1)")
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
