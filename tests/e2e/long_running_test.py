"""The notice of a case running for over 60 seconds, with the real 60 seconds (label slow): it
counts from the moment a case holds the suite-wide lock, so a case that only waits for another
case's hook gets none, and when no time limit is set one line on standard error names
AUTO_PICK_HOOK_TIMEOUT_MS after it.

Usage: long_running_test.py SUITE [unittest options]
"""

import subprocess
import sys
import unittest

import e2e_support as support

SUITE = None

CLEAN = "emits_auto_pick_on_clean_startup"
GOOD = ('{"hookSpecificOutput":{"hookEventName":"SessionStart",'
        '"additionalContext":"<kve-live-auto-pick>go</kve-live-auto-pick>"}}')

# Hangs for 64 s in the clean case only; answers at once in the others.
HOOK = """#!/bin/sh
input=$(cat)
case "$input" in *'"source":"startup"'*) ;; *) exit 0 ;; esac
case "$input" in *thessic*) exit 0 ;; esac
[ -n "$QUILN_HANDOFF_CHILD" ] && exit 0
sleep 64
echo '%s'
""" % GOOD


class LongRunning(unittest.TestCase):
    def test_only_the_case_whose_hook_runs_gets_the_notice(self):
        sandbox = support.Sandbox(self)
        hook = sandbox.write("hook.sh", HOOK, 0o755)
        # Both at once, each process with its own lock: without a time limit, and with one that
        # the hook stays within.
        runs = {}
        for label, changes in [("no time limit", {}),
                               ("time limit", {"AUTO_PICK_HOOK_TIMEOUT_MS": "90000"})]:
            env = support.suite_env(sandbox, {"BUILT_EXE_quiln": hook, **changes})
            runs[label] = subprocess.Popen([SUITE, "--test-threads=2"], env=env,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        results = {label: process.communicate(timeout=180) for label, process in runs.items()}
        for label, (stdout, stderr) in results.items():
            with self.subTest(label):
                report = stdout.decode()
                self.assertEqual(runs[label].returncode, 0, report)
                notices = [line for line in report.split("\n") if "has been running" in line]
                self.assertEqual(notices, ["test %s has been running for over 60 seconds" % CLEAN],
                                 report)
                expected = support.note(hook)
                if label == "no time limit":
                    expected += (b"note: no time limit is set: AUTO_PICK_HOOK_TIMEOUT_MS="
                                 b"<milliseconds> ends a hook that runs longer and fails its case\n")
                self.assertEqual(stderr, expected)
        self.assertEqual(sandbox.leftovers(), [])


if __name__ == "__main__":
    SUITE = sys.argv.pop(1)
    unittest.main()
