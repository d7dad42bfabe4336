"""Packs the build into a .deb with CPack, reads it back and runs the suite it holds.

Usage: deb_package_test.py CPACK CMAKE BUILD_DIR SCRATCH [unittest arguments]

The package is made from the build folder as it is (`cpack --config BUILD_DIR/CPackConfig.cmake`),
so no second build is needed; CPack installs the build into its own staging folder and strips the
programs. The .deb must carry its fields (Depends from dpkg-shlibdeps), hold exactly what
`cmake --install` installs under /usr, and, extracted with `dpkg-deb -x`, run as installed: 4 of 4
against the stand-in beside it, and every case failing against a failing hook named by
BUILT_EXE_quiln. Skipped, with the reason, where a tool it needs is missing: dpkg-deb (not a
Debian system), or dpkg-shlibdeps and file, which CPack needs for the package's Depends (the
optional packages dpkg-dev and file).
"""

import os
import re
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

CPACK = CMAKE = BUILD_DIR = SCRATCH = None

# What packing and reading a .deb needs beyond CMake: the tool, and the Debian package it is in.
TOOLS = [("dpkg-deb", "dpkg"), ("dpkg-shlibdeps", "dpkg-dev"), ("file", "file")]


def missing_tools():
    """The skip reason when a tool is missing, naming each and its package; None otherwise. The
    tools are looked for in PACKAGE_TOOLS_PATH when it is set (the test of this skip), else in
    PATH."""
    search = os.environ.get("PACKAGE_TOOLS_PATH")
    missing = [(tool, package) for tool, package in TOOLS
               if shutil.which(tool, path=search) is None]
    if not missing:
        return None
    return "not installed: " + ", ".join("%s (package %s)" % pair for pair in missing)

CASES = ["coexists_with_lumarch_reorientation_on_clear", "emits_auto_pick_on_clean_startup",
         "rejects_silently_when_handoff_child", "rejects_thessic_wrapper_agent_type"]

# Prints the tag, speaks of auto-pick on stderr and fails: no case can pass.
FAILING_HOOK = """#!/bin/sh
cat >/dev/null
echo '<kve-live-auto-pick>'
echo 'auto-pick refused' >&2
exit 3
"""


def clean_env(**changes):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("BUILT_EXE_", "TESTRUN_", "TARGET_LAUNCHER_", "TEST_",
                                "AUTO_PICK_", "XML_OUTPUT_FILE", "DESTDIR"))}
    env.update(changes)
    return env


def tree(root):
    """Every file and link under root, relative, links with their targets."""
    entries = {}
    for path in sorted(Path(root).rglob("*")):
        if path.is_symlink():
            entries[path.relative_to(root).as_posix()] = "-> " + os.readlink(path)
        elif path.is_file():
            entries[path.relative_to(root).as_posix()] = "file"
    return entries


class DebPackage(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        reason = missing_tools()
        if reason is not None:
            raise unittest.SkipTest(reason)
        cls.scratch = Path(SCRATCH)
        shutil.rmtree(cls.scratch, ignore_errors=True)
        cls.scratch.mkdir(parents=True)
        cls.pack = subprocess.run(
            [CPACK, "-G", "DEB", "--config", str(Path(BUILD_DIR) / "CPackConfig.cmake"),
             "-B", str(cls.scratch / "packages")],
            env=clean_env(), capture_output=True, timeout=300)
        debs = sorted((cls.scratch / "packages").glob("*.deb"))
        cls.deb = debs[0] if len(debs) == 1 else None

    def setUp(self):
        output = (self.pack.stdout + self.pack.stderr).decode(errors="replace")
        self.assertEqual(self.pack.returncode, 0, output)
        self.assertIsNotNone(self.deb, f"not exactly one .deb made:\n{output}")

    def extracted(self):
        root = self.scratch / "extracted"
        if not root.exists():
            subprocess.run(["dpkg-deb", "-x", str(self.deb), str(root)], check=True, timeout=60)
        return root

    def test_fields(self):
        self.assertRegex(self.deb.name, r"^auto-pick-integration_[0-9]+\.[0-9]+\.[0-9]+_[a-z0-9]+\.deb$")
        info = subprocess.run(["dpkg-deb", "--field", str(self.deb)], capture_output=True,
                              check=True, timeout=60).stdout.decode()
        fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", info, re.M))
        self.assertEqual(fields["Package"], "auto-pick-integration")
        self.assertRegex(fields["Version"], r"^[0-9]+\.[0-9]+\.[0-9]+$")
        self.assertRegex(fields["Maintainer"], r"^.+ <.+@.+>$")
        self.assertEqual(fields["Description"],
                         "Integration test suite for the session-start hook of quiln")
        # From dpkg-shlibdeps: the C and C++ runtimes the programs link.
        depends = [d.strip().split(" ")[0] for d in fields["Depends"].split(",")]
        self.assertIn("libc6", depends)
        self.assertIn("libstdc++6", depends)

    def test_holds_what_cmake_install_installs(self):
        staged = self.scratch / "cmake_install"
        subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", "/usr"], check=True,
                       capture_output=True, env=clean_env(DESTDIR=str(staged)), timeout=120)
        packaged = tree(self.extracted())
        self.assertEqual(packaged, tree(staged))
        self.assertEqual(packaged, {
            "usr/bin/auto_pick_integration": "-> ../libexec/auto_pick_integration/auto_pick_integration",
            "usr/libexec/auto_pick_integration/auto_pick_integration": "file",
            "usr/libexec/auto_pick_integration/quiln": "file",
        })
        listing = subprocess.run(["dpkg-deb", "--contents", str(self.deb)], capture_output=True,
                                 check=True, timeout=60).stdout.decode()
        self.assertRegex(listing, r"\./usr/bin/auto_pick_integration -> "
                                  r"\.\./libexec/auto_pick_integration/auto_pick_integration\n")

    def run_extracted(self, **changes):
        elsewhere = self.scratch / "elsewhere"
        elsewhere.mkdir(exist_ok=True)
        temp = self.scratch / "tmp"
        temp.mkdir(exist_ok=True)
        suite = self.extracted() / "usr" / "bin" / "auto_pick_integration"
        result = subprocess.run([str(suite), "--test-threads=1"], cwd=elsewhere,
                                env=clean_env(TMPDIR=str(temp), **changes), capture_output=True,
                                timeout=300)
        self.assertEqual(list(temp.iterdir()), [], "a home was left behind")
        return result

    def test_extracted_suite_passes_against_its_stand_in(self):
        result = self.run_extracted()
        report = result.stdout.decode(errors="replace")
        # The note names the stand-in the package installs beside the suite's real file.
        quiln = self.extracted() / "usr" / "libexec" / "auto_pick_integration" / "quiln"
        note = ("note: testing %s (the quiln beside the suite; BUILT_EXE_quiln is not set)\n"
                "note: this run tested the stand-in quiln that comes with the suite (%s), not a "
                "hook of your own; to test yours: export BUILT_EXE_quiln=/absolute/path/to/your/"
                "quiln\n" % (quiln, quiln)).encode()
        self.assertEqual((result.returncode, result.stderr), (0, note), report)
        self.assertEqual(re.findall(r"^test (\w+) \.\.\. ok$", report, re.M), CASES)
        self.assertIn("\ntest result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; "
                      "0 filtered out; finished in ", report)

    def test_extracted_suite_fails_a_failing_hook(self):
        hook = self.scratch / "failing_hook.sh"
        hook.write_text(FAILING_HOOK, encoding="utf-8")
        hook.chmod(0o755)
        result = self.run_extracted(BUILT_EXE_quiln=str(hook))
        report = result.stdout.decode(errors="replace")
        self.assertEqual(result.returncode, 101, report)
        self.assertEqual(re.findall(r"^test (\w+) \.\.\. FAILED$", report, re.M), CASES)
        self.assertIn("\ntest result: FAILED. 0 passed; 4 failed; 0 ignored; 0 measured; "
                      "0 filtered out; finished in ", report)


if __name__ == "__main__":
    CPACK, CMAKE = sys.argv[1:3]
    BUILD_DIR, SCRATCH = (os.path.abspath(arg) for arg in sys.argv[3:5])
    del sys.argv[1:5]
    unittest.main(verbosity=2)
