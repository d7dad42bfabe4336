"""Behaviours a user sees that each hold by one test of their own: the help beside a failing
case, where the homes live, how a hook is ended and how its end is told, what it starts with,
the reports' times and files, what reaches a terminal, and the default output grace. Shell hooks
of the tests' own, written per test; steps are ordered by marker files the hooks write.

Usage: held_behaviours_test.py SUITE QUILN [unittest options]
Set UPDATE_GOLDEN=1 to rewrite the golden files from the current outputs (masked).
"""

import errno
import os
import pty
import re
import resource
import select
import signal
import subprocess
import sys
import time
import tty
import unittest
import xml.etree.ElementTree as ElementTree

import e2e_support as support
import report_masks

SUITE = QUILN = None

CLEAN = "emits_auto_pick_on_clean_startup"
THESSIC = "rejects_thessic_wrapper_agent_type"
GOOD = ('{"hookSpecificOutput":{"hookEventName":"SessionStart",'
        '"additionalContext":"<kve-live-auto-pick>go</kve-live-auto-pick>"}}')
# Prints the auto-pick line in the clean startup only, as a good hook does, after `body`.
GOOD_HOOK = """#!/bin/sh
input=$(cat)
%%s
case "$input" in *'"agent_type"'*|*'"source":"clear"'*) exit 0;; esac
[ -n "$QUILN_HANDOFF_CHILD" ] && exit 0
printf '%%%%s\\n' '%s'
""" % GOOD
# Retitles a terminal's window, then rings its bell.
RETITLE = b"\x1b]0;retitled\x07"
# The first and the last character of the C1 range, U+0080 and U+009F.
C1_EDGES = b"\xc2\x80 \xc2\x9f"


def shell_bytes(data):
    """Bytes as the argument of the shell's printf, every byte an octal escape."""
    return "".join("\\%03o" % byte for byte in data)


def wait_for(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting: " + what)
        time.sleep(0.01)


class HeldTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.sandbox = support.Sandbox(self)
        self.pids = self.sandbox.path("pids")

    def hook(self, text):
        """A shell hook of the lines in `text`."""
        return self.sandbox.write("hook.sh", "#!/bin/sh\n" + text, 0o755)

    def good_hook(self, body):
        """A good hook that runs `body` first in every case."""
        return self.sandbox.write("hook.sh", GOOD_HOOK % body, 0o755)

    def env(self, hook, changes=None):
        return support.suite_env(self.sandbox, {"BUILT_EXE_quiln": hook, "TESTRUN_UNSTABLE": "1",
                                                **(changes or {})})

    def assert_nothing_left(self):
        wait_for(lambda: not any(support.alive(pid) for pid in support.recorded_pids(self.pids)),
                 "the hooks' processes to go", 10)
        self.assertEqual(self.sandbox.leftovers(), [], "every sandbox home is deleted")

    def assert_single_failure(self, result, case, message, hook):
        """The report whole, as the case's texts fix it, with the suite's additions left out."""
        report = support.without_additions(support.mask(
            result.stdout.decode("utf-8"), report_masks.location(support.SOURCE_PATH)))
        expected = (support.golden("single_failure.txt").replace("{case}", case)
                    .replace("{message}", message))
        self.assertEqual(report, expected)
        self.assertEqual(result.stderr, support.note(hook))
        self.assertEqual(result.returncode, 101)


class HelpBesideFailures(HeldTest):
    def test_a_bare_relative_path_gets_the_relative_path_hint(self):
        # "hook.sh" has no folder part, yet it is a path from BUILT_EXE_quiln, never a name looked
        # up in PATH.
        work = self.sandbox.path("work")
        os.mkdir(work)
        self.sandbox.write(os.path.join("work", "hook.sh"), "#!/bin/sh\necho hi\n", 0o644)
        result = subprocess.run([SUITE, "--exact", CLEAN], env=self.env("hook.sh"), cwd=work,
                                capture_output=True, timeout=60)
        text = result.stdout.decode("utf-8").replace(self.sandbox.root, "<sandbox>")
        text = support.mask(text, report_masks.location(support.SOURCE_PATH))
        golden = "hint_bare_relative_path.txt"
        if os.environ.get("UPDATE_GOLDEN") == "1":
            with open(os.path.join(support.HERE, "golden", golden), "w", encoding="utf-8",
                      newline="") as file:
                file.write(text)
        self.assertEqual(text, support.golden(golden))
        self.assertEqual(result.stderr, ('note: testing %s/hook.sh (from BUILT_EXE_quiln, '
                                         '"hook.sh" taken from the working folder)\n'
                                         % work).encode())
        self.assertEqual(result.returncode, 101)
        self.assertEqual(self.sandbox.leftovers(), [])

    def test_unknown_settings_in_another_letter_case_are_warned_of(self):
        reads = ("the suite reads only AUTO_PICK_OUTPUT_GRACE_MS, AUTO_PICK_HOOK_TIMEOUT_MS and "
                 "AUTO_PICK_REPEAT")
        table = ["auto_pick_grace_ms", "Auto_Pick_Timeout", "aUTO_pICK_X"]
        result = support.run_suite(SUITE, ["--exact", THESSIC], self.env(QUILN, {
            name: "5" for name in table}))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stderr.decode(), "".join(
            "warning: %s is set but not read: %s\n" % (name, reads) for name in sorted(table))
            + support.note(QUILN).decode() + support.stand_in(QUILN).decode())


class Homes(HeldTest):
    def test_a_temporary_folder_named_through_a_link_holds_the_homes(self):
        # TMPDIR is a link to a folder: the homes are made in that folder and deleted there.
        os.rename(self.sandbox.tmpdir, self.sandbox.path("real_tmp"))
        os.symlink("real_tmp", self.sandbox.tmpdir)
        homes = self.sandbox.path("homes")
        hook = self.good_hook('dirname "$HOME" >> \'%s\'' % homes)
        result = support.run_suite(SUITE, ["--test-threads=1"], self.env(hook))
        self.assertEqual(result.stderr, support.note(hook))
        self.assertIn(b"\ntest result: ok. 4 passed; 0 failed;", result.stdout)
        self.assertEqual(result.returncode, 0)
        with open(homes) as file:
            folders = file.read().split()
        self.assertEqual([os.path.realpath(folder) for folder in folders],
                         [os.path.realpath(self.sandbox.path("real_tmp"))] * 4)
        self.assertTrue(os.path.islink(self.sandbox.tmpdir), "the link stays a link")
        self.assertEqual(os.listdir(self.sandbox.path("real_tmp")), [], "every home is deleted")


# Counts each SIGTERM it is sent, and is not ended by one: the signal's handler writes a byte to
# a pipe as the signal comes (Python's wakeup descriptor), and every byte read goes to the count.
COUNTER = r"""
import os, signal, sys
reading, writing = os.pipe()
os.set_blocking(writing, False)
signal.set_wakeup_fd(writing)
signal.signal(signal.SIGTERM, lambda number, frame: None)
with open(sys.argv[1], "ab", buffering=0) as count:
    open(sys.argv[2], "w").close()
    while True:
        count.write(os.read(reading, 64))
"""


class Ending(HeldTest):
    def interrupted_run(self, hook, ready, changes=None):
        """Starts the suite on the clean startup, waits for `ready` (a condition), then sends it
        SIGTERM. The time from the signal to the suite's end, and its output."""
        suite = subprocess.Popen([SUITE, "--exact", CLEAN], env=self.env(hook, changes),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 cwd=self.sandbox.root, start_new_session=True)
        try:
            wait_for(ready, "the hook to be ready")
        except BaseException:
            suite.kill()
            suite.communicate()
            raise
        os.kill(suite.pid, signal.SIGTERM)
        sent = time.monotonic()
        stdout, stderr = suite.communicate(timeout=60)
        ended = time.monotonic() - sent
        self.assertEqual(suite.returncode, -signal.SIGTERM, stdout)
        self.assertEqual(stderr, support.note(hook))
        return ended, stdout

    def test_each_process_of_the_hook_gets_the_gentle_signal_once(self):
        # Three counters: the hook's child; a grandchild whose parent has gone (adopted by the
        # suite), both still in the hook's group; and one in a session of its own. The hook itself
        # ignores SIGTERM, so the kill comes after the whole grace. A second signal counts only
        # if the counter took the first before it came, so one run may miss it: with each process
        # signalled by number as well, about 6 runs in 10 showed it on a loaded 2-core machine,
        # and these five runs together did in each of 10 tries.
        counter = self.sandbox.write("counter.py", COUNTER)
        table = ["child", "adopted", "own session"]
        for attempt in range(5):
            run = "'%s' -S '%s' '%s/count.%d.%%s' '%s/ready.%d.%%s'" % (
                sys.executable, counter, self.sandbox.root, attempt, self.sandbox.root, attempt)
            starts = {"child": run + " &\necho $! >> '%s'" % self.pids,
                      "adopted": "sh -c \"%s & echo \\$! >> '%s'\"" % (run, self.pids),
                      "own session": "setsid " + run + " &\necho $! >> '%s'" % self.pids}
            body = "".join(starts[name].replace("%s", name) + "\n" for name in table)
            # Processes started after the counters are signalled before them, one by one: while
            # the suite reads and signals these, a counter may take the group's signal, so that
            # a second one by number would not merge with it.
            others = "i=0\nwhile [ $i -lt 40 ]; do sleep 30 & i=$((i + 1)); done\n"
            # The hook says it is ready once it ignores SIGTERM: a signal before that would end
            # it at once, and its processes with it, before they could count.
            ignoring = self.sandbox.path("ready.%d.hook" % attempt)
            hook = self.hook("cat >/dev/null\n%s%strap '' TERM\n: > '%s'\nwhile :; do sleep 1; done\n"
                             % (body, others, ignoring))
            ready = [self.sandbox.path("ready.%d.%s" % (attempt, name)) for name in table]
            ready.append(ignoring)
            self.interrupted_run(hook, lambda: all(os.path.exists(path) for path in ready))
            for name in table:
                with self.subTest(attempt=attempt, counter=name):
                    with open(self.sandbox.path("count.%d.%s" % (attempt, name)), "rb") as file:
                        self.assertEqual(file.read(), bytes([signal.SIGTERM]), "one SIGTERM")
            self.assert_nothing_left()

    def test_at_the_time_limit_the_hook_has_half_a_second_to_go(self):
        # The hook's TERM handler takes 0.2 s before it writes; what it writes shows in the
        # failure, so it was not killed first.
        hook = self.hook("trap 'sleep 0.2; echo leaving after the gentle signal; exit 0' TERM\n"
                         "cat >/dev/null\nsleep 30 &\nwait\n")
        result = support.run_suite(SUITE, ["--exact", CLEAN],
                                   self.env(hook, {"AUTO_PICK_HOOK_TIMEOUT_MS": "1000"}))
        self.assert_single_failure(
            result, CLEAN,
            "quiln plugin-session-start did not finish within 1000 ms (AUTO_PICK_HOOK_TIMEOUT_MS) "
            "and was ended with everything it started; got stdout:\nleaving after the gentle "
            "signal\n\nstderr:\n", hook)
        self.assert_nothing_left()

    def test_an_interrupted_suite_gives_the_hook_its_grace_and_no_more(self):
        # The hook's TERM handler writes a marker after 0.2 s and then stays: the marker is
        # written, and SIGKILL comes half a second after the signal, far sooner than in 3 s.
        marker = self.sandbox.path("marker")
        started = self.sandbox.path("started")
        hook = self.hook("trap 'sleep 0.2; echo > \"%s\"; sleep 30' TERM\ncat >/dev/null\n"
                         "echo $$ >> '%s'\necho > '%s'\nsleep 30 &\nwait\nsleep 30\n"
                         % (marker, self.pids, started))
        ended, _ = self.interrupted_run(hook, lambda: os.path.exists(started))
        self.assertTrue(os.path.exists(marker), "the hook had its 0.2 s")
        self.assertLess(ended, 3.0, "the hook was killed after half a second, not waited for")
        self.assert_nothing_left()

    def test_an_interrupted_suite_does_not_wait_for_a_hook_that_has_exited(self):
        # The hook has exited; what it left holds its output (the output grace is a minute) and
        # ignores SIGTERM. Nothing is left to ask: the kill comes at once, not half a second
        # later. Taken at the best of five tries, so that a busy machine cannot fail it.
        tries = []
        for attempt in range(5):
            if os.path.exists(self.pids):
                os.unlink(self.pids)
            hook = self.hook("cat >/dev/null\necho $$ >> '%s'\ntrap '' TERM\nsleep 30 &\n"
                             "echo $! >> '%s'\n" % (self.pids, self.pids))

            def hook_gone():
                pids = support.recorded_pids(self.pids)
                return len(pids) == 2 and not support.alive(pids[0])
            ended, _ = self.interrupted_run(hook, hook_gone, {"AUTO_PICK_OUTPUT_GRACE_MS": "60000"})
            self.assert_nothing_left()
            tries.append(ended)
            if ended < 0.4:
                break
        self.assertLess(min(tries), 0.4, "seconds from the signal to the end, in %d tries: %s"
                        % (len(tries), tries))


class HowTheHookEnded(HeldTest):
    def test_a_hook_that_dumps_core_was_killed_by_its_signal(self):
        # The core goes to the hook's working folder, the suite's: the sandbox.
        script = "cat >/dev/null\nulimit -c \"$(ulimit -H -c)\"\nkill -SEGV $$\n"
        # Only where the system dumps a core for it does the test say anything.
        pid = os.fork()
        if pid == 0:
            try:
                os.chdir(self.sandbox.root)
                os.execv("/bin/sh", ["sh", "-c", "exec </dev/null\n" + script])
            finally:
                os._exit(127)
        _, status = os.waitpid(pid, 0)
        if not os.WCOREDUMP(status):
            self.skipTest("this system dumps no core here (hard core limit 0, or core_pattern)")
        hook = self.hook(script)
        result = subprocess.run([SUITE, "--exact", CLEAN], env=self.env(hook), capture_output=True,
                                timeout=60, cwd=self.sandbox.root)
        self.assert_single_failure(
            result, CLEAN, "quiln plugin-session-start exited non-zero: "
            "status=ExitStatus(ExitStatus(signal 11)) stderr=", hook)
        self.assertIn(b"\nhint: the hook was killed by signal 11 (Segmentation fault)\n",
                      result.stdout)
        self.assertEqual(self.sandbox.leftovers(), [])

    def test_the_hook_starts_with_the_default_signal_dispositions(self):
        # The suite ignores SIGPIPE and SIGXFSZ; a hook must not inherit that. With the default
        # action each writer below is ended by the signal, and says nothing.
        # (signal, what the hook runs, what it then says on stderr)
        table = [
            ("SIGPIPE", "yes | head -n 1 >/dev/null\n", ""),
            # Only its status is told: the shell itself would name the signal that ended it.
            ("SIGXFSZ", "(ulimit -f 0; yes > \"$HOME/big\" & wait $!; "
                        "echo \"yes past ulimit -f: $?\" >&3) 3>&2 2>/dev/null\n",
             "yes past ulimit -f: %d\n" % (128 + signal.SIGXFSZ)),
        ]
        for name, body, said in table:
            with self.subTest(name):
                hook = self.hook("cat >/dev/null\nulimit -c 0\n" + body + "exit 3\n")
                result = support.run_suite(SUITE, ["--exact", CLEAN], self.env(hook))
                self.assert_single_failure(
                    result, CLEAN, "quiln plugin-session-start exited non-zero: "
                    "status=ExitStatus(ExitStatus(3)) stderr=" + said, hook)
                self.assertEqual(self.sandbox.leftovers(), [])


class Reports(HeldTest):
    def test_each_case_times_its_own_hook_with_several_workers(self):
        # Hooks run one at a time: a case's time starts once it holds the lock, so four cases of
        # a 1 s hook each take about 1 s, not 1, 2, 3 and 4.
        hook = self.good_hook("sleep 1")
        result = support.run_suite(SUITE, ["-Z", "unstable-options", "--report-time",
                                           "--test-threads=4"], self.env(hook))
        self.assertEqual(result.returncode, 0, result.stdout)
        times = re.findall(r"^test (\w+) \.\.\. ok <(\d+\.\d{3})s>$", result.stdout.decode(), re.M)
        self.assertEqual(sorted(name for name, _ in times), support.CASES, result.stdout)
        for name, seconds in times:
            with self.subTest(name):
                self.assertGreaterEqual(float(seconds), 1.0)
                self.assertLess(float(seconds), 2.5)

    def test_the_junit_copy_stays_well_formed_with_controls_in_a_first_line(self):
        # The failure's first line quotes the hook's stderr: C0 controls, DEL, the C1 range's
        # ends and an ill-formed byte. XML 1.0 allows no C0 control but tab and line ends, not
        # even as a reference.
        said = b"\x01\x1b[31m\x0b\x0c\x7f" + C1_EDGES + b"\xff end"
        hook = self.hook("cat >/dev/null\nprintf '%s\\nmore\\n' >&2\nexit 1\n" % shell_bytes(said))
        copy = self.sandbox.path("copy.xml")
        result = support.run_suite(SUITE, ["--exact", CLEAN],
                                   self.env(hook, {"XML_OUTPUT_FILE": copy}))
        self.assertEqual(result.returncode, 101)
        failures = ElementTree.parse(copy).getroot().findall(".//testcase/failure")
        self.assertEqual([failure.get("message") for failure in failures], [
            "quiln plugin-session-start exited non-zero: status=ExitStatus(ExitStatus(1)) "
            "stderr=\ufffd\ufffd[31m\ufffd\ufffd\x7f\x80 \x9f\ufffd end"])


def run_on_terminal(test, args, env, stdout_on_terminal, stderr_on_terminal):
    """Runs the suite with each of its two output streams on one pseudo-terminal or in a file of
    its own. What the terminal was sent, and the two files' bytes (None for a stream on the
    terminal). The terminal passes bytes through as they are (raw mode)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    files = {}
    streams = {}
    for name, on_terminal in (("stdout", stdout_on_terminal), ("stderr", stderr_on_terminal)):
        if on_terminal:
            streams[name] = slave
        else:
            files[name] = open(test.sandbox.path(name), "wb")
            streams[name] = files[name]
    suite = subprocess.Popen([SUITE, *args], env=env, stdin=subprocess.DEVNULL,
                             start_new_session=True, **streams)
    os.close(slave)
    for file in files.values():
        file.close()
    shown = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        test.assertTrue(ready, "the suite writes or ends within a minute")
        try:
            chunk = os.read(master, 65536)
        except OSError as error:  # the terminal closes with its last writer
            if error.errno != errno.EIO:
                raise
            chunk = b""
        if not chunk:
            break
        shown += chunk
    os.close(master)
    suite.wait(60)
    written = {}
    for name in ("stdout", "stderr"):
        if name in files:
            with open(test.sandbox.path(name), "rb") as file:
                written[name] = file.read()
        else:
            written[name] = None
    return suite.returncode, shown, written["stdout"], written["stderr"]


class Terminal(HeldTest):
    """What reaches a terminal from a hook's output is shown, not sent; a file gets the bytes."""

    def test_a_failure_on_a_terminal_shows_the_quoted_output(self):
        said = b"<kve-live-auto-pick> " + RETITLE + b" " + C1_EDGES
        hook = self.hook("cat >/dev/null\nprintf '%s\\n'\n" % shell_bytes(said))
        shown_text = "<kve-live-auto-pick> \\u{1b}]0;retitled\\u{7} \\u{80} \\u{9f}"
        failure = ("thessic-wrapper session must NOT emit <kve-live-auto-pick>; got stdout:\n%s\n"
                   % shown_text)
        # Captured, the failure is quoted in the report's failures block; uncaptured, it is
        # written as the case fails.
        for label, args in [("captured", []), ("--nocapture", ["--nocapture"])]:
            with self.subTest(label):
                status, shown, _, _ = run_on_terminal(
                    self, ["--color", "never", *args, "--exact", THESSIC], self.env(hook),
                    True, True)
                text = shown.decode("utf-8")
                self.assertEqual(status, 101, text)
                self.assertNotIn("\x1b", text)
                self.assertNotIn("\x07", text)
                self.assertNotIn("\x80", text)
                self.assertNotIn("\x9f", text)
                self.assertIn(failure, text)
                self.assertEqual(self.sandbox.leftovers(), [])

    def test_each_stream_is_judged_by_its_own_kind(self):
        # With --nocapture the account of a passing hook, its streams quoted, goes to standard
        # error: shown on a terminal, exact in a file, wherever standard output goes.
        said = GOOD.encode() + b"\n" + RETITLE + b" " + C1_EDGES + b"\n"
        hook = self.hook("cat >/dev/null\nprintf '%s'\n" % shell_bytes(said))
        args = ["--nocapture", "--color", "never", "--exact", CLEAN]
        account = "hook: stdout:\nhook: | %s\nhook: | %s\n"
        exact = account % (GOOD, (RETITLE + b" " + C1_EDGES).decode())
        visible = account % (GOOD, "\\u{1b}]0;retitled\\u{7} \\u{80} \\u{9f}")
        report = support.golden("single_pass.txt").replace("{case}", CLEAN)
        table = [
            # stdout on the terminal, stderr on the terminal, the account as each shows it
            (False, True, visible),
            (True, False, exact),
        ]
        for stdout_on_terminal, stderr_on_terminal, expected in table:
            with self.subTest(stdout_on_terminal=stdout_on_terminal):
                status, shown, stdout, stderr = run_on_terminal(
                    self, args, self.env(hook), stdout_on_terminal, stderr_on_terminal)
                self.assertEqual(status, 0, shown)
                if stdout_on_terminal:
                    stdout = shown
                else:
                    stderr = shown
                self.assertEqual(support.mask(stdout.decode("utf-8")), report)
                err = stderr.decode("utf-8")
                self.assertTrue(err.startswith(support.note(hook).decode() + "hook: stdin, "),
                                err)
                self.assertIn("\nhook: exited ", err)
                self.assertEqual(err[err.index("hook: stdout:"):], expected)
                self.assertEqual(self.sandbox.leftovers(), [])


class OutputGrace(HeldTest):
    def test_the_default_output_grace_is_five_seconds(self):
        # Left unset: something the hook started holds its output for a minute; the suite stops
        # waiting for it 5 s after the hook exited, and says so.
        hook = self.hook("cat >/dev/null\nsleep 60 &\necho $! >> '%s'\n" % self.pids)
        env = self.env(hook)
        self.assertNotIn("AUTO_PICK_OUTPUT_GRACE_MS", env)
        result = support.run_suite(SUITE, ["--exact", CLEAN], env, timeout=50)
        hint = re.search(r"^hint: the hook exited, but something it started held its output open "
                         r"for (\d+) ms more, past AUTO_PICK_OUTPUT_GRACE_MS \(5000 ms\); what it "
                         r"wrote later was not read$", result.stdout.decode(), re.M)
        self.assertIsNotNone(hint, result.stdout)
        self.assertGreaterEqual(int(hint.group(1)), 5000)
        self.assertLess(int(hint.group(1)), 8000)
        self.assertEqual(result.returncode, 101)
        self.assert_nothing_left()


if __name__ == "__main__":
    SUITE, QUILN = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
