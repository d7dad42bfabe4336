"""Installs the build into a fresh prefix and runs the installed suite, as a user would.

Usage: installed_suite_test.py CMAKE BUILD_DIR [FAKE_HOOK] [unittest arguments]

No program named quiln may land in PREFIX/bin, where it would shadow a real quiln on PATH. The
installed suite, started from another folder without BUILT_EXE_quiln, must find the stand-in in its
private folder; with BUILT_EXE_quiln it must run the hook named there. The passing report is
compared with golden/ after masking the run's time.
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The runner's masks, the one dialect of every golden file.
sys.path.insert(0, str(HERE.parent.parent / "runner" / "tests"))
import report_masks  # noqa: E402

CMAKE = None
BUILD_DIR = None
FAKE_HOOK = None
SUFFIX = ".exe" if os.name == "nt" else ""


def clean_env(**changes):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("BUILT_EXE_", "TESTRUN_", "TARGET_LAUNCHER_", "FAKE_HOOK_"))}
    env.update(changes)
    return env


class InstalledSuite(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="auto_pick_install_")
        cls.prefix = Path(cls.scratch.name) / "prefix"
        cls.elsewhere = Path(cls.scratch.name) / "elsewhere"
        cls.elsewhere.mkdir()
        cls.install = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", str(cls.prefix)],
                                     capture_output=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def setUp(self):
        self.assertEqual(self.install.returncode, 0, self.install.stdout + self.install.stderr)

    def suite(self):
        return self.prefix / "bin" / f"auto_pick_integration{SUFFIX}"

    def run_suite(self, env):
        # Started from elsewhere, so that the working folder cannot help find quiln.
        return subprocess.run([str(self.suite()), "--test-threads=1"], env=env, cwd=self.elsewhere,
                              capture_output=True, timeout=300)

    def test_no_quiln_lands_in_bin(self):
        self.assertTrue(self.suite().is_file(), f"{self.suite()} was not installed")
        bin_names = sorted(p.name for p in (self.prefix / "bin").iterdir())
        self.assertEqual([n for n in bin_names if n.lower().startswith("quiln")], [])
        installed = sorted(p.relative_to(self.prefix).as_posix()
                           for p in self.prefix.rglob(f"quiln{SUFFIX}"))
        self.assertEqual(installed, [f"libexec/auto_pick_integration/quiln{SUFFIX}"])

    def test_without_a_setting_the_installed_stand_in_passes(self):
        result = self.run_suite(clean_env())
        # The note names the stand-in the suite found beside itself, in the private folder.
        quiln = Path(os.path.realpath(self.prefix)) / "libexec" / "auto_pick_integration" / f"quiln{SUFFIX}"
        # After the summary, a second note says it was the stand-in and how to test one's own.
        self.assertEqual(result.stderr.decode(), f"note: testing {quiln} (the quiln beside the suite; "
                                                 "BUILT_EXE_quiln is not set)\n"
                                                 "note: this run tested the stand-in quiln that "
                                                 f"comes with the suite ({quiln}), not a hook of "
                                                 "your own; to test yours: export BUILT_EXE_quiln="
                                                 "/absolute/path/to/your/quiln\n")
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
        report = report_masks.masked(result.stdout.decode(), [report_masks.FINISHED_IN])
        with open(HERE / "golden" / "installed_suite_run.txt", encoding="utf-8",
                  newline="") as golden:
            self.assertEqual(report, golden.read())

    def test_with_a_setting_the_named_hook_is_run(self):
        if FAKE_HOOK is None:
            self.skipTest("no fake hook given")
        # A hook that prints nothing and exits 3 fails the clean startup alone.
        script = self.elsewhere / "script"
        script.write_text("exit 3\n")
        result = self.run_suite(clean_env(BUILT_EXE_quiln=FAKE_HOOK, FAKE_HOOK_SCRIPT=str(script)))
        report = result.stdout.decode(errors="replace")
        self.assertEqual(result.returncode, 101, report)
        self.assertIn("test emits_auto_pick_on_clean_startup ... FAILED\n", report)
        self.assertIn("status=ExitStatus(ExitStatus(3))", report)
        self.assertIn("\ntest result: FAILED. 3 passed; 1 failed;", report)


if __name__ == "__main__":
    CMAKE, BUILD_DIR = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    if rest and not rest[0].startswith("-"):
        FAKE_HOOK = str(Path(rest.pop(0)).resolve())
    unittest.main(argv=[sys.argv[0], *rest])
