"""What a run of the suite leaves behind: no process of its own, no zombie while it runs or after
it, and nothing in the temporary directory, whether the run passed, failed or was cut short by
fail-fast with several workers. That the hook inherits only descriptors 0, 1 and 2 is checked in
hook_process_test.py.

The test process makes itself the child subreaper of everything it starts, so a process the
suite leaves behind is handed to it and can be seen after the suite has exited. Every hook is
started through a launcher that, before it becomes the hook, records the suite's zombie children.

Usage: hygiene_test.py SUITE QUILN FAKE_HOOK [unittest options]
"""

import ctypes
import os
import signal
import sys
import time
import unittest

import e2e_support as support

SUITE = QUILN = FAKE_HOOK = None

PR_SET_CHILD_SUBREAPER = 36

LAUNCHER = r'''
import os
import sys

def zombie_children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as file:
                stat = file.read()
        except OSError:
            continue
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        if int(ppid) == pid and state == "Z":
            found.append(entry)
    return found

with open(os.environ["HYGIENE_RECORD"], "a") as record:
    record.write("launch zombies=%s\n" % ",".join(zombie_children(os.getppid())))
os.execv(sys.argv[1], sys.argv[1:])
'''


def children_of(pid):
    """(pid, state) of every process whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as file:
                stat = file.read()
        except OSError:
            continue
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        if int(ppid) == pid:
            found.append((int(entry), state))
    return found


def setUpModule():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise unittest.SkipTest("cannot become a child subreaper: errno %d" % ctypes.get_errno())


class Hygiene(unittest.TestCase):
    def setUp(self):
        self.sandbox = support.Sandbox(self)
        self.record = self.sandbox.path("launches")
        self.launcher = self.sandbox.write("launcher.py", LAUNCHER)

    def launcher_setting(self):
        return sys.executable + " " + self.launcher

    def run_suite(self, args, quiln, script=None, changes=None):
        env = {
            "BUILT_EXE_quiln": quiln,
            support.LAUNCHER: self.launcher_setting(),
            "HYGIENE_RECORD": self.record,
        }
        if script is not None:
            env["FAKE_HOOK_SCRIPT"] = self.sandbox.write("script", "\n".join(script) + "\n")
        env.update(changes or {})
        return support.run_suite(SUITE, args, support.suite_env(self.sandbox, env))

    def left_processes(self):
        """Processes handed to this test since the suite ended; reaped before returning."""
        left = children_of(os.getpid())
        for pid, _ in left:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except OSError:
                pass
        return left

    def launches(self):
        with open(self.record) as file:
            return file.read().splitlines()

    def assert_clean(self, result):
        report = result.stdout.decode(errors="replace")
        self.assertEqual(self.sandbox.leftovers(), [], "nothing stays in TMPDIR\n" + report)
        self.assertEqual(self.left_processes(), [], "no process outlives the suite\n" + report)
        launches = self.launches()
        self.assertTrue(launches, "every hook starts through the launcher")
        self.assertEqual(launches, ["launch zombies="] * len(launches),
                         "no hook of an earlier case is left unreaped while the next one starts")

    def test_runs_leave_nothing_behind(self):
        # hook, its script, arguments, expected status and summary
        fails_every_case = ["out <kve-live-auto-pick>", "sleep-ms 200", "exit 1"]
        table = [
            ("passed, one worker", QUILN, None, ["--test-threads=1"], 0, b"4 passed; 0 failed"),
            ("passed, default workers", QUILN, None, [], 0, b"4 passed; 0 failed"),
            ("failed", FAKE_HOOK, ["err boom", "exit 3"], [], 101, b"3 passed; 1 failed"),
            ("every case failed", FAKE_HOOK, fails_every_case, ["--test-threads=2"], 101,
             b"0 passed; 4 failed"),
            # The first failure ends the report; the cases still running or waiting for the
            # lock are abandoned, start nothing more, and the process ends at once after its
            # exit cleanups have ended their hooks and deleted their homes.
            ("cut short by fail-fast", FAKE_HOOK, fails_every_case,
             ["-Z", "unstable-options", "--fail-fast", "--test-threads=4"], 101, b"0 passed; 1 failed"),
        ]
        for label, quiln, script, args, status, summary in table:
            with self.subTest(label):
                if os.path.exists(self.record):
                    os.unlink(self.record)
                result = self.run_suite(args, quiln, script, {"TESTRUN_UNSTABLE": "1"})
                stand_in = support.stand_in(quiln) if quiln == QUILN else b""
                self.assertEqual(result.stderr,
                                 support.note(quiln, self.launcher_setting()) + stand_in)
                self.assertEqual(result.returncode, status, result.stdout)
                self.assertIn(summary, result.stdout)
                self.assert_clean(result)

    def test_hook_that_dies_by_a_signal_is_reaped(self):
        result = self.run_suite(["--test-threads=1"], FAKE_HOOK, ["signal 9"])
        self.assertEqual(result.returncode, 101)
        self.assertIn(b"ExitStatus(ExitStatus(signal 9))", result.stdout)
        self.assert_clean(result)

    # AUTO_PICK_HOOK_TIMEOUT_MS: a hook that does not finish in time is ended with everything it
    # started, and its case fails with what it had printed.
    def test_hung_hook_is_ended_with_what_it_started(self):
        script = ["out partial line\\n", "err still going\\n", "background-hold 60", "sleep-ms 60000"]
        started = time.monotonic()
        result = self.run_suite(["--exact", "emits_auto_pick_on_clean_startup"], FAKE_HOOK, script,
                                {"AUTO_PICK_HOOK_TIMEOUT_MS": "500"})
        elapsed = time.monotonic() - started
        report = result.stdout.decode(errors="replace")
        self.assertEqual(result.returncode, 101, report)
        self.assertEqual(result.stderr, support.note(FAKE_HOOK, self.launcher_setting()))
        self.assertIn("quiln plugin-session-start did not finish within 500 ms (AUTO_PICK_HOOK_TIMEOUT_MS) "
                      "and was ended with everything it started; got stdout:\npartial line\n\n"
                      "stderr:\nstill going\n\nnote:", report)
        self.assertIn("test result: FAILED. 0 passed; 1 failed;", report)
        # Far below the hook's 60 s: the limit, not the hook, ended the case.
        self.assertLess(elapsed, 20, report)
        self.assertEqual(self.sandbox.leftovers(), [], "nothing stays in TMPDIR\n" + report)
        # The hook's own child, orphaned when its group was ended, was handed to the suite, which
        # reaped it: nothing of the hook reaches this test, not even a zombie.
        self.assertEqual(self.left_processes(), [], "nothing of the hook lives on\n" + report)

    def test_hook_within_the_limit_passes(self):
        result = self.run_suite(["--test-threads=1"], QUILN, None, {"AUTO_PICK_HOOK_TIMEOUT_MS": "+60000"})
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(b"4 passed; 0 failed", result.stdout)
        self.assert_clean(result)

    def test_bad_value_fails_every_case_naming_the_setting(self):
        bad = ["", "-5", "1.5", " 500", "++500", "4294967296", "99999999999999999999999"]
        rows = [("AUTO_PICK_HOOK_TIMEOUT_MS", 1, value) for value in ["0"] + bad]
        rows += [("AUTO_PICK_OUTPUT_GRACE_MS", 0, value) for value in bad]
        for setting, least, value in rows:
            with self.subTest(setting=setting, value=value):
                if os.path.exists(self.record):
                    os.unlink(self.record)
                result = self.run_suite(["--test-threads=1"], QUILN, None, {setting: value})
                report = result.stdout.decode(errors="replace")
                self.assertEqual(result.returncode, 101, report)
                self.assertIn("0 passed; 4 failed", report)
                message = (f"{setting} is `{value}`, should be a whole number of "
                           f"milliseconds from {least} to 4294967295\n")
                self.assertEqual(report.count(message), 4, report)
                self.assertFalse(os.path.exists(self.record), "no hook is started")
                self.assertEqual(self.sandbox.leftovers(), [])


if __name__ == "__main__":
    SUITE, QUILN, FAKE_HOOK = sys.argv.pop(1), sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
