"""End-to-end tests of the runner's console reports, run against the fixture suites.

Usage: console_e2e.py FIXTURE_SUITE FIXTURE_MANY
Whole outputs are compared with golden files in golden/, after masking timing figures, thread ids
and columns (report_masks.py). Set UPDATE_GOLDEN=1 to rewrite the golden files from the current
outputs.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from xml.etree import ElementTree

import report_masks

GOLDEN = Path(__file__).resolve().parent / "golden"
SUITE = ""
MANY = ""

MASKS = [report_masks.FINISHED_IN, report_masks.REPORTED_TIME, report_masks.THREAD_ID,
         report_masks.CONSOLE_COLUMN]


def mask(text):
    return report_masks.masked(text, MASKS)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TESTRUN_", "FIXTURE_", "TEST_TOTAL_SHARDS", "TEST_SHARD_", "XML_OUTPUT_FILE"))}
    env.update(extra)
    return env


def run(exe, *args, env=None, stdout=subprocess.PIPE):
    return subprocess.run([exe, *args], stdout=stdout, stderr=subprocess.PIPE,
                          env=env if env is not None else clean_env(), timeout=120)


class ConsoleTest(unittest.TestCase):
    maxDiff = None

    def assert_golden(self, name, actual):
        path = GOLDEN / name
        actual = mask(actual)
        if os.environ.get("UPDATE_GOLDEN") == "1":
            path.write_text(actual, encoding="utf-8", newline="")
        self.assertEqual(path.read_text(encoding="utf-8"), actual, f"golden file {name}")

    def assert_run(self, golden, args, status=0, exe=None, env=None):
        result = run(exe or SUITE, *args, env=env)
        self.assertEqual(b"", result.stderr)
        self.assert_golden(golden, result.stdout.decode("utf-8"))
        self.assertEqual(status, result.returncode)
        return result


class RunReports(ConsoleTest):
    def test_passing_run(self):
        self.assert_run("console_passing.txt", ["--test-threads=1", "--exact", "passes",
                                                "prints_and_passes", "ignored_plain", "ignored_with_reason"])

    def test_worker_count_setting_takes_a_leading_plus(self):
        self.assert_run("console_passing.txt", ["--exact", "passes", "prints_and_passes", "ignored_plain",
                                                "ignored_with_reason"], env=clean_env(TESTRUN_THREADS="+1"))

    def test_passing_run_with_several_workers_reports_every_case(self):
        result = run(SUITE, "--exact", "passes", "prints_and_passes", "ignored_plain",
                     "ignored_with_reason", env=clean_env(TESTRUN_THREADS="3"))
        self.assertEqual(0, result.returncode)
        lines = mask(result.stdout.decode()).split("\n")
        # Completion order varies; the lines themselves do not.
        self.assertEqual(["", "running 4 tests"], lines[:2])
        self.assertEqual(sorted(lines[2:6]), [
            "test ignored_plain ... ignored",
            "test ignored_with_reason ... ignored, needs a network",
            "test passes ... ok",
            "test prints_and_passes ... ok",
        ])
        self.assertEqual(["", "test result: ok. 2 passed; 0 failed; 2 ignored; 0 measured; "
                          "15 filtered out; finished in <time>s", "", ""], lines[6:])

    def test_two_failures_in_shuffled_order(self):
        # Seed 4 runs fails_second before fails_first: outputs in failing order, names sorted,
        # and the backtrace note after the first report only.
        self.assert_run("console_two_failures.txt",
                        ["-Z", "unstable-options", "--shuffle-seed", "4", "--test-threads=1", "--exact",
                         "fails_first", "fails_second", "passes"],
                        status=101, env=clean_env(TESTRUN_UNSTABLE="1"))

    def test_every_should_panic_form(self):
        self.assert_run("console_should_panic.txt",
                        ["--test-threads=1", "should_panic"], status=101)

    def test_show_output(self):
        self.assert_run("console_show_output.txt",
                        ["--test-threads=1", "--show-output", "--exact", "passes", "prints_and_passes"])

    def test_ignored_runs_only_ignored_cases(self):
        self.assert_run("console_ignored.txt", ["--test-threads=1", "--ignored"])

    def test_include_ignored_runs_both(self):
        self.assert_run("console_include_ignored.txt",
                        ["--test-threads=1", "--include-ignored", "--exact", "ignored_with_reason", "passes"])

    def test_bench_reports_tests_ignored_without_running_them(self):
        self.assert_run("console_bench.txt", ["--test-threads=1", "--bench", "--exact", "fails_first", "passes"])

    def test_exact_and_substring_filters(self):
        self.assert_run("console_exact.txt", ["--test-threads=1", "--exact", "passes", "should_panic"])

    def test_repeated_skip(self):
        self.assert_run("console_skip.txt",
                        ["--test-threads=1", "--skip", "should_panic", "--skip", "fails", "--skip", "spams",
                         "--skip=ignored", "--skip", "long", "--skip", "slow", "--skip", "terminates",
                         "--skip", "waits"])

    def test_filter_matching_nothing(self):
        self.assert_run("console_no_match.txt", ["no_case_is_named_like_this"])

    def test_fail_fast_stops_after_first_failure(self):
        self.assert_run("console_fail_fast.txt",
                        ["-Z", "unstable-options", "--fail-fast", "--test-threads=1", "--exact",
                         "fails_first", "passes"],
                        status=101, env=clean_env(TESTRUN_UNSTABLE="1"))

    def test_ensure_time_turns_a_slow_case_into_a_failure(self):
        self.assert_run("console_ensure_time.txt",
                        ["-Z", "unstable-options", "--ensure-time", "--test-threads=1", "--exact",
                         "passes", "slow_unit"],
                        status=101, env=clean_env(TESTRUN_UNSTABLE="1"))

    def test_terse_rows_over_87_cases(self):
        self.assert_run("console_terse_many.txt", ["-q", "--test-threads=1"], status=101, exe=MANY)

    def test_terse_single_ignored_case_names_its_reason(self):
        self.assert_run("console_terse_ignored.txt", ["-q", "--exact", "ignored_with_reason"])

    def test_forced_colour(self):
        self.assert_run("console_color.txt",
                        ["--color", "always", "--test-threads=1", "--exact", "passes", "fails_second",
                         "ignored_plain"], status=101)

    def test_forced_colour_paints_the_time_figure_with_its_blank(self):
        # Limits of zero make every time critical, so the figure is always red.
        self.assert_run("console_color_report_time.txt",
                        ["-Z", "unstable-options", "--report-time", "--color", "always", "--test-threads=1",
                         "--exact", "passes"],
                        env=clean_env(TESTRUN_UNSTABLE="1", TESTRUN_TIME_INTEGRATION="0,0"))


def run_on_terminal(args, env):
    """The run's standard output as a terminal shows it (a pseudo-terminal in raw mode, so that
    line ends stay as written); standard error is piped."""
    import pty
    import tty
    master, slave = pty.openpty()
    try:
        tty.setraw(slave)
        process = subprocess.Popen([SUITE, *args], stdout=slave, stderr=subprocess.PIPE, env=env)
        os.close(slave)
        slave = -1
        chunks = []
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's other end is closed
                break
            if not chunk:
                break
            chunks.append(chunk)
        stderr = process.stderr.read()
        process.stderr.close()
        process.wait(timeout=120)
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)
    return process.returncode, b"".join(chunks), stderr


@unittest.skipUnless(sys.platform.startswith("linux"), "pseudo-terminals as Linux has them")
class ColourOnATerminal(ConsoleTest):
    """`--color auto` paints a terminal unless NO_COLOR is set and not empty; `always` wins."""

    ARGS = ["--test-threads=1", "--exact", "passes", "fails_second", "ignored_plain"]

    def test_colour_follows_the_terminal_and_no_color(self):
        plain = mask(run(SUITE, *self.ARGS).stdout.decode("utf-8"))
        colour = (GOLDEN / "console_color.txt").read_text(encoding="utf-8")
        self.assertNotEqual(plain, colour)
        for label, args, settings, expected in [
            ("a terminal", self.ARGS, {}, colour),
            ("NO_COLOR empty", self.ARGS, {"NO_COLOR": ""}, colour),
            ("NO_COLOR set", self.ARGS, {"NO_COLOR": "1"}, plain),
            ("NO_COLOR set, --color always", ["--color", "always", *self.ARGS], {"NO_COLOR": "1"}, colour),
            ("NO_COLOR set, --color never", ["--color", "never", *self.ARGS], {}, plain),
        ]:
            with self.subTest(label):
                env = clean_env(**settings)
                if "NO_COLOR" not in settings:
                    env.pop("NO_COLOR", None)
                status, stdout, stderr = run_on_terminal(args, env)
                self.assertEqual((101, b""), (status, stderr))
                self.assertEqual(expected, mask(stdout.decode("utf-8")))


class Listing(ConsoleTest):
    def test_pretty(self):
        self.assert_run("console_list_pretty.txt", ["--list", "should_panic"])

    def test_terse(self):
        self.assert_run("console_list_terse.txt", ["--list", "-q", "should_panic"])

    def test_nothing_listed(self):
        self.assert_run("console_list_empty.txt", ["--list", "no_case_is_named_like_this"])


class LogFile(ConsoleTest):
    def test_run_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            log = Path(folder) / "run.log"
            self.assert_run("console_logfile_stdout.txt",
                            ["--test-threads=1", "--logfile", str(log), "--exact", "passes", "fails_first",
                             "ignored_plain", "ignored_with_reason", "should_panic_any_fails"], status=101)
            self.assert_golden("console_logfile_run.log", log.read_text())

    def test_timed_run_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            log = Path(folder) / "run.log"
            run(SUITE, "-Z", "unstable-options", "--report-time", "--test-threads=1", "--logfile", str(log),
                "--exact", "passes", env=clean_env(TESTRUN_UNSTABLE="1"))
            self.assertEqual("ok passes <<time>s>\n", mask(log.read_text()))

    def test_listing_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            log = Path(folder) / "list.log"
            result = run(SUITE, "--list", "--logfile", str(log), "--exact", "passes", "slow_unit")
            self.assertEqual(0, result.returncode)
            self.assertEqual("test passes\ntest slow_unit\n", log.read_text())

    def test_uncreatable_log_ends_the_run_before_any_case(self):
        result = run(SUITE, "--logfile", "/nonexistent-folder/run.log", "--exact", "passes")
        self.assertEqual(101, result.returncode)
        self.assertEqual(b"warning: `--logfile` is deprecated", result.stdout)
        self.assertEqual(b"error: io error when listing tests: Os { code: 2, kind: NotFound, "
                         b"message: \"No such file or directory\" }\n", result.stderr)


class Shuffle(ConsoleTest):
    def test_same_seed_same_order(self):
        env = clean_env(TESTRUN_UNSTABLE="1")
        args = ["-Z", "unstable-options", "--shuffle-seed", "12345", "--test-threads=1"]
        first = mask(run(MANY, *args, env=env).stdout.decode())
        second = mask(run(MANY, *args, env=env).stdout.decode())
        self.assertEqual(first, second)
        self.assertIn("running 100 tests (shuffle seed: 12345)\n", first)
        order = re.findall(r"^test (case_\d+) \.\.\.", first, re.M)
        self.assertEqual(sorted(order), [f"case_{i:03d}" for i in range(100)])
        self.assertNotEqual(sorted(order), order)

    def test_seed_from_the_environment(self):
        env = clean_env(TESTRUN_UNSTABLE="1", TESTRUN_SHUFFLE_SEED="12345")
        from_env = run(MANY, "-Z", "unstable-options", "--list", env=env).stdout
        from_option = run(MANY, "-Z", "unstable-options", "--list", "--shuffle-seed", "12345", env=env).stdout
        self.assertEqual(from_option, from_env)


class CiEngine(ConsoleTest):
    """Sharding and the result file, as distributed test engines and CI matrices drive them."""

    def run_shard(self, folder, index, total=2, *args):
        status = Path(folder) / f"status{index}"
        xml = Path(folder) / f"shard{index}.xml"
        result = run(MANY, "--test-threads=1", *args,
                     env=clean_env(TEST_TOTAL_SHARDS=str(total), TEST_SHARD_INDEX=str(index),
                                   TEST_SHARD_STATUS_FILE=str(status), XML_OUTPUT_FILE=str(xml)))
        self.assertTrue(status.is_file(), "the status file is touched")
        return result, xml

    def test_two_shards_run_every_case_exactly_once(self):
        ran = []
        with tempfile.TemporaryDirectory() as folder:
            for index in (0, 1):
                result, xml = self.run_shard(folder, index)
                self.assertEqual(b"", result.stderr)
                report = result.stdout.decode()
                names = re.findall(r"^test (case_\d+) \.\.\. ", report, re.M)
                self.assertIn("running 50 tests\n", report)
                self.assertIn("; 50 filtered out;", report)
                # Positions 0, 2, 4, ... for the first shard; case_095 fails in the second.
                self.assertEqual(names, [f"case_{i:03d}" for i in range(index, 100, 2)])
                self.assertEqual(result.returncode, 101 if index else 0)
                suite = ElementTree.parse(xml).getroot().find("testsuite")
                self.assertEqual(suite.get("tests"), "50")
                self.assertEqual(suite.get("failures"), "1" if index else "0")
                # An ignored case has no element of its own in the document.
                self.assertEqual([case.get("name") for case in suite.iter("testcase")],
                                 [name for name in names if name != "case_050"])
                ran += names
        self.assertEqual(sorted(ran), [f"case_{i:03d}" for i in range(100)])

    def test_shards_split_the_filtered_list(self):
        with tempfile.TemporaryDirectory() as folder:
            result, _ = self.run_shard(folder, 2, 3, "case_01")
        self.assertEqual(0, result.returncode, result.stdout)
        report = mask(result.stdout.decode())
        self.assertIn("\nrunning 3 tests\ntest case_012 ... ok\ntest case_015 ... ok\ntest case_018 ... ok\n",
                      report)
        self.assertIn("3 passed; 0 failed; 0 ignored; 0 measured; 97 filtered out;", report)

    def test_result_file_leaves_the_console_report_unchanged(self):
        args = ["--test-threads=1", "--exact", "passes", "fails_first", "ignored_with_reason"]
        with tempfile.TemporaryDirectory() as folder:
            xml = Path(folder) / "result.xml"
            plain = run(SUITE, *args)
            with_file = run(SUITE, *args, env=clean_env(XML_OUTPUT_FILE=str(xml)))
            document = xml.read_text(encoding="utf-8")
        self.assertEqual(b"", with_file.stderr)
        self.assertEqual(101, with_file.returncode)
        self.assertEqual(mask(plain.stdout.decode()), mask(with_file.stdout.decode()))
        self.assertTrue(document.startswith('<?xml version="1.0" encoding="UTF-8"?><testsuites>'))
        suite = ElementTree.fromstring(document).find("testsuite")
        self.assertEqual((suite.get("tests"), suite.get("failures"), suite.get("skipped")), ("3", "1", "1"))
        self.assertEqual([case.get("name") for case in suite.iter("testcase")], ["fails_first", "passes"])
        # Unlike the report on standard output, the copy carries each case's measured time and a
        # message on each failure: the failure's first line.
        for case in suite.iter("testcase"):
            self.assertRegex(case.get("time"), r"^[0-9]+(\.[0-9]+)?$")
            self.assertNotEqual(case.get("time"), "0", case.get("name"))
        failure = suite.find("testcase[@name='fails_first']/failure")
        self.assertEqual((failure.get("message"), failure.get("type")), ("expected 1 to equal 2", "assert"))

    def test_bad_settings_end_the_process_before_the_run(self):
        table = [
            ({"TEST_TOTAL_SHARDS": "2", "TEST_SHARD_INDEX": "2"},
             "TEST_SHARD_INDEX is `2`, should be less than TEST_TOTAL_SHARDS (`2`)"),
            ({"TEST_TOTAL_SHARDS": "0", "TEST_SHARD_INDEX": "0"},
             "TEST_TOTAL_SHARDS is `0`, should be a positive integer"),
            ({"TEST_TOTAL_SHARDS": "2", "TEST_SHARD_INDEX": "one"},
             "TEST_SHARD_INDEX is `one`, should be a number"),
            ({"TEST_SHARD_INDEX": "0"}, "TEST_SHARD_INDEX is set, but TEST_TOTAL_SHARDS is not"),
            ({"TEST_TOTAL_SHARDS": "2"}, "TEST_TOTAL_SHARDS is set, but TEST_SHARD_INDEX is not"),
        ]
        for settings, message in table:
            with self.subTest(settings):
                result = run(SUITE, "--exact", "passes", env=clean_env(**settings))
                self.assertEqual((101, b"", message.encode() + b"\n"),
                                 (result.returncode, result.stdout, result.stderr))

    def test_unwritable_files_fail_the_run(self):
        missing = "/nonexistent-folder/file"
        status = run(SUITE, "--exact", "passes", env=clean_env(TEST_SHARD_STATUS_FILE=missing))
        self.assertEqual((101, b""), (status.returncode, status.stdout))
        self.assertEqual(b"error: cannot create TEST_SHARD_STATUS_FILE `/nonexistent-folder/file`: Os { code: 2, "
                         b"kind: NotFound, message: \"No such file or directory\" }\n", status.stderr)
        xml = run(SUITE, "--exact", "passes", env=clean_env(XML_OUTPUT_FILE=missing))
        self.assertEqual((101, b""), (xml.returncode, xml.stdout))
        self.assertEqual(b"error: cannot create XML_OUTPUT_FILE `/nonexistent-folder/file`: Os { code: 2, "
                         b"kind: NotFound, message: \"No such file or directory\" }\n", xml.stderr)
        # A folder in the file's place: refused before the run is announced, the reason named.
        with tempfile.TemporaryDirectory() as folder:
            taken = run(SUITE, "--exact", "passes", env=clean_env(XML_OUTPUT_FILE=folder))
        self.assertEqual((101, b""), (taken.returncode, taken.stdout))
        self.assertEqual(f"error: cannot create XML_OUTPUT_FILE `{folder}`: Os {{ code: 21, kind: IsADirectory, "
                         f"message: \"Is a directory\" }}\n", taken.stderr.decode())


class Execution(ConsoleTest):
    def test_one_worker_shows_the_line_before_the_case_ends(self):
        with tempfile.TemporaryDirectory() as folder:
            flag = Path(folder) / "go"
            process = subprocess.Popen([SUITE, "--test-threads=1", "--exact", "waits_for_file", "passes"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       env=clean_env(FIXTURE_WAIT_FILE=str(flag)))
            try:
                seen = b""
                expected = b"\nrunning 2 tests\ntest passes ... ok\ntest waits_for_file ... "
                while len(seen) < len(expected):
                    chunk = os.read(process.stdout.fileno(), len(expected) - len(seen))
                    if not chunk:
                        break
                    seen += chunk
                self.assertEqual(expected, seen)
                self.assertIsNone(process.poll())
                flag.touch()
                rest, err = process.communicate(timeout=60)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.communicate()
        self.assertEqual(b"", err)
        self.assertEqual(0, process.returncode)
        self.assertEqual("ok\n\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; "
                         "17 filtered out; finished in <time>s\n\n", mask(rest.decode()))

    def test_concurrent_cases_keep_their_outputs_apart(self):
        result = run(SUITE, "--show-output", "--test-threads=2", "--exact", "spams_a", "spams_b")
        self.assertEqual(0, result.returncode)
        text = result.stdout.decode()
        for tag in ("spams_a", "spams_b"):
            expected = "".join(f"{tag} line {i}\n" for i in range(5000))
            self.assertIn(f"---- {tag} stdout ----\n{expected}\n", text)

    def test_no_capture_writes_case_output_straight_through(self):
        result = run(SUITE, "--no-capture", "--test-threads=1", "--exact", "prints_and_passes", "fails_second")
        self.assertEqual(101, result.returncode)
        out = mask(result.stdout.decode())
        self.assertTrue(out.startswith(
            "\nrunning 2 tests\ntest fails_second ... fails_second writes before it throws\nFAILED\n"
            "test prints_and_passes ... hello from prints_and_passes\nok\n\nfailures:\n\nfailures:\n"
            "    fails_second\n"), out)
        self.assertEqual("\nthread 'fails_second' (<tid>) panicked at runner/tests/fixture_suite.cpp:26:<col>:\n"
                         "a plain runtime error\nnote: set TESTRUN_BACKTRACE=1 to print a backtrace of the failure\n"
                         "and from its stderr\n", mask(result.stderr.decode()))

    def test_capture_switch_from_the_environment(self):
        result = run(SUITE, "--test-threads=1", "--exact", "prints_and_passes",
                     env=clean_env(TESTRUN_NOCAPTURE="1"))
        self.assertIn("test prints_and_passes ... hello from prints_and_passes\nok\n", result.stdout.decode())

    def test_backtrace_replaces_the_note_when_switched_on(self):
        result = run(SUITE, "--test-threads=1", "--exact", "fails_first", "fails_second",
                     env=clean_env(TESTRUN_BACKTRACE="1"))
        out = result.stdout.decode()
        self.assertNotIn("note: set TESTRUN_BACKTRACE", out)
        self.assertEqual(1, out.count("stack backtrace:\n"))

    def test_closed_stdout_is_an_io_error(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = run(SUITE, "--exact", "passes", stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(101, result.returncode)
        self.assertEqual(b"error: io error when listing tests: Os { code: 32, kind: BrokenPipe, "
                         b"message: \"Broken pipe\" }\n", result.stderr)

    def test_uncatchable_failure_still_shows_captured_output(self):
        result = run(SUITE, "--test-threads=1", "--exact", "terminates")
        self.assertLess(result.returncode, 0)
        self.assertEqual("\nrunning 1 test\ntest terminates ... terminates wrote this first"
                         "\x1b]0;t\x07\n", result.stdout.decode())

    @unittest.skipUnless(sys.platform.startswith("linux"), "pseudo-terminals as Linux has them")
    def test_uncatchable_failure_on_a_terminal_shows_controls_not_sends_them(self):
        status, stdout, _ = run_on_terminal(["--test-threads=1", "--exact", "terminates"],
                                            clean_env())
        self.assertLess(status, 0)
        self.assertEqual("\nrunning 1 test\ntest terminates ... terminates wrote this first"
                         "\\u{1b}]0;t\\u{7}\n", stdout.decode())


class Refusals(ConsoleTest):
    CASES = [
        (["--colour"], {}, "error: Unrecognized option: 'colour'\n"),
        (["--test-threads", "0"], {}, "error: argument for --test-threads must not be 0\n"),
        (["--exact", "--exact"], {}, "error: Option 'exact' given more than once\n"),
        (["--color"], {}, "error: Argument to option 'color' missing\n"),
        (["--list=1"], {}, "error: Option 'list' does not take an argument\n"),
        (["--include-ignored", "--ignored"], {},
         "error: the options --include-ignored and --ignored are mutually exclusive\n"),
        ([], {"TESTRUN_THREADS": "zero"}, "TESTRUN_THREADS is `zero`, should be a positive integer\n"),
        ([], {"TESTRUN_THREADS": "0"}, "TESTRUN_THREADS is `0`, should be a positive integer\n"),
    ]

    def test_refusals(self):
        for args, env, stderr in self.CASES:
            with self.subTest(args=args, env=env):
                result = run(SUITE, *args, env=clean_env(**env))
                self.assertEqual(b"", result.stdout)
                self.assertEqual(stderr, result.stderr.decode())
                self.assertEqual(101, result.returncode)

    def test_help(self):
        result = run(SUITE, "--help", "--color", "sometimes")
        self.assertEqual(0, result.returncode)
        self.assertEqual(b"", result.stderr)
        self.assertTrue(result.stdout.decode().startswith(f"Usage: {SUITE} [OPTIONS] [FILTERS...]\n\nOptions:\n"))


if __name__ == "__main__":
    SUITE, MANY = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]])
