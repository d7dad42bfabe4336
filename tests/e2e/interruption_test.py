"""Hostile hooks and hostile surroundings: the suite is killed, interrupted, cut short by
fail-fast, shares its group with a hook that signals it, or writes to a slow non-blocking pipe.
Whatever happens, the verdict holds, and no sandbox home and no hook process is left.

Usage: interruption_test.py SUITE [unittest options]
"""

import fcntl
import os
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

import e2e_support as support

SUITE = None
CLEAN = "emits_auto_pick_on_clean_startup"


def allow_core_files():
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def by_default(numbers):
    """For the suite's process: these signals at their defaults, whatever the test was started
    with (a script's background job starts with SIGINT and SIGQUIT ignored, and the suite keeps
    what it was started with ignored)."""
    for number in numbers:
        signal.signal(number, signal.SIG_DFL)


def wait_for(condition, what):
    """Waits for an event the test needs before its next step. The bound only keeps a suite that
    is broken from hanging the test; it orders nothing."""
    deadline = time.monotonic() + 60
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never happened: " + what)
        time.sleep(0.01)


def lines_of(path):
    """The lines a hook appended to the file; none before it wrote any."""
    if not os.path.exists(path):
        return []
    with open(path) as file:
        return file.read().split()


class Hostile(unittest.TestCase):
    def setUp(self):
        self.sandbox = support.Sandbox(self)
        self.pids = self.sandbox.path("pids")

    def hook(self, body):
        """A shell hook that records its own process id and its background child's."""
        return self.sandbox.write("hook.sh", "#!/bin/sh\necho $$ >> '%s'\n%s\n" % (self.pids, body), 0o755)

    def env(self, hook, changes=None):
        return support.suite_env(self.sandbox, {"BUILT_EXE_quiln": hook, "TESTRUN_UNSTABLE": "1",
                                                **(changes or {})})

    def recorded_pids(self):
        return support.recorded_pids(self.pids)

    def start_suite(self, hook, **options):
        suite = subprocess.Popen([SUITE, "--test-threads=1"], env=self.env(hook), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, start_new_session=True, **options)
        self.addCleanup(self.end_if_running, suite)
        return suite

    def end_if_running(self, suite):
        # Only for a suite that hung: it runs in a session of its own, so nothing else ends it,
        # nor, once it is killed, the hooks it started and their homes; the next steps are then
        # judged on their own.
        if suite.poll() is None:
            os.killpg(suite.pid, signal.SIGKILL)
            suite.communicate()
            for pid in self.recorded_pids():
                if support.alive(pid):
                    os.kill(pid, signal.SIGKILL)
            for home in self.sandbox.leftovers():
                shutil.rmtree(os.path.join(self.sandbox.tmpdir, home), ignore_errors=True)

    def ended(self, suite):
        """The suite's output once it has ended; a suite that hangs is ended and fails the test."""
        try:
            return suite.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.end_if_running(suite)
            self.fail("the suite never ended")

    def assert_nothing_left(self):
        # A killed process counts as gone once it is a zombie; the wait only lets the kill land.
        deadline = time.monotonic() + 30
        while any(support.alive(pid) for pid in self.recorded_pids()) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual([pid for pid in self.recorded_pids() if support.alive(pid)], [], "no hook process is left")
        self.assertEqual(self.sandbox.leftovers(), [], "no sandbox home is left")

    def test_kill_0_in_the_hook_stays_in_its_group(self):
        # The hook's trap ends the hook itself too, so the clean startup fails by signal 15; the
        # refusals pass; the suite lives on to its summary.
        hook = self.hook("cat >/dev/null\ntrap 'kill 0' EXIT\nsleep 30 &\necho $! >> '%s'" % self.pids)
        # A session of its own: were the hook to share the suite's group, it would not reach this test.
        result = subprocess.run([SUITE, "--test-threads=1"], env=self.env(hook), capture_output=True,
                                timeout=60, start_new_session=True)
        self.assertEqual(result.stderr, support.note(hook))
        self.assertEqual(result.returncode, 101, result.stdout)
        report = support.mask(result.stdout.decode())
        self.assertIn("status=ExitStatus(ExitStatus(signal 15)) stderr=\n", report)
        self.assertTrue(report.endswith(
            "\nfailures:\n    %s\n\ntest result: FAILED. 3 passed; 1 failed; 0 ignored; 0 measured; "
            "0 filtered out; finished in <time>s\n\n" % CLEAN), report)
        self.assertEqual(len(self.recorded_pids()), 8, "four hooks and their children ran")
        self.assert_nothing_left()

    def test_interruption_ends_hooks_and_deletes_homes(self):
        # The hook's own end: written only if its child's 30 s ran out, which a suite that ended
        # the hook never lets happen (a killed sleep fails the `&&`).
        over = self.sandbox.path("over")
        waits = "sleep 30 &\necho $! >> '%s'\nwait $! && echo over >> '%s'" % (self.pids, over)
        # A hook deaf to SIGTERM is killed after the short grace.
        deaf = "trap '' TERM INT HUP\nsleep 30 &\necho $! >> '%s'\nwhile :; do sleep 1; done" % self.pids
        # signal, sent to the suite's whole process group (as Ctrl+C does) or to its pid alone
        table = [(signal.SIGTERM, False, waits), (signal.SIGINT, True, waits),
                 (signal.SIGHUP, False, waits), (signal.SIGTERM, True, waits),
                 (signal.SIGTERM, False, deaf), (signal.SIGINT, True, deaf),
                 (signal.SIGQUIT, True, waits), (signal.SIGUSR1, False, waits),
                 (signal.SIGUSR2, False, waits), (signal.SIGALRM, False, waits),
                 (signal.SIGVTALRM, False, waits), (signal.SIGXCPU, False, waits),
                 # Every other signal whose default ends the process, the real-time ones among
                 # them (SIGTRAP and SIGSYS would dump core by default).
                 (signal.SIGTRAP, False, waits), (signal.SIGSYS, False, waits),
                 (signal.SIGPWR, False, waits), (signal.SIGSTKFLT, False, waits),
                 (signal.SIGIO, False, waits), (signal.SIGRTMIN, False, waits),
                 (signal.SIGRTMIN + 1, True, waits), (signal.SIGRTMAX - 1, False, waits),
                 (signal.SIGRTMAX, False, waits)]
        for number, to_group, body in table:
            named = number in set(signal.Signals)
            name = signal.Signals(number).name if named else "SIGRTMIN+%d" % (number - signal.SIGRTMIN)
            with self.subTest(signal=name, to_group=to_group, deaf=body is deaf):
                for record in (self.pids, over):
                    if os.path.exists(record):
                        os.unlink(record)
                hook = self.hook(body)
                # Core files allowed, in a folder of the test's own: SIGQUIT and SIGXCPU dump
                # core by default, and the suite must leave none.
                suite = self.start_suite(hook, cwd=self.sandbox.root,
                                         preexec_fn=lambda: (allow_core_files(), by_default([number])))
                # The hook and its child are recorded, and the deaf one's trap is set.
                wait_for(lambda: len(self.recorded_pids()) == 2, "the hook started")
                self.assertEqual(len(self.sandbox.leftovers()), 1, "its home exists")
                if to_group:
                    os.killpg(suite.pid, number)
                else:
                    os.kill(suite.pid, number)
                self.ended(suite)
                # Died by the signal itself: a shell shows 128 + N (130, 143, 129).
                self.assertEqual(suite.returncode, -number)
                # Promptly: the suite ended the hook rather than waiting for its end (the deaf
                # hook has none: that the suite ended at all shows it was killed).
                self.assertFalse(os.path.exists(over), "the hook ran to its own end")
                self.assert_nothing_left()
        self.assertEqual([name for name in os.listdir(self.sandbox.root) if name.startswith("core")],
                         [], "no core file is left")

    def test_an_interruption_asks_every_process_of_the_hook_to_go_first(self):
        # The hook ignores SIGTERM, so the suite waits its half second; meanwhile the hook's child
        # gets the gentle signal too, and says so, before SIGKILL ends both.
        marker = self.sandbox.path("marker")
        # Each says when its trap is set; only then is the signal sent.
        ready = self.sandbox.path("ready")
        child = "trap 'echo term >> %s; exit 0' TERM; echo child >> %s; sleep 30 & wait" % (marker, ready)
        # The child starts first: a shell started with SIGTERM ignored could not trap it.
        hook = self.hook("sh -c \"%s\" &\necho $! >> '%s'\ntrap '' TERM\necho hook >> '%s'\nsleep 30"
                         % (child, self.pids, ready))
        suite = self.start_suite(hook)
        wait_for(lambda: sorted(lines_of(ready)) == ["child", "hook"], "both traps are set")
        os.kill(suite.pid, signal.SIGTERM)
        self.ended(suite)
        self.assertEqual(suite.returncode, -signal.SIGTERM)
        with open(marker) as file:
            self.assertEqual(file.read(), "term\n")
        self.assert_nothing_left()

    def test_signals_ignored_at_start_stay_ignored(self):
        # As under nohup, or for a script's background job: the suite runs on to its summary.
        # Each hook waits until the signal has been sent, so it comes while the first one runs.
        sent = self.sandbox.path("sent")
        hook = self.hook("cat >/dev/null\nuntil [ -e '%s' ]; do sleep 0.01; done" % sent)
        for number in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=number.name):
                for record in (self.pids, sent):
                    if os.path.exists(record):
                        os.unlink(record)
                suite = self.start_suite(hook, preexec_fn=lambda: signal.signal(number, signal.SIG_IGN))
                wait_for(lambda: len(self.recorded_pids()) == 1, "the first hook started")
                os.kill(suite.pid, number)
                with open(sent, "w"):
                    pass
                stdout, stderr = self.ended(suite)
                # The silent hook fails the clean startup only: the run went on to its end.
                self.assertEqual(stderr, support.note(hook))
                self.assertEqual(suite.returncode, 101)
                self.assertIn(b"test result: FAILED. 3 passed; 1 failed", stdout)
                self.assert_nothing_left()

    def test_fail_fast_starts_one_hook_and_ends_with_it(self):
        # Four workers: the other three cases wait for the first one's lock. Its failure refuses
        # what they would start next, before it lets the lock go, and the process ends once
        # the summary is written, without their results.
        hook = self.hook("cat >/dev/null\necho '<kve-live-auto-pick>'\nexit 1")
        result = support.run_suite(SUITE, ["-Z", "unstable-options", "--fail-fast", "--test-threads=4"],
                                   self.env(hook), timeout=60)
        self.assertEqual(result.returncode, 101)
        self.assertIn(b"test result: FAILED. 0 passed; 1 failed", result.stdout)
        self.assertEqual(len(self.recorded_pids()), 1, "exactly one hook started")
        self.assert_nothing_left()

    def test_slow_non_blocking_stdout_receives_the_whole_report(self):
        # A refusal case fails and quotes the hook's 300 KB of stdout: far more than a pipe holds.
        hook = self.hook("cat >/dev/null\nyes '<kve-live-auto-pick> padding' | head -c 300000")
        args = ["--test-threads=1", "--exact", "rejects_thessic_wrapper_agent_type"]
        whole = support.run_suite(SUITE, args, self.env(hook), timeout=60)
        self.assertGreater(len(whole.stdout), 300000)

        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | os.O_NONBLOCK)
        received = []

        def slow_reader():
            time.sleep(0.5)
            while True:
                chunk = os.read(read_end, 4096)
                if not chunk:
                    return
                received.append(chunk)
                time.sleep(0.001)

        reader = threading.Thread(target=slow_reader)
        reader.start()
        suite = subprocess.Popen([SUITE, *args], env=self.env(hook), stdout=write_end, stderr=subprocess.PIPE)
        os.close(write_end)
        _, stderr = suite.communicate(timeout=60)
        reader.join(60)
        os.close(read_end)
        self.assertEqual(stderr, support.note(hook))
        self.assertEqual(suite.returncode, 101)
        self.assertEqual(support.mask(b"".join(received).decode()), support.mask(whole.stdout.decode()))


if __name__ == "__main__":
    SUITE = sys.argv.pop(1)
    unittest.main()
