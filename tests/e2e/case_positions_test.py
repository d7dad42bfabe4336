"""Every case descriptor names the true position of its case's name in the suite's source file,
as the JSON listing reports it.

Usage: case_positions_test.py SUITE [unittest options]
"""

import json
import re
import subprocess
import sys
import unittest

import e2e_support as support

SUITE = None


class CasePositions(unittest.TestCase):
    def listing(self):
        env = support.suite_env(support.Sandbox(self), {"TESTRUN_UNSTABLE": "1"})
        result = subprocess.run([SUITE, "-Z", "unstable-options", "--list", "--format", "json"],
                                env=env, capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        events = [json.loads(line) for line in result.stdout.decode().splitlines()]
        return [event for event in events if event.get("event") == "discovered"]

    def test_each_name_stands_where_its_descriptor_says(self):
        lines = support.source_lines()
        discovered = self.listing()
        self.assertEqual([event["name"] for event in discovered], support.CASES)
        for event in discovered:
            name = event["name"]
            with self.subTest(name):
                # A Windows build writes the path with its own separator.
                separator = "\\" if SUITE.lower().endswith(".exe") else "/"
                self.assertEqual(event["source_path"], support.SOURCE_PATH.replace("/", separator))
                line = lines[event["start_line"] - 1]
                start = event["start_col"] - 1
                self.assertEqual(line[start:event["end_col"] - 1], name)
                self.assertEqual(event["end_line"], event["start_line"])
                # The name is a whole word there: its definition, not a mention.
                self.assertRegex(line, r"^void %s\(\) \{$" % re.escape(name))

    def test_each_case_is_defined_once_on_its_recorded_line(self):
        # The recorded line is derived from the definition itself; a second definition of the
        # same name (or a mention in that shape) would make the record ambiguous.
        lines = support.source_lines()
        for event in self.listing():
            name = event["name"]
            with self.subTest(name):
                definitions = [number for number, line in enumerate(lines, start=1)
                               if re.match(r"^void %s\(\) \{$" % re.escape(name), line)]
                self.assertEqual(definitions, [event["start_line"]])


if __name__ == "__main__":
    SUITE = sys.argv.pop(1)
    unittest.main()
