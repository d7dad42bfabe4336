"""The stand-in quiln run as a process: what the hook prints, on which stream, with which status.

Usage: quiln_process_test.py QUILN [unittest options]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

QUILN = None
SESSION = "00000000-0000-4000-8000-000000000000"
AUTO_PICK_LINE = (
    b'{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":'
    b'"<kve-live-auto-pick>Live auto-pick is on for this session: take the next ready task '
    b'from the queue and start on it.</kve-live-auto-pick>"}}\n'
)


def envelope(source, agent_type=None, session=SESSION):
    text = '{"source":"%s",' % source
    if agent_type is not None:
        text += '"agent_type":"%s",' % agent_type
    return (text + '"session_id":"%s"}' % session).encode()


class QuilnProcess(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="quiln_process_")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def run_quiln(self, args, stdin=b"", extra_env=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("QUILN_HANDOFF_CHILD", "KVE_HOME")}
        env["KVE_HOME"] = self.home
        env.update(extra_env or {})
        return subprocess.run([QUILN, *args], input=stdin, env=env, capture_output=True,
                              timeout=60)

    def write_record(self, quiln_id, session, state="live"):
        record = os.path.join(self.home, "quilnery", quiln_id)
        os.makedirs(record)
        open(os.path.join(record, "ready"), "wb").close()
        with open(os.path.join(record, "info.json"), "w") as info:
            info.write(json.dumps({"quiln_id": quiln_id, "started": "2026-05-16 00:00:00 PDT",
                                   "mode": "listen", "pid": os.getpid(), "session_id": session,
                                   "state": state, "parent_pid": os.getpid()},
                                  separators=(",", ":")))

    def test_answers_each_session_kind(self):
        reorientation = (
            b'{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":'
            b'"<kve-reorientation>This session was cleared while quiln instance '
            b'phase33-test-clear is live for it: carry on with that instance\'s work.'
            b'</kve-reorientation>"}}\n')
        self.write_record("phase33-test-clear", SESSION)
        cases = [
            ("clean startup", envelope("startup"), {}, AUTO_PICK_LINE),
            ("thessic wrapper", envelope("startup", "thessic"), {}, b""),
            ("hand-off child", envelope("startup"), {"QUILN_HANDOFF_CHILD": "1"}, b""),
            ("hand-off marker other than 1", envelope("startup"), {"QUILN_HANDOFF_CHILD": "0"},
             AUTO_PICK_LINE),
            ("clear with a live record", envelope("clear"),
             {"QUILN_SESSION_ID": SESSION, "KVE_TRAMPOLINE_GUARD": "1"}, reorientation),
            ("clear for another session", envelope("clear", session="other"), {}, b""),
            ("resume", envelope("resume"), {}, b""),
        ]
        for label, stdin, extra_env, expected in cases:
            with self.subTest(label):
                result = self.run_quiln(["plugin-session-start"], stdin, extra_env)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, expected, b""))

    def test_clear_without_data_home_is_silent(self):
        env = {k: v for k, v in os.environ.items() if k != "KVE_HOME"}
        result = subprocess.run([QUILN, "plugin-session-start"], input=envelope("clear"),
                                env=env, capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def test_refusals_print_one_stderr_line_and_exit_2(self):
        cases = [
            ("no subcommand", [], b"", b"quiln: missing subcommand; usage: quiln plugin-session-start\n"),
            ("unknown subcommand", ["plugin"], b"",
             b"quiln: unknown subcommand 'plugin'; usage: quiln plugin-session-start\n"),
            ("extra argument", ["plugin-session-start", "--x"], envelope("startup"),
             b"quiln: plugin-session-start takes no arguments\n"),
            ("truncated envelope", ["plugin-session-start"], envelope("startup")[:-1],
             b"quiln: invalid session envelope: unexpected end of input at byte 71\n"),
            ("line end inside a string", ["plugin-session-start"],
             b'{"source":"start\nup","session_id":"s"}',
             b"quiln: invalid session envelope: unescaped control character in string at byte 16\n"),
            ("carriage return and NUL survive binary reading", ["plugin-session-start"],
             envelope("startup") + b"\r\n\x00",
             b"quiln: invalid session envelope: unexpected data after the document at byte 74\n"),
        ]
        for label, args, stdin, err in cases:
            with self.subTest(label):
                result = self.run_quiln(args, stdin)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (2, b"", err))

    def test_reads_a_large_envelope_to_its_end(self):
        padding = b" " * (4 << 20)
        result = self.run_quiln(["plugin-session-start"], padding + envelope("startup") + padding)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, AUTO_PICK_LINE, b""))


if __name__ == "__main__":
    QUILN = sys.argv.pop(1)
    unittest.main()
