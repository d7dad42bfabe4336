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
    the harness names it (harness/src/system/host_*.cpp): TARGET_LAUNCHER_<ARCH>_<OS>."""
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


def alive(pid):
    """Whether the process runs (a zombie counts as gone)."""
    try:
        with open("/proc/%d/stat" % pid) as file:
            stat = file.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def recorded_pids(path):
    """The process ids a hook appended to the file, one a line; none before it wrote any."""
    if not os.path.exists(path):
        return []
    with open(path) as file:
        return [int(line) for line in file.read().split()]


def thread_sanitized(program):
    """Whether the program was built with ThreadSanitizer."""
    with open(program, "rb") as file:
        return b"__tsan_init" in file.read()


def golden(name):
    with open(os.path.join(HERE, "golden", name), "rb") as file:
        return file.read().decode()


# What the suite adds to a case's captured output beside the case's own messages: its account
# of the hook run ("hook: " lines) and its hints ("hint: " lines). The hook's time, and how long
# something it started held its output open, change from run to run.
HOOK_TIME = report_masks.Mask(r" after (\d+\.\d{3})s; stdout: ", "<time>")
HELD_OPEN = report_masks.Mask(r"held its output open for (\d+) ms more", "<time>")

# The case's home, as the account names it among the variables set for the hook; it lies in
# whatever temporary folder the test's environment has.
HOME_PATH = report_masks.Mask(r"hook: env (?:KVE_HOME|HOME|USERPROFILE)=([^\s\]\\]*?\.tmp[A-Za-z0-9]{6})",
                              "<home>")

MASKS = [report_masks.FINISHED_IN, report_masks.THREAD_ID, HOME_PATH, report_masks.SANDBOX_NAME,
         HOOK_TIME, HELD_OPEN]

_ADDED_CONSOLE = re.compile(r"^(?:hint|hook): .*\n", re.M)
# Inside a JSON string a line ends in the escape \n.
_ADDED_JSON = re.compile(r'(?:(?<="stdout": ")|(?<=\\n))(?:hint|hook): .*?\\n')
_SYSTEM_OUT = re.compile(r"<system-out>(.*?)</system-out>")


def _cdata_text(cdata):
    """The text of the runner's CDATA form of an output (runner/src/formats/xml_escape.cpp);
    none for one that holds an escaped "]]>" or "<?"."""
    if "]]]]>" in cdata or "<]]>" in cdata:
        return None
    return cdata.replace("<![CDATA[", "").replace("]]>", "").replace("&#xA;", "\n")


def _cdata(text):
    """The runner's CDATA form: each line feed a reference between sections, and the empty
    section between two line feeds dropped."""
    opening = "<![CDATA["
    out = opening
    after_reference = False
    for char in text:
        if char == "\n":
            if after_reference:
                out = out[:-len(opening)] + "&#xA;" + opening
            else:
                out += "]]>&#xA;" + opening
            after_reference = True
        else:
            out += char
            after_reference = False
    return out + "]]>"


def _junit_without_additions(match):
    text = _cdata_text(match.group(1))
    if text is None:
        return match.group(0)
    return "<system-out>" + _cdata(_ADDED_CONSOLE.sub("", text)) + "</system-out>"


def without_additions(text):
    """The report as it reads without the suite's "hint: " and "hook: " lines, in a console,
    JSON-lines or JUnit report."""
    text = _ADDED_CONSOLE.sub("", text)
    text = _ADDED_JSON.sub("", text)
    return _SYSTEM_OUT.sub(_junit_without_additions, text)


def note(hook, launcher=None):
    """The note on standard error that names the hook under test, given by BUILT_EXE_quiln."""
    text = "note: testing %s (from BUILT_EXE_quiln)" % os.path.normpath(hook)
    if launcher is not None:
        text += ' through the launcher "%s" (from %s)' % (launcher, LAUNCHER)
    return (text + "\n").encode()


def note_beside(quiln):
    """The note for the quiln found beside the suite."""
    return ("note: testing %s (the quiln beside the suite; BUILT_EXE_quiln is not set)\n"
            % os.path.normpath(quiln)).encode()


def stand_in(quiln):
    """The note after the summary of a run that tested the stand-in quiln beside the suite."""
    return ("note: this run tested the stand-in quiln that comes with the suite (%s), not a hook "
            "of your own; to test yours: export BUILT_EXE_quiln=/absolute/path/to/your/quiln\n"
            % os.path.normpath(quiln)).encode()


# The warning for a passing case whose hook left its output open: how long changes.
HELD_OPEN_WARNING = report_masks.Mask(r"output open for (\d+) ms after the hook exited", "<time>")


def held_open_warning(case, grace, past):
    """The warning (masked) for a passing case whose hook's output stayed open after it exited,
    within the grace or `past` it."""
    text = ("warning: %s passed, but something its hook started held the hook's output open for "
            "<time> ms after the hook exited" % case)
    if past:
        return text + (", past AUTO_PICK_OUTPUT_GRACE_MS (%d ms); what it wrote later was not "
                       "read\n" % grace)
    return text + "; the suite waits for that at most AUTO_PICK_OUTPUT_GRACE_MS (%d ms)\n" % grace


def masked_stderr(result):
    """Standard error as text, with the held-open time of each warning masked."""
    return report_masks.masked(result.stderr.decode(), [HELD_OPEN_WARNING])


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
