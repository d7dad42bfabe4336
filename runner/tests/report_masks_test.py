"""The masks of the golden comparisons hide the figure they name, in the shape and context they
name, and nothing else: a golden must still pin every other byte.

Usage: report_masks_test.py [unittest options]
"""

import unittest

import report_masks as m


class Masks(unittest.TestCase):
    def test_each_mask_hides_only_its_figure_in_its_shape(self):
        suite_location = m.location("tests/auto_pick_integration.cpp")
        table = [
            (m.FINISHED_IN, "; finished in 12.05s\n", "; finished in <time>s\n"),
            (m.FINISHED_IN, "finished in 0.1s finished in 0.123s finished in 1.00", None),
            (m.REPORTED_TIME, "ok \x1b[31m <0.276s>\x1b[0m", "ok \x1b[31m <<time>s>\x1b[0m"),
            (m.REPORTED_TIME, "<0.27s> <0.2761s> <0.276>", None),
            (m.EXEC_TIME, '"passed": 4, "exec_time": 0.001234 }', '"passed": 4, "exec_time": <time> }'),
            (m.EXEC_TIME, '"exec_time": "0.1"', None),
            (m.JUNIT_TIME, '<testcase time="0.012"/>', '<testcase time="<time>"/>'),
            (m.JUNIT_TIME, '<testcase time="0"/> time=0.5', None),
            (m.THREAD_ID, "\nthread 'a::b' (40213) panicked at x.cpp:1:2:\n",
             "\nthread 'a::b' (<tid>) panicked at x.cpp:1:2:\n"),
            (m.THREAD_ID, "(40213) panicked at x; thread 'a' (4x) panicked at; thread 'a' (7) panicked", None),
            (m.CONSOLE_COLUMN, "panicked at runner/tests/fixture_suite.cpp:26:15:\nboom",
             "panicked at runner/tests/fixture_suite.cpp:26:<col>:\nboom"),
            (m.CONSOLE_COLUMN, "panicked at a.cpp:26:15: boom\npanicked at a.cpp:26:15:\\n\nat a.cpp:2:3:\n",
             None),
            (m.MACHINE_COLUMN, '"panicked at f.cpp:23:9:\\nboom" <![CDATA[panicked at f.cpp:23:9:]]>',
             '"panicked at f.cpp:23:<col>:\\nboom" <![CDATA[panicked at f.cpp:23:<col>:]]>'),
            (m.MACHINE_COLUMN, "panicked at f.cpp:23:9:\npanicked at f.cpp:23:9: x", None),
            (suite_location, "at tests/auto_pick_integration.cpp:61:5:\n at tests\\auto_pick_integration.cpp:7:1:",
             "at tests/auto_pick_integration.cpp:<line>:<col>:\n at tests\\auto_pick_integration.cpp:<line>:<col>:"),
            (suite_location, "tests/auto_pick_integration.cpp:61: testsXauto_pick_integration.cpp:1:2: "
                             "other.cpp:1:2:", None),
            (m.LISTED_LINES, '"start_line": 61, "start_col": 6, "end_line": 61,',
             '"start_line": <line>, "start_col": 6, "end_line": <line>,'),
            (m.BYTES_NOT_SHOWN, "[3145728 bytes not shown", "[<n> bytes not shown"),
            (m.BYTES_READ, "after reading 4096 bytes; 4096 bytes", "after reading <n> bytes; 4096 bytes"),
            (m.SANDBOX_NAME, '"/tmp/.tmpAb3xY9": ', '"/tmp/.tmp<name>": '),
            (m.SANDBOX_NAME, "/tmp/.tmpAb3x-9 .tmp", None),
            (m.FILLER, "yy\nyyyyyyy\n", "yy\n<y>\n"),
        ]
        for mask, text, expected in table:
            with self.subTest(pattern=mask.pattern.pattern, text=text):
                self.assertEqual(mask(text), text if expected is None else expected)

    def test_masks_apply_in_the_order_given(self):
        # A whole location first, so the column mask finds nothing left to hide.
        report = "thread 'c' (77) panicked at tests/auto_pick_integration.cpp:61:5:\nboom\nfinished in 0.03s"
        self.assertEqual(m.masked(report, [m.location("tests/auto_pick_integration.cpp"), m.CONSOLE_COLUMN,
                                           m.THREAD_ID, m.FINISHED_IN]),
                         "thread 'c' (<tid>) panicked at tests/auto_pick_integration.cpp:<line>:<col>:\nboom\n"
                         "finished in <time>s")
        self.assertEqual(m.masked(report, []), report)


if __name__ == "__main__":
    unittest.main()
