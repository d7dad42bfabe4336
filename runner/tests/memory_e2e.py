"""A failure report built while memory runs short: the fixture's allocation limit makes the
whole report impossible, so the case must fail with a shortened message while the run goes on
to its summary, instead of the process ending half-way through its report.

Usage: memory_e2e.py FIXTURE_MEMORY [unittest options]
"""

import os
import re
import subprocess
import sys
import unittest

FIXTURE = None
MESSAGE_BYTES = 12 << 20


def run(limit, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TESTRUN_", "FIXTURE_"))}
    if limit:
        env["FIXTURE_ALLOCATION_LIMIT"] = str(limit)
    return subprocess.run([FIXTURE, "--test-threads=1", *args], env=env, capture_output=True, timeout=120)


def masked(stdout):
    text = stdout.decode()
    text = re.sub(r"finished in \d+\.\d\ds", "finished in <time>s", text)
    text = re.sub(r"fixture_memory\.cpp:\d+:\d+:", "fixture_memory.cpp:<where>:", text)
    return re.sub(r"\(\d+\) panicked", "(<tid>) panicked", text)


def expected(message):
    return ("\nrunning 2 tests\n"
            "test fails_with_huge_message ... FAILED\n"
            "test passes ... ok\n\nfailures:\n\n---- fails_with_huge_message stdout ----\n\n"
            "thread 'fails_with_huge_message' (<tid>) panicked at runner/tests/fixture_memory.cpp:<where>:\n"
            + message + "\nnote: set TESTRUN_BACKTRACE=1 to print a backtrace of the failure\n\n\n"
            "failures:\n    fails_with_huge_message\n\n"
            "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in <time>s\n\n")


class ShortMemory(unittest.TestCase):
    def test_whole_message_when_memory_suffices(self):
        result = run(None)
        self.assertEqual(result.returncode, 101)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(masked(result.stdout), expected("x" * MESSAGE_BYTES))

    def test_shortened_message_when_the_report_cannot_be_built(self):
        result = run(16 << 20)
        self.assertEqual(result.returncode, 101, result.stderr[-2000:])
        self.assertEqual(result.stderr, b"")
        shortened = "x" * 4096 + "\n[%d more bytes not shown: out of memory]" % (MESSAGE_BYTES - 4096)
        self.assertEqual(masked(result.stdout), expected(shortened))


if __name__ == "__main__":
    FIXTURE = sys.argv.pop(1)
    unittest.main()
