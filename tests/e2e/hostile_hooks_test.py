"""Hooks and conditions that try to make the suite lie or leave something behind: a capture cut
short by a memory limit, folder chains deeper than the suite's descriptor and stack limits, and a
launcher handed a bare name.

Usage: hostile_hooks_test.py SUITE FAKE_HOOK [unittest options]
"""

import os
import resource
import subprocess
import sys
import unittest

import e2e_support as support
import report_masks  # the runner's, on the path through e2e_support

SUITE = FAKE_HOOK = None

GOOD = ('{"hookSpecificOutput":{"hookEventName":"SessionStart",'
        '"additionalContext":"<kve-live-auto-pick>go</kve-live-auto-pick>"}}')

# Builds a chain of nested folders in its home and, at the bottom, a link to a folder outside the
# home; then prints the auto-pick line.
CHAIN_HOOK = r'''#!/usr/bin/env python3
import os
import sys

sys.stdin.buffer.read()
os.chdir(os.environ["HOME"])
for _ in range(int(os.environ["CHAIN_DEPTH"])):
    os.mkdir("d")
    os.chdir("d")
os.symlink(os.environ["CHAIN_OUTSIDE"], "outside")
print(%r)
''' % GOOD


MEMORY_FS = "/dev/shm"


def sanitized(program):
    """Whether the program was built with a sanitizer, which reserves more address space than any
    useful memory limit."""
    with open(program, "rb") as file:
        data = file.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def limited(limits):
    def apply():
        for name, value in limits.items():
            resource.setrlimit(name, (value, value))
    return apply


class HostileHooks(unittest.TestCase):
    def setUp(self):
        self.sandbox = support.Sandbox(self)

    def run_limited(self, case, env, limits, cwd=None):
        return subprocess.run([SUITE, "--exact", case], env=env, capture_output=True, timeout=300,
                              preexec_fn=limited(limits), cwd=cwd)

    def test_capture_cut_short_by_memory_fails_the_case(self):
        if sanitized(SUITE):
            self.skipTest("a sanitized suite cannot run under an address-space limit")
        script = self.sandbox.write("script", "out <kve-live-auto-pick>\nflood-out 100\n")
        env = support.suite_env(self.sandbox, {"BUILT_EXE_quiln": FAKE_HOOK, "FAKE_HOOK_SCRIPT": script})
        for case in support.CASES:
            with self.subTest(case):
                result = self.run_limited(case, env, {resource.RLIMIT_AS: 300000 * 1024})
                self.assertEqual(result.stderr, support.note(FAKE_HOOK))
                # What the case sent the hook ("hook: " lines) stands above the message.
                report = support.without_additions(
                    support.mask(result.stdout.decode("utf-8"),
                                 report_masks.location(support.SOURCE_PATH), report_masks.BYTES_READ))
                message = ("failed to capture quiln plugin-session-start stdout: Cannot allocate "
                           "memory (os error 12, out of memory) after reading <n> bytes")
                self.assertEqual(report, support.golden("single_failure.txt")
                                 .replace("{case}", case).replace("{message}", message))
                self.assertEqual(result.returncode, 101)
                self.assertEqual(self.sandbox.leftovers(), [])

    def test_deep_chains_are_deleted_within_the_limits(self):
        # Removing a folder costs milliseconds on some virtual disks; in memory, 100,000 of them
        # take a fraction of a second, and the limits are what is tested here.
        if os.path.isdir(MEMORY_FS) and os.access(MEMORY_FS, os.W_OK):
            self.sandbox = support.Sandbox(self, MEMORY_FS)
        hook = self.sandbox.write("chain_hook", CHAIN_HOOK, 0o755)
        outside = self.sandbox.path("outside")
        os.mkdir(outside)
        kept = self.sandbox.write(os.path.join("outside", "kept"), "kept")
        # ThreadSanitizer cannot start a thread on 256 KiB; one recursion frame per level would
        # still need many times 1 MiB.
        small_stack = (1024 if support.thread_sanitized(SUITE) else 256) * 1024
        scenarios = [
            ("1,100 folders, 64 descriptors", 1100, {resource.RLIMIT_NOFILE: 64}),
            ("1,100 folders, 1024 descriptors", 1100, {resource.RLIMIT_NOFILE: 1024}),
            ("16,000 folders, 4 MiB of stack", 16000, {resource.RLIMIT_STACK: 4096 * 1024}),
            ("100,000 folders, 64 descriptors, %d KiB of stack" % (small_stack >> 10), 100000,
             {resource.RLIMIT_NOFILE: 64, resource.RLIMIT_STACK: small_stack}),
        ]
        for label, depth, limits in scenarios:
            with self.subTest(label):
                env = support.suite_env(self.sandbox, {
                    "BUILT_EXE_quiln": hook, "CHAIN_DEPTH": str(depth), "CHAIN_OUTSIDE": outside})
                result = self.run_limited(support.CASES[1], env, limits)
                self.assertEqual(result.stderr, support.note(hook))
                self.assertEqual(support.mask(result.stdout.decode("utf-8")),
                                 support.golden("single_pass.txt").replace("{case}", support.CASES[1]))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(self.sandbox.leftovers(), [], "the whole home is deleted")
                with open(kept) as file:
                    self.assertEqual(file.read(), "kept", "the linked folder outside survives")

    def test_launcher_runs_the_checked_hook(self):
        # The suite checks ./real.sh; a launcher that looked the bare name up in PATH would run
        # the impostor of the same name instead.
        here = self.sandbox.path("here")
        impostors = self.sandbox.path("impostors")
        os.mkdir(here)
        os.mkdir(impostors)
        self.sandbox.write(os.path.join("here", "real.sh"),
                           "#!/bin/sh\nprintf '%%s\\n' '%s'\n" % GOOD, 0o755)
        self.sandbox.write(os.path.join("impostors", "real.sh"),
                           "#!/bin/sh\necho impostor >&2\nexit 7\n", 0o755)
        env = support.suite_env(self.sandbox, {
            "BUILT_EXE_quiln": "real.sh", support.LAUNCHER: "env",
            "PATH": impostors + os.pathsep + os.environ.get("PATH", "")})
        result = self.run_limited(support.CASES[1], env, {}, cwd=here)
        # The note gives the absolute path of what the suite checked.
        self.assertEqual(result.stderr, (
            'note: testing %s (from BUILT_EXE_quiln, "real.sh" taken from the working folder) '
            'through the launcher "env" (from %s)\n' % (os.path.join(here, "real.sh"), support.LAUNCHER)
        ).encode())
        self.assertEqual(support.mask(result.stdout.decode("utf-8")),
                         support.golden("single_pass.txt").replace("{case}", support.CASES[1]))
        self.assertEqual(result.returncode, 0)


if __name__ == "__main__":
    SUITE, FAKE_HOOK = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
