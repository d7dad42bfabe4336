"""The suite run by Bazel, as a team runs it: examples/bazel/ with its sh_test split over two shards.

Usage: bazel_test.py SUITE SCRATCH [unittest arguments]

Bazel hands each shard TEST_TOTAL_SHARDS, TEST_SHARD_INDEX, TEST_SHARD_STATUS_FILE and
XML_OUTPUT_FILE; the suite must run its part of the cases, touch the status file and write its JUnit
document where Bazel keeps it (bazel-testlogs/<target>/shard_N_of_2/test.xml). Run against the
stand-in quiln beside the suite (4 cases pass, 2 per shard) and against a hook that fails every case.

Offline: the three repositories Bazel would fetch at first use are given locally with
--override_repository (bazel_stand_in_repositories/, beside this file). Everything Bazel writes
(its output root, and a home of its own) lies in SCRATCH, in the build folder; its server is shut
down at the end. Skipped when `bazel` is not installed (Debian: bazel-bootstrap).
"""

import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path
from xml.etree import ElementTree

HERE = Path(__file__).resolve().parent
EXAMPLE = HERE.parent.parent / "examples" / "bazel"
STAND_INS = HERE / "bazel_stand_in_repositories"
TARGET = "auto_pick_integration"

SUITE = SCRATCH = None

# Table order; a shard takes the cases whose position modulo 2 is its index.
CASES = ["coexists_with_lumarch_reorientation_on_clear", "emits_auto_pick_on_clean_startup",
         "rejects_silently_when_handoff_child", "rejects_thessic_wrapper_agent_type"]
SHARD_CASES = {1: CASES[0::2], 2: CASES[1::2]}

# Prints the tag, speaks of auto-pick on stderr and fails: no case can pass.
FAILING_HOOK = """#!/bin/sh
cat >/dev/null
echo '<kve-live-auto-pick>'
echo 'auto-pick refused' >&2
exit 3
"""

# The first line of each case's failure against that hook: the JUnit copy's failure message.
FAILURE_LINES = {
    "coexists_with_lumarch_reorientation_on_clear":
        "source=clear must NOT emit <kve-live-auto-pick> (disjointness with reorientation path); "
        "got stdout:",
    "emits_auto_pick_on_clean_startup":
        "quiln plugin-session-start exited non-zero: status=ExitStatus(ExitStatus(3)) "
        "stderr=auto-pick refused",
    "rejects_silently_when_handoff_child":
        "QUILN_HANDOFF_CHILD=1 must reject <kve-live-auto-pick> emission; got stdout:",
    "rejects_thessic_wrapper_agent_type":
        "thessic-wrapper session must NOT emit <kve-live-auto-pick>; got stdout:",
}


class UnderBazel(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.bazel = shutil.which("bazel")
        if cls.bazel is None:
            raise unittest.SkipTest("bazel is not installed (Debian package bazel-bootstrap)")
        scratch = Path(SCRATCH)
        cls.workspace = scratch / "workspace"
        shutil.rmtree(cls.workspace, ignore_errors=True)
        shutil.copytree(EXAMPLE, cls.workspace)
        cls.home = scratch / "home"
        cls.home.mkdir(parents=True, exist_ok=True)
        cls.output_root = scratch / "output_root"
        cls.hook = scratch / "failing_hook.sh"
        cls.hook.write_text(FAILING_HOOK, encoding="utf-8")
        cls.hook.chmod(0o755)
        # Nothing from the machine steers the suite or Bazel: the test's own home, no suite settings.
        cls.env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("BUILT_EXE_", "TESTRUN_", "TARGET_LAUNCHER_", "TEST_",
                                        "AUTO_PICK_", "XML_OUTPUT_FILE"))}
        cls.env["HOME"] = str(cls.home)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "bazel", None) is not None and cls.output_root.exists():
            subprocess.run(cls.startup() + ["shutdown"], cwd=cls.workspace, env=cls.env,
                           capture_output=True, timeout=120)

    @classmethod
    def startup(cls):
        # The server ends itself soon after the last command, should the shutdown never come.
        return [cls.bazel, f"--output_user_root={cls.output_root}", "--nohome_rc",
                "--max_idle_secs=60"]

    def bazel_test(self, *test_env):
        overrides = [f"--override_repository={name}={STAND_INS / name}"
                     for name in ("remote_coverage_tools", "rules_cc", "rules_java")]
        # Results of an earlier run must not stand in for this one's.
        logs = self.workspace / "bazel-testlogs" / TARGET
        if logs.exists():
            shutil.rmtree(logs.resolve())
        command = self.startup() + [
            "test", f"//:{TARGET}", *overrides, "--nocache_test_results", "--test_output=errors",
            f"--test_env=AUTO_PICK_SUITE={SUITE}", *(f"--test_env={e}" for e in test_env)]
        result = subprocess.run(command, cwd=self.workspace, env=self.env, capture_output=True,
                                timeout=600)
        return result, logs

    def read_shards(self, logs, output):
        """Each shard's document, after checking the files every shard must leave."""
        shards = {}
        for index in (1, 2):
            folder = logs / f"shard_{index}_of_2"
            self.assertTrue((folder / "test.shard").is_file(),
                            f"shard {index}: the suite did not create TEST_SHARD_STATUS_FILE\n{output}")
            document = ElementTree.parse(folder / "test.xml").getroot()
            suites = document.findall("testsuite")
            self.assertEqual(len(suites), 1, f"shard {index}: not the suite's document\n{output}")
            shards[index] = suites[0]
        return shards

    def check_cases(self, index, suite, failures):
        cases = suite.findall("testcase")
        self.assertEqual(([c.get("classname") for c in cases], [c.get("name") for c in cases]),
                         (["integration"] * 2, SHARD_CASES[index]), f"shard {index}")
        self.assertEqual((suite.get("tests"), suite.get("failures"), suite.get("skipped")),
                         ("2", str(failures), "0"), f"shard {index}")
        for case in cases:
            # The copy carries each case's measured time, never a bare 0.
            self.assertRegex(case.get("time"), r"^[0-9]+\.[0-9]+$", case.get("name"))
        return cases

    def test_the_stand_in_passes_two_cases_in_each_shard(self):
        result, logs = self.bazel_test()
        output = (result.stdout + result.stderr).decode(errors="replace")
        self.assertEqual(result.returncode, 0, output)
        self.assertIn(f"//:{TARGET}", output)
        for index, suite in self.read_shards(logs, output).items():
            for case in self.check_cases(index, suite, 0):
                self.assertIsNone(case.find("failure"), case.get("name"))
            log = (logs / f"shard_{index}_of_2" / "test.log").read_text(errors="replace")
            self.assertIn("\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; "
                          "2 filtered out; finished in ", log)

    def test_a_failing_hook_fails_all_four_cases(self):
        result, logs = self.bazel_test(f"BUILT_EXE_quiln={self.hook}")
        output = (result.stdout + result.stderr).decode(errors="replace")
        # Bazel's status for a build that succeeded and a test that failed.
        self.assertEqual(result.returncode, 3, output)
        failed = []
        for index, suite in self.read_shards(logs, output).items():
            for case in self.check_cases(index, suite, 2):
                failure = case.find("failure")
                self.assertIsNotNone(failure, case.get("name"))
                self.assertEqual((failure.get("type"), failure.get("message")),
                                 ("assert", FAILURE_LINES[case.get("name")]))
                failed.append(case.get("name"))
        self.assertEqual(sorted(failed), CASES)


if __name__ == "__main__":
    # Absolute: Bazel runs the suite from its own folders, and a relative output root would land
    # in the workspace.
    SUITE, SCRATCH = (os.path.abspath(arg) for arg in sys.argv[1:3])
    del sys.argv[1:3]
    unittest.main(verbosity=2)
