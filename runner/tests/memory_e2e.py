"""A failure report built while memory runs short: the fixture's allocation limit makes the
whole report impossible, so the case must fail with a shortened message while the run goes on
to its summary, instead of the process ending half-way through its report.

Usage: memory_e2e.py FIXTURE_MEMORY [unittest options]
"""

import os
import subprocess
import sys
import unittest

import report_masks

FIXTURE = None
MESSAGE_BYTES = 12 << 20
NOTE = "note: set TESTRUN_BACKTRACE=1 to print a backtrace of the failure\n"


def run(limit, *args, reporting_thread_only=False):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TESTRUN_", "FIXTURE_"))}
    env["TESTRUN_UNSTABLE"] = "1"
    if limit:
        env["FIXTURE_ALLOCATION_LIMIT"] = str(limit)
    if reporting_thread_only:
        env["FIXTURE_LIMIT_REPORTING_THREAD"] = "1"
    return subprocess.run([FIXTURE, "--test-threads=1", *args], env=env, capture_output=True, timeout=120)


# The filler: how many of the printed bytes a shortened output keeps depends on the thread id's
# length.
MASKS = [report_masks.FINISHED_IN, report_masks.location("runner/tests/fixture_memory.cpp"),
         report_masks.FILLER, report_masks.THREAD_ID]


def masked(stdout, *more):
    return report_masks.masked(stdout.decode(), [*MASKS, *more])


def huge_message_run(message):
    return ("\nrunning 2 tests\n"
            "test fails_with_huge_message ... FAILED\n"
            "test passes ... ok\n\nfailures:\n\n---- fails_with_huge_message stdout ----\n\n"
            "thread 'fails_with_huge_message' (<tid>) panicked at runner/tests/fixture_memory.cpp:<line>:<col>:\n"
            + message + "\n" + NOTE + "\n\n"
            "failures:\n    fails_with_huge_message\n\n"
            "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 1 filtered out; "
            "finished in <time>s\n\n")


class ShortMemory(unittest.TestCase):
    def test_whole_message_when_memory_suffices(self):
        result = run(None, "--skip", "prints")
        self.assertEqual(result.returncode, 101)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(masked(result.stdout), huge_message_run("x" * MESSAGE_BYTES))

    def test_shortened_report_when_memory_runs_short(self):
        shortened_message = "x" * 2048 + "\n[%d bytes not shown: out of memory]\n" % (MESSAGE_BYTES - 4096) + "x" * 2048
        table = [
            # The report of a 12 MiB message cannot be built (it is allocated once, at its size, just
            # above the message's): the message keeps its two ends.
            ("huge message", MESSAGE_BYTES + 64, ["--skip", "prints"], huge_message_run(shortened_message)),
            # 3 MiB of captured output leave no room for the report: the output keeps its ends,
            # and the report follows them whole.
            ("output leaves no room", 4 << 20, ["--exact", "prints_then_fails"],
             "\nrunning 1 test\ntest prints_then_fails ... FAILED\n\nfailures:\n\n"
             "---- prints_then_fails stdout ----\n<y>\n[<n> bytes not shown: out of memory]\n<y>\n"
             "thread 'prints_then_fails' (<tid>) panicked at runner/tests/fixture_memory.cpp:<line>:<col>:\n"
             "boom\n" + NOTE + "\n\nfailures:\n    prints_then_fails\n\n"
             "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 2 filtered out; "
             "finished in <time>s\n\n"),
        ]
        for label, limit, args, expected in table:
            with self.subTest(label):
                result = run(limit, *args)
                self.assertEqual(result.returncode, 101, result.stderr[-2000:])
                self.assertEqual(result.stderr, b"")
                self.assertEqual(masked(result.stdout, report_masks.BYTES_NOT_SHOWN)
                                 if "<n>" in expected else masked(result.stdout), expected)

    def test_shortened_output_when_the_report_cannot_be_written(self):
        # Only the reporting thread is short of memory: the case's report is whole in its
        # capture, and each format shows the captured output with its two ends kept.
        shortened = "<y>\n[<n> bytes not shown: out of memory]\n<y>\nthread 'prints_then_fails' (<tid>) panicked at " \
                    "runner/tests/fixture_memory.cpp:<line>:<col>:\nboom\n" + NOTE
        for fmt in ["pretty", "terse", "json", "junit"]:
            with self.subTest(fmt):
                result = run(1 << 20, "--exact", "prints_then_fails", "-Z", "unstable-options", "--format", fmt,
                             reporting_thread_only=True)
                self.assertEqual(result.returncode, 101, result.stderr[-2000:])
                self.assertEqual(result.stderr, b"")
                report = masked(result.stdout, report_masks.BYTES_NOT_SHOWN)
                if fmt == "json":
                    self.assertIn('"stdout": "%s" }\n' % shortened.replace("\n", "\\n"), report)
                    self.assertTrue(report.splitlines()[-1].startswith(
                        '{ "type": "suite", "event": "failed", "passed": 0, "failed": 1, '), report)
                elif fmt == "junit":
                    self.assertIn('failures="1"', report)
                    self.assertIn("<![CDATA[boom]]>", report)
                    self.assertIn("bytes not shown: out of memory]", report)
                else:
                    self.assertIn("---- prints_then_fails stdout ----\n" + shortened + "\n\nfailures:\n", report)
                    self.assertTrue(report.endswith("test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; "
                                                    "2 filtered out; finished in <time>s\n\n"), report)


if __name__ == "__main__":
    FIXTURE = sys.argv.pop(1)
    unittest.main()
