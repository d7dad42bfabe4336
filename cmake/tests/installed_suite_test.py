"""Installs the build into a fresh prefix and runs the installed suite, as a user would.

Usage: installed_suite_test.py CMAKE BUILD_DIR [unittest arguments]

The installed suite has no BUILT_EXE_quiln setting to lean on: it must find the installed quiln
beside itself. Its whole report is compared with golden/ after masking the run's time.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
CMAKE = None
BUILD_DIR = None
SUFFIX = ".exe" if os.name == "nt" else ""


class InstalledSuite(unittest.TestCase):
    maxDiff = None

    def test_installed_suite_runs_every_case_against_the_installed_quiln(self):
        with tempfile.TemporaryDirectory(prefix="auto_pick_install_") as prefix:
            install = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix],
                                     capture_output=True, timeout=120)
            self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
            bin_dir = Path(prefix) / "bin"
            suite = bin_dir / f"auto_pick_integration{SUFFIX}"
            self.assertTrue(suite.is_file(), f"{suite} was not installed")
            self.assertTrue((bin_dir / f"quiln{SUFFIX}").is_file(), "quiln was not installed")

            env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("BUILT_EXE_", "TESTRUN_", "TARGET_LAUNCHER_"))}
            # Started from elsewhere, so that only "beside itself" can find quiln.
            result = subprocess.run([str(suite), "--test-threads=1"], env=env, cwd=prefix,
                                    capture_output=True, timeout=300)
            self.assertEqual(result.stderr, b"")
            self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
            report = re.sub(r"finished in \d+\.\d\ds", "finished in T", result.stdout.decode())
            with open(HERE / "golden" / "installed_suite_run.txt", encoding="utf-8",
                      newline="") as golden:
                self.assertEqual(report, golden.read())


if __name__ == "__main__":
    CMAKE, BUILD_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
