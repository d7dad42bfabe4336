"""The suite's cases appear in CTest one test each, found by listing the built suite.

Usage: discovered_cases_test.py CTEST BUILD_DIR [FAKE_HOOK] [unittest arguments]

The tests that run cases do so from a scratch folder whose CTestTestfile.cmake points at the
build's tests, so that the logs of the ctest run that started this one stay untouched.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CTEST = None
BUILD_DIR = None
FAKE_HOOK = None

GOOD = ('{"hookSpecificOutput":{"hookEventName":"SessionStart",'
        '"additionalContext":"<kve-live-auto-pick>go</kve-live-auto-pick>"}}')

CASES = [
    "coexists_with_lumarch_reorientation_on_clear",
    "emits_auto_pick_on_clean_startup",
    "rejects_silently_when_handoff_child",
    "rejects_thessic_wrapper_agent_type",
]


# Listed, and shown among the tests that did not run, when the cases run the stand-in quiln.
STAND_IN_NOTICE = "the_stand_in_quiln_ran_not_yours__set_BUILT_EXE_quiln"


def ctest_env(changes=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("BUILT_EXE_", "TESTRUN_", "TARGET_LAUNCHER_", "FAKE_HOOK_"))}
    env.update(changes or {})
    return env


def listed(*selection, env_changes=None):
    result = subprocess.run([CTEST, "--test-dir", BUILD_DIR, "-N", *selection],
                            env=ctest_env(env_changes), capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    # A disabled test is listed with " (Disabled)" after its name.
    return re.findall(r"^\s*Test\s+#\d+: (\S+)", result.stdout, re.MULTILINE)


def run_cases(env_changes, selection=("-L", "auto_pick_integration")):
    """Runs the discovered cases through ctest; gives ctest's status and the outcome per case."""
    env = ctest_env(env_changes)
    with tempfile.TemporaryDirectory(prefix="discovered_cases_") as scratch:
        tests = (Path(BUILD_DIR).resolve() / "tests").as_posix()
        (Path(scratch) / "CTestTestfile.cmake").write_text(f'subdirs("{tests}")\n')
        result = subprocess.run([CTEST, "--test-dir", scratch, *selection], env=env,
                                capture_output=True, text=True, timeout=300)
    outcomes = dict(re.findall(r"Test\s+#\d+: (\S+) \.+\**\s*(Passed|Failed)", result.stdout))
    return result.returncode, outcomes, result.stdout + result.stderr


class HookUnderTest(unittest.TestCase):
    """The hook the discovered tests run is the one the user names, never silently another."""

    def hook(self):
        if FAKE_HOOK is None:
            self.skipTest("no fake hook given")
        return FAKE_HOOK

    def test_without_a_setting_the_stand_in_passes(self):
        status, outcomes, log = run_cases({})
        self.assertEqual(status, 0, log)
        self.assertEqual(outcomes, {case: "Passed" for case in CASES}, log)
        # Told apart where a CTest user looks: after "100% tests passed", among the tests that
        # did not run.
        self.assertRegex(log, r"100%% tests passed[^\n]*\n(?:.*\n)*The following tests did not "
                              r"run:\n\s*\d+ - %s \(Disabled\)" % STAND_IN_NOTICE)

    def test_a_hook_named_in_the_environment_of_ctest_is_the_one_run(self):
        hook = self.hook()
        with tempfile.TemporaryDirectory() as folder:
            # Always speaks: the clean startup passes, the three silent cases fail.
            script = Path(folder) / "script"
            script.write_text(f"out {GOOD}\\n\n")
            status, outcomes, log = run_cases({"BUILT_EXE_quiln": hook, "FAKE_HOOK_SCRIPT": str(script)})
        self.assertNotEqual(status, 0, log)
        self.assertNotIn(STAND_IN_NOTICE, log)
        expected = {case: "Failed" for case in CASES}
        expected["emits_auto_pick_on_clean_startup"] = "Passed"
        self.assertEqual(outcomes, expected, log)

    def test_a_hook_that_is_not_there_fails_every_case(self):
        status, outcomes, log = run_cases({"BUILT_EXE_quiln": "/nonexistent/quiln"})
        self.assertNotEqual(status, 0, log)
        self.assertEqual(outcomes, {case: "Failed" for case in CASES}, log)


class ConfigureSetting(unittest.TestCase):
    """AUTO_PICK_QUILN, the hook the cases run when ctest's environment names none."""

    def test_a_relative_path_is_refused_at_configure_time(self):
        cmake = str(Path(CTEST).with_name("cmake" + Path(CTEST).suffix))
        source = str(Path(__file__).resolve().parents[2])
        with tempfile.TemporaryDirectory(prefix="relative_quiln_") as build:
            # Typed, so that CMake does not make it absolute itself.
            result = subprocess.run([cmake, "-S", source, "-B", build, "-G", "Ninja",
                                     "-DAUTO_PICK_QUILN:FILEPATH=hooks/quiln"],
                                    capture_output=True, text=True, timeout=300)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn("AUTO_PICK_QUILN is `hooks/quiln`, a relative path: give the absolute path",
                      " ".join(result.stderr.split()))


class DiscoveredCases(unittest.TestCase):
    def test_one_test_per_case_in_table_order(self):
        self.assertEqual(listed("-L", "auto_pick_integration",
                                env_changes={"BUILT_EXE_quiln": "/opt/quiln"}), CASES)
        # Without a hook of the user's own, the notice that the stand-in runs comes last.
        self.assertEqual(listed("-L", "auto_pick_integration"), CASES + [STAND_IN_NOTICE])

    def test_every_project_test_has_a_readable_name(self):
        for name in listed():
            with self.subTest(name):
                self.assertRegex(name, r"^[A-Za-z0-9_./:<>-]+$")
                self.assertNotIn("GetParam", name)

    def test_a_name_fragment_selects_one_case(self):
        self.assertEqual(listed("-R", "clean_startup"), ["emits_auto_pick_on_clean_startup"])


if __name__ == "__main__":
    CTEST, BUILD_DIR = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    if rest and not rest[0].startswith("-"):
        FAKE_HOOK = str(Path(rest.pop(0)).resolve())
    unittest.main(argv=[sys.argv[0], *rest])
