"""The suite's cases appear in CTest one test each, found by listing the built suite.

Usage: discovered_cases_test.py CTEST BUILD_DIR [unittest arguments]

Only lists tests (ctest -N), so it neither runs the suite again nor disturbs the logs of the
ctest run that started it.
"""

import re
import subprocess
import sys
import unittest

CTEST = None
BUILD_DIR = None

CASES = [
    "coexists_with_lumarch_reorientation_on_clear",
    "emits_auto_pick_on_clean_startup",
    "rejects_silently_when_handoff_child",
    "rejects_thessic_wrapper_agent_type",
]


def listed(*selection):
    result = subprocess.run([CTEST, "--test-dir", BUILD_DIR, "-N", *selection],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    return re.findall(r"^\s*Test\s+#\d+: (.+)$", result.stdout, re.MULTILINE)


class DiscoveredCases(unittest.TestCase):
    def test_one_test_per_case_in_table_order(self):
        self.assertEqual(listed("-L", "auto_pick_integration"), CASES)

    def test_a_name_fragment_selects_one_case(self):
        self.assertEqual(listed("-R", "clean_startup"), ["emits_auto_pick_on_clean_startup"])


if __name__ == "__main__":
    CTEST, BUILD_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
