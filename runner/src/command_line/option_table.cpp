/*
 * Holds the runner's options as one constant table that the tokenizer, parse_command_line and the
 * help text read. Adding a row makes an option recognized and, unless hidden, listed; it takes
 * effect only when parse_command_line also looks up its key. The two helpers mark rows or values
 * as unstable while the table is built at compile time.
 */
#include "command_line/option_table.hpp"

#include <array>

namespace runner::detail {
namespace {

using enum OptionKind;

// An option accepted only with unstable options enabled.
constexpr OptionSpec unstable(OptionSpec spec) {
  // spec is a copy, changed and returned. As a wrapper, the mark needs no positional values for
  // the fields that stand before it.
  spec.unstable = true;
  return spec;
}

// An option some of whose values are accepted only with unstable options enabled.
constexpr OptionSpec with_unstable_values(OptionSpec spec, std::string_view values) {
  // The names must equal the accepted values letter for letter. parse_command_line looks these up
  // only for format, so values marked on another option need a check of their own there.
  spec.unstable_values = values;
  return spec;
}

// Values are positional, in the order of the OptionSpec fields; the true in the last row is
// hidden. Keys must be unique, as find_option stops at the first match and values are collected by
// key. nocapture has its own key, so parse_command_line asks for both spellings. In the
// descriptions a newline starts a new row of the help, while the spaces after it are dropped.
constexpr std::array kOptions{
    OptionSpec{"include-ignored", "", flag, "", "Run ignored and not ignored tests"},
    OptionSpec{"ignored", "", flag, "", "Run only ignored tests"},
    unstable(
        OptionSpec{"force-run-in-process", "", flag, "",
                   "Run tests inside the runner's process even in builds that end the process on a "
                   "failure"}),
    unstable(
        OptionSpec{"exclude-should-panic", "", flag, "", "Excludes tests marked as should_panic"}),
    OptionSpec{"test", "", flag, "", "Run tests and not benchmarks"},
    OptionSpec{"bench", "", flag, "", "Run benchmarks instead of tests"},
    OptionSpec{"list", "", flag, "", "List all tests and benchmarks"},
    unstable(
        OptionSpec{"fail-fast", "", flag, "", "Don't start new tests after the first failure"}),
    OptionSpec{"help", "h", flag, "", "Display this message"},
    OptionSpec{"logfile", "", value, "PATH", "Write logs to the specified file (deprecated)"},
    OptionSpec{"no-capture", "", flag, "",
               "don't capture stdout/stderr of each task, allow printing directly"},
    OptionSpec{"test-threads", "", value, "n_threads",
               "Number of threads used for running tests in parallel"},
    OptionSpec{"skip", "", repeatable, "FILTER",
               "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    OptionSpec{"quiet", "q", flag, "",
               "Display one character per test instead of one line. Alias to --format=terse"},
    OptionSpec{"exact", "", flag, "", "Exactly match filters rather than by substring"},
    OptionSpec{"color", "", value, "auto|always|never",
               "Configure coloring of output:\n"
               "            auto   = colorize if stdout is a tty and tests are run on serially "
               "(default);\n"
               "            always = always colorize output;\n"
               "            never  = never colorize output;"},
    with_unstable_values(OptionSpec{"format", "", value, "pretty|terse|json|junit",
                                    "Configure formatting of output:\n"
                                    "            pretty = Print verbose output;\n"
                                    "            terse  = Display one character per test;\n"
                                    "            json   = Output a json document;\n"
                                    "            junit  = Output a JUnit document"},
                         "json|junit"),
    OptionSpec{"show-output", "", flag, "", "Show captured stdout of successful tests"},
    OptionSpec{"", "Z", value, "unstable-options",
               "Enable the options reserved for unstable use (TESTRUN_UNSTABLE must be set)\n"
               "unstable-options = allow experimental features"},
    unstable(OptionSpec{"report-time", "", flag, "",
                        "Show the execution time of each test, colored by the thresholds in "
                        "TESTRUN_TIME_UNIT, TESTRUN_TIME_INTEGRATION and TESTRUN_TIME_DOC "
                        "(warn,critical in milliseconds). Not available for --format=terse"}),
    unstable(OptionSpec{
        "ensure-time", "", flag, "",
        "Treat reaching a test's critical time as a failure; the thresholds come from the "
        "same settings as --report-time"}),
    unstable(OptionSpec{"shuffle", "", flag, "", "Run tests in random order"}),
    unstable(OptionSpec{"shuffle-seed", "", value, "SEED",
                        "Run tests in random order; seed the random number generator with SEED"}),
    OptionSpec{"nocapture", "", flag, "", "Deprecated, use `--no-capture`", true},
};

}  // namespace

// The array has static storage and its names are string literals, so the span and the keys taken
// from it, such as those in TokenizedArguments, stay valid until the process ends.
std::span<const OptionSpec> option_table() { return kOptions; }

}  // namespace runner::detail
