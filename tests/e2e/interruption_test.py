"""Hostile hooks and hostile surroundings: the suite is killed, interrupted, cut short by
fail-fast, shares its group with a hook that signals it, or writes to a slow non-blocking pipe.
Whatever happens, the verdict holds, and no sandbox home and no hook process is left.

Usage: interruption_test.py SUITE [unittest options]
"""

import fcntl
import os
import resource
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

    def assert_nothing_left(self):
        deadline = time.monotonic() + 5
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
        waits = "sleep 30 &\necho $! >> '%s'\nwait" % self.pids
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
                if os.path.exists(self.pids):
                    os.unlink(self.pids)
                hook = self.hook(body)
                # Core files allowed, in a folder of the test's own: SIGQUIT and SIGXCPU dump
                # core by default, and the suite must leave none.
                suite = subprocess.Popen([SUITE, "--test-threads=1"], env=self.env(hook),
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         start_new_session=True, cwd=self.sandbox.root,
                                         preexec_fn=allow_core_files)
                deadline = time.monotonic() + 30
                while len(self.recorded_pids()) < 2 and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertEqual(len(self.recorded_pids()), 2, "the hook started")
                self.assertEqual(len(self.sandbox.leftovers()), 1, "its home exists")
                if to_group:
                    os.killpg(suite.pid, number)
                else:
                    os.kill(suite.pid, number)
                sent = time.monotonic()
                suite.communicate(timeout=30)
                self.assertLess(time.monotonic() - sent, 10, "ends promptly rather than hanging")
                # Died by the signal itself: a shell shows 128 + N (130, 143, 129).
                self.assertEqual(suite.returncode, -number)
                self.assert_nothing_left()
        self.assertEqual([name for name in os.listdir(self.sandbox.root) if name.startswith("core")],
                         [], "no core file is left")

    def test_an_interruption_asks_every_process_of_the_hook_to_go_first(self):
        # The hook ignores SIGTERM, so the suite waits its half second; meanwhile the hook's child
        # gets the gentle signal too, and says so, before SIGKILL ends both.
        marker = self.sandbox.path("marker")
        child = "trap 'echo term >> %s; exit 0' TERM; sleep 30 & wait" % marker
        # The child starts first: a shell started with SIGTERM ignored could not trap it.
        hook = self.hook("sh -c \"%s\" &\necho $! >> '%s'\ntrap '' TERM\nsleep 30" % (child, self.pids))
        suite = subprocess.Popen([SUITE, "--test-threads=1"], env=self.env(hook),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True)
        deadline = time.monotonic() + 30
        while len(self.recorded_pids()) < 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.2)  # the child's trap is set
        os.kill(suite.pid, signal.SIGTERM)
        suite.communicate(timeout=30)
        self.assertEqual(suite.returncode, -signal.SIGTERM)
        with open(marker) as file:
            self.assertEqual(file.read(), "term\n")
        self.assert_nothing_left()

    def test_signals_ignored_at_start_stay_ignored(self):
        # As under nohup, or for a script's background job: the suite runs on to its summary.
        # Each case's hook takes a second, so the signal comes while one runs.
        hook = self.hook("cat >/dev/null\nsleep 1")
        for number in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=number.name):
                if os.path.exists(self.pids):
                    os.unlink(self.pids)
                suite = subprocess.Popen([SUITE, "--test-threads=1"], env=self.env(hook),
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         start_new_session=True,
                                         preexec_fn=lambda: signal.signal(number, signal.SIG_IGN))
                deadline = time.monotonic() + 30
                while len(self.recorded_pids()) < 1 and time.monotonic() < deadline:
                    time.sleep(0.02)
                os.kill(suite.pid, number)
                stdout, stderr = suite.communicate(timeout=60)
                # The silent hook fails the clean startup only: the run went on to its end.
                self.assertEqual(stderr, support.note(hook))
                self.assertEqual(suite.returncode, 101)
                self.assertIn(b"test result: FAILED. 3 passed; 1 failed", stdout)
                self.assert_nothing_left()

    def test_fail_fast_starts_one_hook_and_ends_with_it(self):
        hook = self.hook("cat >/dev/null\nsleep 3\necho '<kve-live-auto-pick>'\nexit 1")
        started = time.monotonic()
        result = support.run_suite(SUITE, ["-Z", "unstable-options", "--fail-fast", "--test-threads=4"],
                                   self.env(hook), timeout=60)
        elapsed = time.monotonic() - started
        self.assertEqual(result.returncode, 101)
        self.assertIn(b"test result: FAILED. 0 passed; 1 failed", result.stdout)
        self.assertEqual(len(self.recorded_pids()), 1, "exactly one hook started")
        self.assertLess(elapsed, 3 + 1.5, "the process ends right after the failing hook")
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
