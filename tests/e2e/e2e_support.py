"""Shared helpers of the suite's end-to-end tests: running the built suite, scripting the fake
hook, and masking what changes from run to run (times, thread ids, sandbox names) with the
runner's masks."""

import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The masks and report checks are the runner's (runner/tests); the suite builds on the runner,
# never the other way.
sys.path.insert(0, os.path.join(HERE, os.pardir, os.pardir, "runner", "tests"))
import report_masks  # noqa: E402

SOURCE = os.path.join(HERE, os.pardir, "auto_pick_integration.cpp")
SOURCE_PATH = "tests/auto_pick_integration.cpp"

CASES = [
    "coexists_with_lumarch_reorientation_on_clear",
    "emits_auto_pick_on_clean_startup",
    "rejects_silently_when_handoff_child",
    "rejects_thessic_wrapper_agent_type",
]

SESSION = "00000000-0000-4000-8000-000000000000"
ENVELOPES = {
    "emits_auto_pick_on_clean_startup":
        b'{"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"}',
    "rejects_thessic_wrapper_agent_type":
        b'{"source":"startup","agent_type":"thessic","session_id":"00000000-0000-4000-8000-000000000000"}',
    "rejects_silently_when_handoff_child":
        b'{"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"}',
    "coexists_with_lumarch_reorientation_on_clear":
        b'{"source":"clear","session_id":"00000000-0000-4000-8000-000000000000"}',
}



def launcher_variable():
    """The launcher prefix setting of the target the suite was built for (this machine), named as
    the harness names it (harness/src/host_*.cpp): TARGET_LAUNCHER_<ARCH>_<OS>."""
    machine = platform.machine().lower()
    arch = {"x86_64": "X86_64", "amd64": "X86_64", "aarch64": "AARCH64", "arm64": "AARCH64",
            "i386": "X86", "i686": "X86", "riscv64": "RISCV64GC", "ppc64le": "POWERPC64LE",
            "s390x": "S390X"}.get(machine, "ARM" if machine.startswith("arm") else "UNKNOWN")
    system = {"linux": "LINUX", "darwin": "DARWIN", "win32": "WINDOWS"}.get(
        sys.platform, "FREEBSD" if sys.platform.startswith("freebsd") else "UNKNOWN")
    return f"TARGET_LAUNCHER_{arch}_{system}"


LAUNCHER = launcher_variable()

# Settings that steer the runner or the harness; a test sets the ones it means.
_STEERING = re.compile(r"^(TESTRUN_|BUILT_EXE_|TARGET_LAUNCHER_|FAKE_HOOK_|AUTO_PICK_)")


def golden(name):
    with open(os.path.join(HERE, "golden", name), "rb") as file:
        return file.read().decode()


MASKS = [report_masks.FINISHED_IN, report_masks.THREAD_ID, report_masks.SANDBOX_NAME]


def mask(text, *more):
    """Masks the figures that differ between runs of the same console report, then `more`."""
    return report_masks.masked(report_masks.masked(text, MASKS), more)


def script_text(data):
    """Bytes as a TEXT argument of a fake-hook script line."""
    out = []
    for byte in data:
        char = chr(byte)
        if char == "\\":
            out.append("\\\\")
        elif char == "\n":
            out.append("\\n")
        elif char == "\r":
            out.append("\\r")
        elif char == "\t":
            out.append("\\t")
        elif 0x20 <= byte < 0x7F:
            out.append(char)
        else:
            out.append("\\x%02x" % byte)
    return "".join(out)


def source_lines():
    with open(SOURCE, encoding="utf-8") as file:
        return file.read().split("\n")


def call_location(case, anchor):
    """Line and the accepted columns of the call `anchor` (text up to and including its opening
    parenthesis, possibly followed by more of the line) in the function of `case`: compilers
    place a call's location at its first character or at its parenthesis."""
    lines = source_lines()
    start = lines.index("void %s() {" % case)
    call = anchor[: anchor.index("(") + 1]
    for number in range(start, len(lines)):
        column = lines[number].find(anchor)
        if column >= 0:
            return number + 1, {column + 1, column + len(call)}
    raise AssertionError("%r not found in %s" % (anchor, case))


class Sandbox:
    """A private temporary directory for one test: the suite's TMPDIR (so that every sandbox home
    of the run lands there and can be seen to be gone) and a place for scripts and records."""

    def __init__(self, test, base=None):
        self.root = tempfile.mkdtemp(prefix="suite_e2e_", dir=base)
        test.addCleanup(self._remove)
        self.tmpdir = os.path.join(self.root, "tmp")
        os.mkdir(self.tmpdir)

    def _remove(self):
        for directory, subdirectories, _ in os.walk(self.root):
            for name in subdirectories:
                path = os.path.join(directory, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o700)
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, name, text, mode=0o644):
        path = self.path(name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        os.chmod(path, mode)
        return path

    def leftovers(self):
        return sorted(os.listdir(self.tmpdir))


def suite_env(sandbox, changes=None):
    env = {k: v for k, v in os.environ.items() if not _STEERING.match(k)}
    env["TMPDIR"] = sandbox.tmpdir
    for name, value in (changes or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def run_suite(suite, args, env, timeout=300):
    return subprocess.run([suite, *args], env=env, capture_output=True, timeout=timeout)
