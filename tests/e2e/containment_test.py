"""Where a hook's reach ends and the suite's begins: output held open past the hook, processes
that leave the hook's group or session, a terminal the hook tries to read, mounts and files the
suite cannot delete, and a file-size limit. The verdict stays the hook's, nothing the hook
started outlives the run, and whatever cannot be restored is named on standard error.

Usage: containment_test.py SUITE QUILN [unittest options]
"""

import errno
import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

import e2e_support as support

SUITE = QUILN = None
CLEAN = "emits_auto_pick_on_clean_startup"
CLEAR = "coexists_with_lumarch_reorientation_on_clear"
GOOD = ('{"hookSpecificOutput":{"hookEventName":"SessionStart",'
        '"additionalContext":"<kve-live-auto-pick>go</kve-live-auto-pick>"}}')
ALL_PASSED = b"test result: ok. 4 passed; 0 failed"
# Prints the auto-pick line in the clean startup only, as a good hook does.
GOOD_HOOK = """#!/bin/sh
input=$(cat)
%%s
case "$input" in *'"agent_type"'*|*'"source":"clear"'*) exit 0;; esac
[ -n "$QUILN_HANDOFF_CHILD" ] && exit 0
printf '%%%%s\\n' '%s'
""" % GOOD


def sanitized(program):
    """Whether the program was built with AddressSanitizer or ThreadSanitizer, whose runtimes
    need /proc and far more stack than the program itself."""
    with open(program, "rb") as file:
        binary = file.read()
    return b"__asan_init" in binary or b"__tsan_init" in binary


def can_run_as_root(*command):
    if os.geteuid() != 0 or shutil.which(command[0]) is None:
        return False
    return subprocess.run(list(command), capture_output=True).returncode == 0


class Containment(unittest.TestCase):
    def setUp(self):
        self.sandbox = support.Sandbox(self)
        self.pids = self.sandbox.path("pids")

    def hook(self, body):
        """A good shell hook that runs `body` first in every case."""
        return self.sandbox.write("hook.sh", GOOD_HOOK % body, 0o755)

    def env(self, hook, changes=None):
        return support.suite_env(self.sandbox, {"BUILT_EXE_quiln": hook, **(changes or {})})

    def recorded_pids(self):
        return support.recorded_pids(self.pids)

    def assert_nothing_left(self):
        self.assertEqual([pid for pid in self.recorded_pids() if support.alive(pid)], [],
                         "no process the hooks started is left")
        self.assertEqual(self.sandbox.leftovers(), [], "no sandbox home is left")

    def test_grace_0_with_the_stand_in_judges_what_was_read(self):
        env = support.suite_env(self.sandbox, {"BUILT_EXE_quiln": QUILN,
                                               "AUTO_PICK_OUTPUT_GRACE_MS": "0"})
        for attempt in range(20):
            result = support.run_suite(SUITE, ["--test-threads=1"], env, timeout=60)
            self.assertEqual(result.stderr, support.note(QUILN) + support.stand_in(QUILN), attempt)
            self.assertIn(ALL_PASSED, result.stdout, result.stdout.decode(errors="replace"))
            self.assertEqual(result.returncode, 0)
        self.assert_nothing_left()

    def test_a_child_holding_one_stream_past_the_grace_leaves_the_other_judged(self):
        # The child keeps the named streams open for 30 s; the grace is 300 ms.
        holds = {"stdout only": "2>/dev/null", "stderr only": ">/dev/null", "both": ""}
        for label, redirect in holds.items():
            with self.subTest(label):
                if os.path.exists(self.pids):
                    os.unlink(self.pids)
                hook = self.hook("sleep 30 %s &\necho $! >> '%s'" % (redirect, self.pids))
                started = time.monotonic()
                result = support.run_suite(SUITE, ["--test-threads=1"],
                                           self.env(hook, {"AUTO_PICK_OUTPUT_GRACE_MS": "300"}),
                                           timeout=60)
                warnings = "".join(support.held_open_warning(case, 300, past=True)
                                   for case in support.CASES)
                self.assertEqual(support.masked_stderr(result), support.note(hook).decode() + warnings)
                self.assertIn(ALL_PASSED, result.stdout, result.stdout.decode(errors="replace"))
                self.assertLess(time.monotonic() - started, 20, "the grace cut the wait short")
                self.assert_nothing_left()

    def test_processes_that_leave_the_group_and_session_are_ended(self):
        # A daemon of the classic kind: a session of its own, its parent gone at once, no stream
        # of the hook's kept; and one that stays the hook's child in a session of its own.
        body = ("( setsid sleep 1201 </dev/null >/dev/null 2>&1 & echo $! >> '%s' )\n"
                "setsid sleep 1202 </dev/null >/dev/null 2>&1 &\necho $! >> '%s'"
                % (self.pids, self.pids))
        hook = self.hook(body)
        result = support.run_suite(SUITE, ["--test-threads=1"], self.env(hook), timeout=60)
        self.assertEqual(result.stderr, support.note(hook))
        self.assertIn(ALL_PASSED, result.stdout, result.stdout.decode(errors="replace"))
        self.assertEqual(len(self.recorded_pids()), 8)
        self.assert_nothing_left()

    def test_time_limit_ends_what_left_the_group_and_says_so(self):
        body = ("( setsid sleep 1203 </dev/null >/dev/null 2>&1 & echo $! >> '%s' )\nsleep 30"
                % self.pids)
        hook = self.hook(body)
        result = support.run_suite(SUITE, ["--exact", CLEAN],
                                   self.env(hook, {"AUTO_PICK_HOOK_TIMEOUT_MS": "300"}), timeout=60)
        self.assertEqual(result.stderr, support.note(hook))
        self.assertEqual(result.returncode, 101)
        self.assertIn(b"did not finish within 300 ms (AUTO_PICK_HOOK_TIMEOUT_MS) and was ended "
                      b"with everything it started; got stdout:", result.stdout)
        self.assertEqual(len(self.recorded_pids()), 1)
        self.assert_nothing_left()

    def test_a_child_the_suite_inherited_is_never_signalled_nor_reaped(self):
        # A shell's background job, handed to the suite across exec (`job & exec suite`), is the
        # suite's child from its first moment but no hook's. Each hook leaves a daemon, so the
        # suite has adopted processes to end beside it; the time limit sends SIGTERM around.
        stray_pid = self.sandbox.path("stray")
        term = self.sandbox.path("term")
        stray = "trap 'echo term >> %s; exit 0' TERM; echo $$ > %s; sleep 30 & wait" % (term, stray_pid)
        leaves = ("( setsid sleep 1204 </dev/null >/dev/null 2>&1 & echo $! >> '%s' )\n"
                  "while [ ! -s '%s' ]; do sleep 0.01; done" % (self.pids, stray_pid))
        # label, hook body, arguments, settings, SIGTERM to the suite while the hook runs,
        # exit status, what the report shows
        rows = [("a passing run", leaves, ["--test-threads=1"], {}, False, 0, ALL_PASSED),
                ("a time limit", leaves + "\nsleep 30", ["--exact", CLEAN],
                 {"AUTO_PICK_HOOK_TIMEOUT_MS": "300"}, False, 101,
                 b"did not finish within 300 ms (AUTO_PICK_HOOK_TIMEOUT_MS) and was ended with "
                 b"everything it started; got stdout:"),
                ("an interruption", leaves + "\nsleep 30", ["--exact", CLEAN], {}, True,
                 -signal.SIGTERM, b"")]
        for label, body, args, changes, interrupt, status, shown in rows:
            with self.subTest(label):
                for path in (self.pids, stray_pid, term):
                    if os.path.exists(path):
                        os.unlink(path)
                hook = self.hook(body)
                command = ["bash", "-c", 'sh -c "$1" </dev/null >/dev/null 2>&1 & exec "${@:2}"',
                           "bash", stray, SUITE, *args]
                suite = subprocess.Popen(command, env=self.env(hook, changes),
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         start_new_session=True)
                if interrupt:
                    deadline = time.monotonic() + 30
                    while not self.recorded_pids() and time.monotonic() < deadline:
                        time.sleep(0.02)
                    os.kill(suite.pid, signal.SIGTERM)
                stdout, stderr = suite.communicate(timeout=60)
                with open(stray_pid) as file:
                    pid = int(file.read())
                try:
                    self.assertEqual(stderr, support.note(hook))
                    self.assertEqual(suite.returncode, status, stdout.decode(errors="replace"))
                    self.assertIn(shown, stdout)
                    self.assertTrue(support.alive(pid), "the inherited child outlives the run")
                    self.assertFalse(os.path.exists(term), "and was never asked to go")
                    self.assertEqual(len(self.recorded_pids()), 4 if status == 0 else 1)
                    if interrupt:  # the daemon is ended, but by then the suite has gone
                        deadline = time.monotonic() + 5
                        while support.alive(self.recorded_pids()[0]) and time.monotonic() < deadline:
                            time.sleep(0.05)
                    self.assert_nothing_left()
                finally:
                    if support.alive(pid):
                        os.kill(pid, signal.SIGKILL)

    def test_sigchld_ignored_at_start_changes_no_verdict(self):
        # A parent that ignores SIGCHLD leaves it ignored across exec; so does one that blocks
        # signals. The hooks still start with every signal at its default and none blocked.
        def ignoring_parent():
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGCHLD})
        # The C library's spawn leaves its own two signals (32 and 33) ignored in every child.
        plain = ("grep -Eq '^SigIgn:[[:space:]]*0*(18)?0{7}$' /proc/self/status && "
                 "grep -q '^SigBlk:[[:space:]]*0*$' /proc/self/status || "
                 "{ grep '^Sig' /proc/self/status >&2; exit 1; }")
        for label, hook in (("the stand-in", QUILN), ("a hook that checks its signals", None)):
            with self.subTest(label):
                hook = hook or self.hook(plain)
                result = subprocess.run([SUITE, "--test-threads=1"], env=self.env(hook),
                                        capture_output=True, timeout=60, preexec_fn=ignoring_parent)
                stand_in = support.stand_in(QUILN) if hook == QUILN else b""
                self.assertEqual(result.stderr, support.note(hook) + stand_in)
                self.assertIn(ALL_PASSED, result.stdout, result.stdout.decode(errors="replace"))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(self.sandbox.leftovers(), [])

    def test_without_proc_what_cannot_be_checked_is_said_once(self):
        if not can_run_as_root("unshare", "--mount", "--propagation", "private", "true"):
            self.skipTest("needs root and a private mount namespace (unshare --mount)")
        if sanitized(SUITE):
            self.skipTest("a sanitizer's runtime fails without /proc")
        # The hook goes on only once its daemon has left the hook's group, so that the group's
        # end cannot take it first (then nothing would be left to warn of).
        daemon = ("setsid sh -c 'echo $$ >> \"$1\"; : > \"$HOME/escaped\"; exec sleep 1205' sh '%s' "
                  "</dev/null >/dev/null 2>&1 &\n"
                  "while [ ! -e \"$HOME/escaped\" ]; do sleep 0.01; done" % self.pids)
        warning = (b"warning: cannot check for processes that quiln plugin-session-start started "
                   b"outside its process group: /proc does not show which processes are the "
                   b"suite's children; only each hook's process group is ended\n")
        # label, hook body, arguments, settings, status, what the report shows, what stderr adds
        rows = [("nothing left", ":", ["--test-threads=1"], {}, 0, ALL_PASSED, b""),
                ("a daemon in each case", daemon, ["--test-threads=1"], {}, 0, ALL_PASSED, warning),
                ("a daemon and a time limit", daemon + "\nsleep 30", ["--exact", CLEAN],
                 {"AUTO_PICK_HOOK_TIMEOUT_MS": "300"}, 101,
                 b"did not finish within 300 ms (AUTO_PICK_HOOK_TIMEOUT_MS) and was ended with the "
                 b"processes of its group; got stdout:", warning)]
        for label, body, args, changes, status, shown, added in rows:
            with self.subTest(label):
                if os.path.exists(self.pids):
                    os.unlink(self.pids)
                hook = self.hook(body)
                # /proc an empty folder, as in a sandbox that does not mount it.
                command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                           'mount -t tmpfs none /proc && exec "$@"', "sh", SUITE, *args]
                result = subprocess.run(command, env=self.env(hook, changes), capture_output=True,
                                        timeout=60)
                try:
                    self.assertEqual(result.stderr, support.note(hook) + added)
                    self.assertEqual(result.returncode, status, result.stdout.decode(errors="replace"))
                    self.assertIn(shown, result.stdout)
                    self.assertEqual(self.sandbox.leftovers(), [])
                finally:
                    for pid in self.recorded_pids():  # the daemons it could not find
                        if support.alive(pid):
                            os.kill(pid, signal.SIGKILL)

    def test_a_small_stack_limit_runs_the_suite(self):
        # Threads would take their stack size from the limit, the process's first one has only
        # the limit; the run and its report go on a thread of their own. The stand-in, a C++
        # program under the same limit, does not always start at 16 KiB; at 14 KiB not even
        # /bin/true does.
        if sanitized(SUITE):
            self.skipTest("a sanitizer's runtime needs more stack than the limits tried here")
        for kib in (20, 24, 64):
            for args in (["--test-threads=1"], []):
                with self.subTest(kib=kib, args=args):
                    def small_stack():
                        resource.setrlimit(resource.RLIMIT_STACK, (kib << 10, resource.RLIM_INFINITY))
                    result = subprocess.run([SUITE, *args], env=self.env(QUILN), capture_output=True,
                                            timeout=60, preexec_fn=small_stack)
                    self.assertEqual(result.stderr, support.note(QUILN) + support.stand_in(QUILN))
                    self.assertIn(ALL_PASSED, result.stdout, result.stdout.decode(errors="replace"))
                    self.assertEqual(result.returncode, 0)
                    self.assertEqual(self.sandbox.leftovers(), [])

    def run_on_terminal(self, env):
        """Runs the suite on a terminal of its own, as its session's foreground group and leader;
        its status and what the terminal showed."""
        master, slave = pty.openpty()

        def on_terminal():
            os.setsid()
            import fcntl
            import termios
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        suite = subprocess.Popen([SUITE, "--test-threads=1", "--color", "never"],
                                 env=env, stdin=slave, stdout=slave, stderr=slave, preexec_fn=on_terminal)
        os.close(slave)
        shown = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError as error:  # the terminal closes with its last writer
                    if error.errno != errno.EIO:
                        raise
                    chunk = b""
                if not chunk:
                    break
                shown += chunk
            elif suite.poll() is not None:
                break
        if suite.poll() is None:
            suite.kill()
        suite.wait(10)
        os.close(master)
        return suite.pid, suite.returncode, shown

    def test_a_hook_reading_the_terminal_is_not_stopped(self):
        # A hook in a background group that read the suite's terminal would be stopped for good.
        body = ("if read line </dev/tty 2>/dev/null; then echo 'read the terminal' >&2; "
                "else echo 'no terminal' >&2; fi")
        _, status, shown = self.run_on_terminal(self.env(self.hook(body)))
        self.assertEqual(status, 0, shown.decode(errors="replace"))
        self.assertIn(ALL_PASSED, shown)

    def test_a_hook_leads_its_own_group_and_beside_a_terminal_its_own_session(self):
        # Each hook writes its process, group and session ids, and whether it has a terminal.
        places = self.sandbox.path("places")
        body = ("echo $(ps -o pid=,pgid=,sid= -p $$) $(if true </dev/tty 2>/dev/null; then echo "
                "terminal; else echo none; fi) >> '%s'" % places)
        env = self.env(self.hook(body))

        def recorded():
            with open(places) as file:
                rows = [line.split() for line in file.read().splitlines()]
            os.unlink(places)
            self.assertEqual(len(rows), 4, rows)
            return rows

        # Without a terminal: a group of its own in the suite's session (the suite leads it here).
        suite = subprocess.Popen([SUITE, "--test-threads=1"], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, start_new_session=True)
        out, _ = suite.communicate(timeout=60)
        self.assertIn(ALL_PASSED, out)
        for pid, group, session, terminal in recorded():
            self.assertEqual((group, session, terminal), (pid, str(suite.pid), "none"))

        # With one: a session of its own, so the terminal stays the suite's.
        suite_pid, status, shown = self.run_on_terminal(env)
        self.assertEqual(status, 0, shown.decode(errors="replace"))
        for pid, group, session, terminal in recorded():
            self.assertEqual((group, session, terminal), (pid, pid, "none"))
            self.assertNotEqual(session, str(suite_pid))
        self.assertEqual(self.sandbox.leftovers(), [])

    def test_a_mount_in_the_home_is_left_in_place_and_named(self):
        if not can_run_as_root("unshare", "--mount", "--propagation", "private", "true"):
            self.skipTest("needs root and a private mount namespace (unshare --mount)")
        outside = self.sandbox.path("outside")
        os.mkdir(outside)
        kept = self.sandbox.write(os.path.join("outside", "kept"), "kept")
        # Entries on both sides of the mount point: the rest of the home is still deleted.
        hook = self.hook('touch "$HOME/a" "$HOME/z" && mkdir "$HOME/m" "$HOME/n" && '
                         'mount --bind \'%s\' "$HOME/m"' % outside)
        env = self.env(hook)
        result = subprocess.run(["unshare", "--mount", "--propagation", "private", SUITE,
                                 "--exact", CLEAN], env=env, capture_output=True, timeout=60)
        with open(kept) as file:
            self.assertEqual(file.read(), "kept", "nothing outside the home is deleted")
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
        homes = self.sandbox.leftovers()
        self.assertEqual(len(homes), 1, "the home holding the mount point stays")
        home = os.path.join(self.sandbox.tmpdir, homes[0])
        self.assertEqual(
            result.stderr.decode(),
            support.note(hook).decode() +
            'warning: the sandbox home "%s" is left behind: cannot remove "%s/m": another file '
            'system is mounted there; it is left in place\n' % (home, home))
        self.assertEqual(os.listdir(home), ["m"], "everything but the mount point is deleted")

    def test_a_file_that_cannot_be_deleted_is_named_and_the_verdict_stays(self):
        probe = self.sandbox.write("probe", "")
        if not can_run_as_root("chattr", "+i", probe):
            self.skipTest("needs root and a file system with immutable files (chattr +i)")
        subprocess.run(["chattr", "-i", probe], check=True)
        hook = self.hook('touch "$HOME/stuck" && chattr +i "$HOME/stuck"')

        def release():
            for home in self.sandbox.leftovers():
                subprocess.run(["chattr", "-i", os.path.join(self.sandbox.tmpdir, home, "stuck")])
        self.addCleanup(release)
        result = support.run_suite(SUITE, ["--exact", CLEAN], self.env(hook), timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
        self.assertEqual(support.mask(result.stdout.decode()),
                         support.golden("single_pass.txt").replace("{case}", CLEAN))
        homes = self.sandbox.leftovers()
        self.assertEqual(len(homes), 1)
        home = os.path.join(self.sandbox.tmpdir, homes[0])
        self.assertEqual(
            result.stderr.decode(),
            support.note(hook).decode() +
            'warning: the sandbox home "%s" is left behind: cannot remove "%s/stuck": Operation '
            'not permitted (os error 1, permission denied)\n' % (home, home))

    def test_a_file_size_limit_fails_what_cannot_be_written(self):
        if support.thread_sanitized(SUITE):
            self.skipTest("ThreadSanitizer's runtime writes a file before main, where no file may "
                          "be written, and is ended by SIGXFSZ before the suite can ignore it")
        def no_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))
        env = support.suite_env(self.sandbox, {"BUILT_EXE_quiln": QUILN})
        result = subprocess.run([SUITE, "--test-threads=1"], env=env, capture_output=True,
                                timeout=60, preexec_fn=no_files)
        report = result.stdout.decode()
        self.assertEqual(result.stderr, support.note(QUILN) + support.stand_in(QUILN))
        self.assertEqual(result.returncode, 101, report)
        self.assertRegex(report, r"unexpected error: cannot write file [^\n]*info\.json[^\n]*: File too "
                                 r"large \(os error 27")
        self.assertTrue(re.search(r"\ntest result: FAILED\. 3 passed; 1 failed;[^\n]*\n\n$", report),
                        report)
        self.assertEqual(self.sandbox.leftovers(), [])

    def test_a_report_cut_by_the_file_size_limit_is_an_io_error(self):
        # Each refusal fails and quotes 4 KB of the hook's stdout: more than the 1 KiB allowed.
        hook = self.sandbox.write("hook.sh", "#!/bin/sh\ncat >/dev/null\necho $$ >> '%s'\n"
                                  "yes '<kve-live-auto-pick>' | head -c 4000\n" % self.pids, 0o755)

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))
        with open(self.sandbox.path("report.txt"), "wb") as report:
            result = subprocess.run([SUITE, "--test-threads=1"], env=self.env(hook), stdout=report,
                                    stderr=subprocess.PIPE, timeout=60, preexec_fn=small_files)
        self.assertEqual(result.returncode, 101)
        self.assertEqual(result.stderr.decode(),
                         support.note(hook).decode() +
                         'error: io error when listing tests: Os { code: 27, kind: FileTooLarge, '
                         'message: "File too large" }\n')
        self.assertEqual(os.path.getsize(self.sandbox.path("report.txt")), 1024)
        self.assert_nothing_left()


if __name__ == "__main__":
    SUITE, QUILN = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
