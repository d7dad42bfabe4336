/*
 * Runs parse_command_line against tables of arguments and settings and compares the outcome as
 * text. A row goes through parse(), which puts a program name in front and answers setting lookups
 * from the row's map, and then through describe(), which turns the result into one string.
 * Rejected rows compare the kind and wording of the message, accepted rows compare the full option
 * record and the log file warnings, and help rows compare the text with a golden file. Single
 * tests at the end cover what the tables can't express: which settings are looked up, and calls
 * with an empty or absent program path.
 */
#include "command_line/command_line.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace runner::detail {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;
using Args = std::vector<std::string>;

// The value is empty on purpose: the presence of the setting counts, not its content. Further
// tables use "0" and "1" for the same effect.
const Env kUnstable{{"TESTRUN_UNSTABLE", ""}};

// Takes the base by value, so the shared kUnstable stays as it is for other rows. On a duplicate
// name the value from `more` replaces the one in the base.
Env with(Env base, const Env& more) {
  for (const auto& [name, value] : more) base[name] = value;
  return base;
}

// A CTest name for a command line: its position, then its arguments and settings with every run
// of other characters than letters and digits folded into one underscore.
std::string name_of_command_line(std::size_t index, const Args& args, const Env& env) {
  // Starting with the index keeps names distinct within a table, even when two command lines fold
  // to the same letters or are cut at the same place. As an example, index 5 with `--color=always`
  // gives "5_color_always".
  std::string name = std::to_string(index);
  const auto add = [&name](std::string_view text) {
    // The separator is added without looking at the previous character, so folding works within
    // one argument. An argument made of punctuation still leaves its own underscore: `b`, `-`, `c`
    // becomes "_b__c".
    name += '_';
    for (const char c : text) {
      // The cast matters because isalnum is undefined for negative values other than EOF, and a
      // plain char may be negative for bytes such as the \xc3\xa9 used in a row below.
      if (std::isalnum(static_cast<unsigned char>(c))) {
        name += c;
      } else if (name.back() != '_') {
        name += '_';
      }
    }
  };
  for (const auto& arg : args) add(arg);
  // The equals sign turns into an underscore like other punctuation, so TESTRUN_TIME_UNIT with the
  // value "100" adds "_TESTRUN_TIME_UNIT_100". An empty value leaves a trailing underscore, which
  // is trimmed at the end.
  for (const auto& [setting, value] : env) add(std::string(setting).append("=").append(value));
  constexpr std::size_t kWidest = 72;
  // Cutting comes before trimming, since the cut itself can expose an underscore at the end. The
  // trimming loop can't empty the name, because its first character is a digit of the index.
  if (name.size() > kWidest) name.resize(kWidest);
  while (name.back() == '_') name.pop_back();
  return name;
}

// One generator serves both the rejected and the accepted tables, since it needs nothing from a
// row but its `args` and `env`.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return name_of_command_line(info.index, info.param.args, info.param.env);
  }
};

// The help table has bare argument lists as parameters, without the members CaseName reads, so it
// needs a generator of its own.
std::string args_name(const testing::TestParamInfo<Args>& info) {
  return name_of_command_line(info.index, info.param, {});
}

// Owns a copy of the arguments, so inserting the program name does not alter the row. That first
// element is needed because parse_command_line takes the program path from it; without it the
// first real argument would be used up as the path.
ParseResult parse(Args args, const Env& env) {
  args.insert(args.begin(), "auto_pick_integration");
  return parse_command_line(args, [&env](std::string_view name) -> std::optional<std::string> {
    // The map's transparent comparator (std::less<>) lets a string_view be looked up directly. A
    // missing name gives nullopt and an empty value gives an empty string, a difference several
    // rows depend on.
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
}

// The prefix keeps a bad argument apart from a bad setting even if the wording were equal. A row
// that expects a rejection but parses successfully fails with the plain word "options" or "help"
// as the actual value.
std::string describe(const ParseResult& result) {
  if (auto* refusal = std::get_if<Refusal>(&result)) return "refusal: " + refusal->message;
  if (auto* problem = std::get_if<SettingProblem>(&result))
    return "environment: " + problem->message;
  if (std::holds_alternative<HelpRequested>(result)) return "help";
  return "options";
}

// Every field, so that a table row checks the whole record and not only what it changed.
std::string describe(const RunOptions& o) {
  // The tables see a field only through this text, so a field added to RunOptions has to be
  // printed here too, or a wrong value in it would go unnoticed. Flags print as 0 or 1 and
  // enumerations as their numeric value.
  std::ostringstream out;
  auto list = [&](const std::vector<std::string>& items) {
    out << '[';
    // The quotes keep item boundaries visible: one filter `a b` prints differently from the two
    // filters `a` and `b`, and an empty item still shows.
    for (const auto& item : items) out << '"' << item << "\" ";
    out << ']';
  };
  auto threshold = [&](const TimeThreshold& t) {
    out << t.warn.count() << ',' << t.critical.count() << ' ';
  };
  out << "list=" << o.list << " filters=";
  list(o.filters);
  out << " exact=" << o.exact << " skip=";
  list(o.skip);
  out << " ignored_mode=" << static_cast<int>(o.ignored_mode) << " run_tests=" << o.run_tests
      << " bench=" << o.bench << " exclude_should_panic=" << o.exclude_should_panic
      << " fail_fast=" << o.fail_fast << " no_capture=" << o.no_capture
      << " show_output=" << o.show_output << " color=" << static_cast<int>(o.color)
      << " format=" << static_cast<int>(o.format)
      << " test_threads=" << (o.test_threads ? std::to_string(*o.test_threads) : "-")
      << " logfile=" << o.logfile.value_or("-") << " shuffle=" << o.shuffle
      << " shuffle_seed=" << (o.shuffle_seed ? std::to_string(*o.shuffle_seed) : "-")
      << " time_limits=";
  // Absent limits print as a dash, while limits that are present print their thresholds even when
  // these are the defaults. This separates "no timing asked for" from "timing with default
  // limits".
  if (o.time_limits) {
    out << "error_on_excess:" << o.time_limits->error_on_excess << ' ';
    threshold(o.time_limits->unit);
    threshold(o.time_limits->integration);
    threshold(o.time_limits->documentation);
  } else {
    out << '-';
  }
  return out.str();
}

// ---- Refusals and environment problems -------------------------------------------------------

struct RejectCase {
  // Written without the program name, which parse() adds.
  Args args;
  // The settings the parser can see through its lookup; a name left out of the map counts as
  // unset.
  Env env;
  std::string expected;  // "refusal: ..." or "environment: ..."
};

// GoogleTest uses this to print the parameter of a failing row. The brackets make empty and blank
// arguments visible: `--test-threads` followed by ` 1` prints as "[--test-threads] [ 1] ".
std::ostream& operator<<(std::ostream& out, const RejectCase& c) {
  for (const auto& arg : c.args) out << '[' << arg << "] ";
  for (const auto& [name, value] : c.env) out << name << '=' << value << ' ';
  return out;
}

class Rejected : public testing::TestWithParam<RejectCase> {};

// One comparison covers both the kind of rejection and its exact wording, because describe() puts
// the kind in front of the message.
TEST_P(Rejected, WithExactMessage) {
  EXPECT_EQ(describe(parse(GetParam().args, GetParam().env)), GetParam().expected);
}

// Expected whenever `-Z` is given while TESTRUN_UNSTABLE is unset, whatever value follows the
// option. The rows below expect it for a valid value and for a bogus one alike.
const std::string kGateZ =
    "refusal: the option `Z` is only accepted on an unstable-enabled build "
    "(set TESTRUN_UNSTABLE to enable it)";

// `what` is the noun in the message ("flag", "option" or "format") and `name` goes in without
// dashes. So "format" and "json" start the message with: the format "json" is only accepted.
std::string unstable_only(const std::string& what, const std::string& name) {
  return "refusal: the " + what + " \"" + name +
         "\" is only accepted with unstable options enabled "
         "(-Z unstable-options, with TESTRUN_UNSTABLE set)";
}

// For a value without a comma, such as "100" or an empty one; the message repeats the whole value.
std::string duration_pair(const std::string& name, const std::string& value) {
  return "environment: Duration variable " + name +
         " expected to have 2 numbers separated by comma, but got " + value;
}

// For a value that has its comma but a bad number on one side. The message repeats just that side,
// so "10,b" is reported as "b".
std::string duration_part(const std::string& name, const std::string& part) {
  return "environment: Duration value in variable " + name +
         " is expected to be a number, but got " + part;
}

// Applies when the warn time is strictly greater, as in "1001,1000". Equal times are accepted,
// which the "+30,30" row further down checks.
const std::string kWarnAboveCritical =
    "environment: Test execution warn time should be less or equal to the critical time";

// The time settings are not read without a timing flag, and that flag needs the unstable options,
// so the rows about time settings start from these three arguments.
const Args kReportTime{"-Z", "unstable-options", "--report-time"};

// Long names must match in full, so `--exa` is not taken for `--exact`. Messages use the spelling
// that was met: `-qq` names 'q', while `-q --quiet` names 'quiet'. In a cluster such as `-qx` the
// known letter is passed over and the unknown one named, and a two-byte UTF-8 character is
// reported whole, not as its first byte. `--help=` counts as having an argument although nothing
// follows the equals sign.
INSTANTIATE_TEST_SUITE_P(
    Tokenizing, Rejected,
    testing::Values(
        RejectCase{{"--colour"}, {}, "refusal: Unrecognized option: 'colour'"},
        RejectCase{{"--colour=always"}, {}, "refusal: Unrecognized option: 'colour'"},
        RejectCase{{"--exa"}, {}, "refusal: Unrecognized option: 'exa'"},
        RejectCase{{"--="}, {}, "refusal: Unrecognized option: ''"},
        RejectCase{{"-x"}, {}, "refusal: Unrecognized option: 'x'"},
        RejectCase{{"-qx"}, {}, "refusal: Unrecognized option: 'x'"},
        RejectCase{{"-q\xc3\xa9"}, {}, "refusal: Unrecognized option: '\xc3\xa9'"},
        RejectCase{{"--color"}, {}, "refusal: Argument to option 'color' missing"},
        RejectCase{{"--exact", "--logfile"}, {}, "refusal: Argument to option 'logfile' missing"},
        RejectCase{{"-Z"}, kUnstable, "refusal: Argument to option 'Z' missing"},
        RejectCase{{"-qZ"}, kUnstable, "refusal: Argument to option 'Z' missing"},
        RejectCase{{"--list=1"}, {}, "refusal: Option 'list' does not take an argument"},
        RejectCase{{"--help="}, {}, "refusal: Option 'help' does not take an argument"},
        RejectCase{{"--exact", "--exact"}, {}, "refusal: Option 'exact' given more than once"},
        RejectCase{{"-q", "--quiet"}, {}, "refusal: Option 'quiet' given more than once"},
        RejectCase{{"-qq"}, {}, "refusal: Option 'q' given more than once"},
        RejectCase{{"--help", "-h"}, {}, "refusal: Option 'h' given more than once"},
        RejectCase{{"--color", "auto", "--color=auto"},
                   {},
                   "refusal: Option 'color' given more than once"},
        RejectCase{
            {"--nocapture", "--nocapture"}, {}, "refusal: Option 'nocapture' given more than once"},
        RejectCase{{"-Zunstable-options", "-Z", "unstable-options"},
                   kUnstable,
                   "refusal: Option 'Z' given more than once"},
        // The first refusal met, left to right, ends parsing; help is looked at only afterwards.
        RejectCase{
            {"--exact", "--exact", "--colour"}, {}, "refusal: Option 'exact' given more than once"},
        RejectCase{
            {"--colour", "--exact", "--exact"}, {}, "refusal: Unrecognized option: 'colour'"},
        RejectCase{{"-h", "--colour"}, {}, "refusal: Unrecognized option: 'colour'"},
        // A value option takes the next argument whatever it looks like.
        RejectCase{{"--color", "--"},
                   {},
                   "refusal: argument for --color must be auto, always, or never (was --)"},
        RejectCase{{"--format", "-q"},
                   {},
                   "refusal: argument for --format must be pretty, terse, json or junit (was -q)"}),
    CaseName());

// Two conditions are tested here: TESTRUN_UNSTABLE must be set and `-Z unstable-options` must be
// given, so having just the setting still ends in a refusal. The flag named depends on a fixed
// order, not on position: `--ensure-time --report-time --fail-fast` names fail-fast, and
// `--shuffle --ensure-time` names ensure-time. A seed of `x` without the options is refused for
// the missing permission, not for being no number.
INSTANTIATE_TEST_SUITE_P(
    Unstable, Rejected,
    testing::Values(
        RejectCase{{"-Z", "unstable-options"}, {}, kGateZ}, RejectCase{{"-Z", "bogus"}, {}, kGateZ},
        RejectCase{{"-Z", "bogus"}, kUnstable, "refusal: Unrecognized option to `Z`"},
        RejectCase{{"-Zunstable"}, kUnstable, "refusal: Unrecognized option to `Z`"},
        RejectCase{
            {"--force-run-in-process"}, kUnstable, unstable_only("flag", "force-run-in-process")},
        RejectCase{{"--exclude-should-panic"}, {}, unstable_only("flag", "exclude-should-panic")},
        RejectCase{{"--fail-fast"}, {}, unstable_only("flag", "fail-fast")},
        RejectCase{{"--report-time"}, {}, unstable_only("flag", "report-time")},
        RejectCase{{"--ensure-time"}, {}, unstable_only("flag", "ensure-time")},
        RejectCase{{"--ensure-time", "--report-time", "--fail-fast"},
                   {},
                   unstable_only("flag", "fail-fast")},
        RejectCase{{"--shuffle", "--ensure-time"}, {}, unstable_only("flag", "ensure-time")},
        RejectCase{{"--shuffle"}, {}, unstable_only("flag", "shuffle")},
        RejectCase{{"--shuffle-seed", "1", "--shuffle"}, {}, unstable_only("flag", "shuffle")},
        RejectCase{{"--shuffle-seed", "x"}, {}, unstable_only("option", "shuffle-seed")},
        RejectCase{{"--format", "json"}, {}, unstable_only("format", "json")},
        RejectCase{{"--format=junit"}, kUnstable, unstable_only("format", "junit")}),
    CaseName());

// Numbers may carry one plus sign but need at least one digit after it, so `+` and `++1` are
// invalid digits and `+0` is still zero. 18446744073709551616 is 2^64, one more than an unsigned
// 64-bit integer holds. An empty value has its own wording, and choices such as `Always` are
// compared with regard to case. The first row shows that the `-Z` gate comes ahead of the number
// check.
INSTANTIATE_TEST_SUITE_P(
    Values, Rejected,
    testing::Values(
        RejectCase{{"-Zunstable-options", "--shuffle-seed="}, {}, kGateZ},
        RejectCase{{"-Zunstable-options", "--shuffle-seed="},
                   kUnstable,
                   "refusal: argument for --shuffle-seed must be a number (error: cannot parse "
                   "integer from empty string)"},
        RejectCase{{"-Zunstable-options", "--shuffle-seed", "x1"},
                   kUnstable,
                   "refusal: argument for --shuffle-seed must be a number (error: invalid digit "
                   "found in string)"},
        RejectCase{{"-Zunstable-options", "--shuffle-seed", "-1"},
                   kUnstable,
                   "refusal: argument for --shuffle-seed must be a number (error: invalid digit "
                   "found in string)"},
        RejectCase{{"-Zunstable-options", "--shuffle-seed", "+"},
                   kUnstable,
                   "refusal: argument for --shuffle-seed must be a number (error: invalid digit "
                   "found in string)"},
        RejectCase{{"-Zunstable-options", "--shuffle-seed", "18446744073709551616"},
                   kUnstable,
                   "refusal: argument for --shuffle-seed must be a number (error: number too large "
                   "to fit in target type)"},
        RejectCase{
            {"--test-threads", "0"}, {}, "refusal: argument for --test-threads must not be 0"},
        RejectCase{{"--test-threads=+0"}, {}, "refusal: argument for --test-threads must not be 0"},
        RejectCase{{"--test-threads", "x"},
                   {},
                   "refusal: argument for --test-threads must be a number > 0 (error: invalid "
                   "digit found in string)"},
        RejectCase{{"--test-threads", " 1"},
                   {},
                   "refusal: argument for --test-threads must be a number > 0 (error: invalid "
                   "digit found in string)"},
        RejectCase{{"--test-threads", "++1"},
                   {},
                   "refusal: argument for --test-threads must be a number > 0 (error: invalid "
                   "digit found in string)"},
        RejectCase{{"--test-threads", "-1"},
                   {},
                   "refusal: argument for --test-threads must be a number > 0 (error: invalid "
                   "digit found in string)"},
        RejectCase{{"--test-threads="},
                   {},
                   "refusal: argument for --test-threads must be a number > 0 (error: cannot parse "
                   "integer from empty string)"},
        RejectCase{{"--test-threads", "18446744073709551616"},
                   {},
                   "refusal: argument for --test-threads must be a number > 0 (error: number too "
                   "large to fit in target type)"},
        // A stray character is named before the size of the number.
        RejectCase{{"--test-threads", "99999999999999999999x"},
                   {},
                   "refusal: argument for --test-threads must be a number > 0 (error: invalid "
                   "digit found in string)"},
        RejectCase{{"--color", "Always"},
                   {},
                   "refusal: argument for --color must be auto, always, or never (was Always)"},
        RejectCase{{"--color="},
                   {},
                   "refusal: argument for --color must be auto, always, or never (was )"},
        RejectCase{{"--format", "xml"},
                   {},
                   "refusal: argument for --format must be pretty, terse, json or junit (was xml)"},
        RejectCase{{"--include-ignored", "--ignored"},
                   {},
                   "refusal: the options --include-ignored and --ignored are mutually exclusive"}),
    CaseName());

// A time setting is split at its first comma, and the warn side is on the left: "10,20,30" gives
// "10" and "20,30", so the second part is the one reported. With "," both sides are empty and an
// empty part is named. Blanks and fractions are not accepted as numbers. An empty seed setting is
// an error too, unlike an unset one.
INSTANTIATE_TEST_SUITE_P(
    Environment, Rejected,
    testing::Values(
        RejectCase{kReportTime, with(kUnstable, {{"TESTRUN_TIME_UNIT", "100"}}),
                   duration_pair("TESTRUN_TIME_UNIT", "100")},
        RejectCase{kReportTime, with(kUnstable, {{"TESTRUN_TIME_UNIT", ""}}),
                   duration_pair("TESTRUN_TIME_UNIT", "")},
        RejectCase{{"-Zunstable-options", "--ensure-time"},
                   with(kUnstable, {{"TESTRUN_TIME_INTEGRATION", "a,100"}}),
                   duration_part("TESTRUN_TIME_INTEGRATION", "a")},
        RejectCase{kReportTime, with(kUnstable, {{"TESTRUN_TIME_DOC", "10,b"}}),
                   duration_part("TESTRUN_TIME_DOC", "b")},
        RejectCase{kReportTime, with(kUnstable, {{"TESTRUN_TIME_DOC", "10,20,30"}}),
                   duration_part("TESTRUN_TIME_DOC", "20,30")},
        RejectCase{kReportTime, with(kUnstable, {{"TESTRUN_TIME_DOC", ","}}),
                   duration_part("TESTRUN_TIME_DOC", "")},
        RejectCase{kReportTime, with(kUnstable, {{"TESTRUN_TIME_UNIT", "1.5,2"}}),
                   duration_part("TESTRUN_TIME_UNIT", "1.5")},
        RejectCase{kReportTime, with(kUnstable, {{"TESTRUN_TIME_UNIT", " 1,2"}}),
                   duration_part("TESTRUN_TIME_UNIT", " 1")},
        // Beyond what a duration in milliseconds can hold.
        RejectCase{kReportTime, with(kUnstable, {{"TESTRUN_TIME_UNIT", "1,9223372036854775808"}}),
                   duration_part("TESTRUN_TIME_UNIT", "9223372036854775808")},
        RejectCase{kReportTime, with(kUnstable, {{"TESTRUN_TIME_INTEGRATION", "1001,1000"}}),
                   kWarnAboveCritical},
        // Kinds are checked unit, integration, documentation.
        RejectCase{kReportTime,
                   with(kUnstable, {{"TESTRUN_TIME_DOC", "x"}, {"TESTRUN_TIME_UNIT", "2,1"}}),
                   kWarnAboveCritical},
        // Time limits (step 5) come before the shuffle seed (step 6).
        RejectCase{{"-Zunstable-options", "--report-time", "--shuffle-seed", "x"},
                   with(kUnstable, {{"TESTRUN_TIME_UNIT", "1"}}),
                   duration_pair("TESTRUN_TIME_UNIT", "1")},
        RejectCase{
            {"-Zunstable-options"},
            with(kUnstable, {{"TESTRUN_SHUFFLE_SEED", "abc"}}),
            "environment: the setting TESTRUN_SHUFFLE_SEED is `abc`, but it should be a number"},
        RejectCase{
            {"-Zunstable-options"},
            with(kUnstable, {{"TESTRUN_SHUFFLE_SEED", ""}}),
            "environment: the setting TESTRUN_SHUFFLE_SEED is ``, but it should be a number"},
        RejectCase{{"-Zunstable-options"},
                   with(kUnstable, {{"TESTRUN_SHUFFLE_SEED", "18446744073709551616"}}),
                   "environment: the setting TESTRUN_SHUFFLE_SEED is `18446744073709551616`, but "
                   "it should be a number"}),
    CaseName());

// Later steps refuse only when every earlier step passed.
INSTANTIATE_TEST_SUITE_P(
    StepOrder, Rejected,
    testing::Values(
        RejectCase{{"--format", "x", "--fail-fast"}, {}, unstable_only("flag", "fail-fast")},
        RejectCase{{"--shuffle-seed", "x", "--format", "json", "-Z", "u"}, {}, kGateZ},
        RejectCase{{"--test-threads", "0", "--ignored", "--include-ignored"},
                   {},
                   "refusal: the options --include-ignored and --ignored are mutually exclusive"},
        RejectCase{{"--color", "x", "--test-threads", "0"},
                   {},
                   "refusal: argument for --test-threads must not be 0"},
        RejectCase{{"--format", "x", "--color", "x"},
                   {},
                   "refusal: argument for --color must be auto, always, or never (was x)"},
        RejectCase{{"--format", "x", "--logfile", "log"},
                   {},
                   "refusal: argument for --format must be pretty, terse, json or junit (was x)"}),
    CaseName());

// ---- Accepted command lines -------------------------------------------------------------------

struct AcceptCase {
  // Like the rejected rows, without the program name.
  Args args;
  Env env;
  // Receives a default RunOptions and changes just the fields the row should affect. The lambdas
  // in the tables must stay without captures, since a capturing lambda does not convert to a
  // function pointer.
  void (*expect)(RunOptions&);
};

// Leaves out `expect`, because a function address would not help a reader; the arguments and
// settings identify the row.
std::ostream& operator<<(std::ostream& out, const AcceptCase& c) {
  for (const auto& arg : c.args) out << '[' << arg << "] ";
  for (const auto& [name, value] : c.env) out << name << '=' << value << ' ';
  return out;
}

class Accepted : public testing::TestWithParam<AcceptCase> {};

TEST_P(Accepted, FillsOptions) {
  // Must stay a named variable: `parsed` points into this variant and is used until the end of the
  // test.
  const ParseResult result = parse(GetParam().args, GetParam().env);
  const auto* parsed = std::get_if<ParsedOptions>(&result);
  // Being an assertion, this leaves the test on a null pointer before the lines below dereference
  // it, and it prints the refusal that was returned instead.
  ASSERT_NE(parsed, nullptr) << describe(result);
  RunOptions expected;
  GetParam().expect(expected);
  // Comparing the printed records instead of single fields also catches a field that changed when
  // the row did not expect it, and a failure shows both records in full.
  EXPECT_EQ(describe(parsed->options), describe(expected));
  // A machine-readable report keeps standard output for itself; the warning moves to standard
  // error.
  const bool machine = expected.format == Format::json || expected.format == Format::junit;
  const char* const warning = "warning: `--logfile` is deprecated";
  // The condition asks whether a log file was given, not whether its name is non-empty, so the
  // `--logfile=` row expects the warning as well.
  EXPECT_EQ(parsed->notice, expected.logfile && !machine ? warning : "");
  // The text for standard error ends in a newline, while the one for standard output does not. At
  // most one of the two notices is filled for a row.
  EXPECT_EQ(parsed->error_notice, expected.logfile && machine ? std::string(warning) + "\n" : "");
}

// For rows whose arguments or settings must leave the options exactly as a fresh RunOptions has
// them.
void defaults(RunOptions&) {}

// Keeps the default thresholds of TimeLimits, so a row without time settings checks that the
// parser leaves them alone. `false` matches `--report-time` and `true` matches `--ensure-time`.
TimeLimits time_limits(bool error_on_excess) {
  TimeLimits limits;
  limits.error_on_excess = error_on_excess;
  return limits;
}

// Covers stable options without any unstable setting, except for the last two rows. An explicit
// `--format` outranks `-q`, so `-q --format pretty` ends at the defaults. Leading zeros don't
// count against the size of a number: 0018446744073709551615 is 2^64 - 1, which equals the size_t
// maximum where that type has 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Plain, Accepted,
    testing::Values(
        AcceptCase{{}, {}, defaults},
        AcceptCase{{"handoff"}, {}, [](RunOptions& o) { o.filters = {"handoff"}; }},
        AcceptCase{{"--exact", "adds_two_numbers"},
                   {},
                   [](RunOptions& o) {
                     o.exact = true;
                     o.filters = {"adds_two_numbers"};
                   }},
        AcceptCase{{"a", "--exact", "b", "-", "--", "--list", "-q", "--", "c"},
                   {},
                   [](RunOptions& o) {
                     o.exact = true;
                     // The first `--` ends option parsing and is dropped; what follows is a
                     // filter, including `--list`, `-q` and the second `--`. A single `-` is a
                     // filter even before that point.
                     o.filters = {"a", "b", "-", "--list", "-q", "--", "c"};
                   }},
        AcceptCase{{"--skip", "rejects", "--skip=clear", "--skip", "-x"},
                   {},
                   [](RunOptions& o) {
                     // `-x` would be refused as an option of its own, but here it is the value of
                     // `--skip`. Repeating the option adds to the list in order instead of being
                     // refused as a duplicate.
                     o.skip = {"rejects", "clear", "-x"};
                   }},
        AcceptCase{{"--list", "--show-output"},
                   {},
                   [](RunOptions& o) {
                     o.list = true;
                     o.show_output = true;
                   }},
        AcceptCase{{"--ignored"}, {}, [](RunOptions& o) { o.ignored_mode = IgnoredMode::only; }},
        AcceptCase{{"--include-ignored"},
                   {},
                   [](RunOptions& o) { o.ignored_mode = IgnoredMode::include; }},
        AcceptCase{{"--bench"},
                   {},
                   [](RunOptions& o) {
                     o.bench = true;
                     // `--bench` alone switches the tests off. Adding `--test`, as in the next
                     // row, keeps them on, so both kinds run.
                     o.run_tests = false;
                   }},
        AcceptCase{{"--test", "--bench"}, {}, [](RunOptions& o) { o.bench = true; }},
        AcceptCase{{"--test"}, {}, defaults},
        AcceptCase{{"-q"}, {}, [](RunOptions& o) { o.format = Format::terse; }},
        AcceptCase{{"-q", "--format", "pretty"}, {}, defaults},
        AcceptCase{{"--format=terse"}, {}, [](RunOptions& o) { o.format = Format::terse; }},
        AcceptCase{{"--color", "auto"}, {}, defaults},
        AcceptCase{{"--color=always"}, {}, [](RunOptions& o) { o.color = ColorChoice::always; }},
        AcceptCase{{"--color", "never"}, {}, [](RunOptions& o) { o.color = ColorChoice::never; }},
        AcceptCase{{"--test-threads=1"}, {}, [](RunOptions& o) { o.test_threads = 1; }},
        AcceptCase{{"--test-threads", "+4"}, {}, [](RunOptions& o) { o.test_threads = 4; }},
        AcceptCase{{"--test-threads", "0018446744073709551615"},
                   {},
                   [](RunOptions& o) { o.test_threads = std::numeric_limits<std::size_t>::max(); }},
        AcceptCase{{"--logfile", "out.log"}, {}, [](RunOptions& o) { o.logfile = "out.log"; }},
        AcceptCase{{"--logfile="}, {}, [](RunOptions& o) { o.logfile = ""; }},
        AcceptCase{{"-q", "--logfile", "out.log"},
                   {},
                   [](RunOptions& o) {
                     o.format = Format::terse;
                     o.logfile = "out.log";
                   }},
        AcceptCase{{"-Z", "unstable-options", "--format", "json", "--logfile", "out.log"},
                   {{"TESTRUN_UNSTABLE", "1"}},
                   [](RunOptions& o) {
                     // With a JSON report the deprecation warning is expected in error_notice; the
                     // `-q` row above expects it in notice.
                     o.format = Format::json;
                     o.logfile = "out.log";
                   }},
        AcceptCase{{"--logfile", "out.log", "--format=junit", "-Zunstable-options"},
                   {{"TESTRUN_UNSTABLE", ""}},
                   [](RunOptions& o) {
                     // Here `-Z` comes last, after the format that depends on it. The permission
                     // therefore can't be checked while arguments are still being read from left
                     // to right.
                     o.format = Format::junit;
                     o.logfile = "out.log";
                   }}),
    CaseName());

// `--nocapture` and `--no-capture` are separate options for one field, so giving both is no
// duplicate, while repeating either spelling is. For the setting, an empty value counts as on and
// "0" as off, and the flag wins over a "0".
INSTANTIATE_TEST_SUITE_P(
    Capture, Accepted,
    testing::Values(
        AcceptCase{{"--no-capture"}, {}, [](RunOptions& o) { o.no_capture = true; }},
        AcceptCase{{"--nocapture"}, {}, [](RunOptions& o) { o.no_capture = true; }},
        AcceptCase{{"--nocapture", "--no-capture"}, {}, [](RunOptions& o) { o.no_capture = true; }},
        AcceptCase{{}, {{"TESTRUN_NOCAPTURE", "1"}}, [](RunOptions& o) { o.no_capture = true; }},
        AcceptCase{{}, {{"TESTRUN_NOCAPTURE", ""}}, [](RunOptions& o) { o.no_capture = true; }},
        AcceptCase{{}, {{"TESTRUN_NOCAPTURE", "0"}}, defaults},
        AcceptCase{{"--no-capture"},
                   {{"TESTRUN_NOCAPTURE", "0"}},
                   [](RunOptions& o) { o.no_capture = true; }}),
    CaseName());

// Without `-Z` the shuffle settings are ignored, so even a seed of `x` goes unreported. With it,
// TESTRUN_SHUFFLE is on for the values tried here other than "0", including an empty one, and
// `--shuffle` wins over "0". A seed given as an argument keeps the setting from being examined:
// `--shuffle-seed 0` passes although TESTRUN_SHUFFLE_SEED is `bad`. Giving a seed does not turn
// shuffling on.
INSTANTIATE_TEST_SUITE_P(
    UnstableEnabled, Accepted,
    testing::Values(
        AcceptCase{{"-Z", "unstable-options", "--fail-fast", "--exclude-should-panic",
                    "--force-run-in-process"},
                   kUnstable,
                   [](RunOptions& o) {
                     // `--force-run-in-process` is accepted along with the other two flags but
                     // changes none of the options compared here.
                     o.fail_fast = true;
                     o.exclude_should_panic = true;
                   }},
        // Any value of the switch enables -Z, and the switch alone enables nothing.
        AcceptCase{{"-Zunstable-options", "--format", "json"},
                   {{"TESTRUN_UNSTABLE", "0"}},
                   [](RunOptions& o) { o.format = Format::json; }},
        AcceptCase{{"-qZ", "unstable-options", "--format=junit"},
                   kUnstable,
                   [](RunOptions& o) { o.format = Format::junit; }},
        AcceptCase{{},
                   with(kUnstable, {{"TESTRUN_SHUFFLE", "1"}, {"TESTRUN_SHUFFLE_SEED", "x"}}),
                   defaults},
        AcceptCase{{"-Zunstable-options", "--shuffle"},
                   kUnstable,
                   [](RunOptions& o) { o.shuffle = true; }},
        AcceptCase{{"-Zunstable-options", "--shuffle"},
                   with(kUnstable, {{"TESTRUN_SHUFFLE", "0"}}),
                   [](RunOptions& o) { o.shuffle = true; }},
        AcceptCase{{"-Zunstable-options"},
                   with(kUnstable, {{"TESTRUN_SHUFFLE", "yes"}}),
                   [](RunOptions& o) { o.shuffle = true; }},
        AcceptCase{{"-Zunstable-options"},
                   with(kUnstable, {{"TESTRUN_SHUFFLE", ""}}),
                   [](RunOptions& o) { o.shuffle = true; }},
        AcceptCase{{"-Zunstable-options"}, with(kUnstable, {{"TESTRUN_SHUFFLE", "0"}}), defaults},
        AcceptCase{{"-Zunstable-options", "--shuffle-seed", "42"},
                   kUnstable,
                   [](RunOptions& o) { o.shuffle_seed = 42; }},
        AcceptCase{
            {"-Zunstable-options", "--shuffle-seed=+18446744073709551615"},
            kUnstable,
            [](RunOptions& o) { o.shuffle_seed = std::numeric_limits<std::uint64_t>::max(); }},
        AcceptCase{{"-Zunstable-options"},
                   with(kUnstable, {{"TESTRUN_SHUFFLE_SEED", "+7"}}),
                   [](RunOptions& o) { o.shuffle_seed = 7; }},
        AcceptCase{{"-Zunstable-options", "--shuffle-seed", "0"},
                   with(kUnstable, {{"TESTRUN_SHUFFLE_SEED", "bad"}}),
                   [](RunOptions& o) { o.shuffle_seed = 0; }},
        AcceptCase{{"-Zunstable-options", "--report-time"},
                   kUnstable,
                   [](RunOptions& o) { o.time_limits = time_limits(false); }},
        AcceptCase{{"-Zunstable-options", "--ensure-time"},
                   kUnstable,
                   [](RunOptions& o) { o.time_limits = time_limits(true); }},
        AcceptCase{
            {"-Zunstable-options", "--report-time", "--ensure-time"},
            with(kUnstable, {{"TESTRUN_TIME_UNIT", "10,+20"},
                             {"TESTRUN_TIME_INTEGRATION", "+30,30"},
                             {"TESTRUN_TIME_DOC", "0,9223372036854775807"}}),
            [](RunOptions& o) {
              // With both timing flags given, the stricter one decides, so exceeding a limit
              // counts as an error.
              o.time_limits = time_limits(true);
              // From "10,+20": the warn time comes first, then the critical time, both in
              // milliseconds.
              o.time_limits->unit = {std::chrono::milliseconds(10), std::chrono::milliseconds(20)};
              o.time_limits->integration = {std::chrono::milliseconds(30),
                                            std::chrono::milliseconds(30)};
              // The extremes of the accepted range: zero, and 9223372036854775807, which is 2^63 -
              // 1. One more is refused in the environment table above.
              o.time_limits->documentation = {std::chrono::milliseconds(0),
                                              std::chrono::milliseconds::max()};
            }},
        // Time settings are read only for --report-time and --ensure-time.
        AcceptCase{
            {"-Zunstable-options"}, with(kUnstable, {{"TESTRUN_TIME_UNIT", "bad"}}), defaults}),
    CaseName());

// Guards the list of names that parsing asks for. The comparison is for equality, so both a new
// lookup and a dropped one fail the test.
TEST(CommandLine, ReadsOnlyItsOwnSettings) {
  // A set ignores order and repetition, so the parser may ask for a name twice or in another
  // sequence without failing the test.
  std::set<std::string, std::less<>> read;
  // `--report-time` has to be here, since the three time settings are not read without a timing
  // flag, and `-Z` is needed for the shuffle settings.
  const Args args{"auto_pick_integration", "-Zunstable-options", "--report-time"};
  const ParseResult result =
      parse_command_line(args, [&read](std::string_view name) -> std::optional<std::string> {
        // Stores a copy of the name, as the string_view may not stay valid after the lookup
        // returns.
        read.emplace(name);
        // The unstable switch must appear set, or `-Z` would be refused and parsing would end
        // before the remaining lookups.
        return name == "TESTRUN_UNSTABLE" ? std::optional<std::string>("") : std::nullopt;
      });
  ASSERT_TRUE(std::holds_alternative<ParsedOptions>(result)) << describe(result);
  // The worker count setting belongs to the run, which reads it itself.
  EXPECT_EQ(read, (std::set<std::string, std::less<>>{
                      "TESTRUN_UNSTABLE", "TESTRUN_TIME_UNIT", "TESTRUN_TIME_INTEGRATION",
                      "TESTRUN_TIME_DOC", "TESTRUN_SHUFFLE", "TESTRUN_SHUFFLE_SEED",
                      "TESTRUN_NOCAPTURE"}));
}

// ---- Help -------------------------------------------------------------------------------------

std::string golden_help() {
  // Binary mode keeps line endings as they are in the file, so the comparison is byte for byte. If
  // the file can't be opened the result is an empty string, and the failure then shows up in the
  // comparison, not here.
  std::ifstream in(std::string(RUNNER_TESTS_DIR) + "/golden/help.txt", std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class Help : public testing::TestWithParam<Args> {};

// Once help is asked for, nothing else of the command line is examined.
TEST_P(Help, IsTheWholeHelpText) {
  // No settings are supplied, so a row with `-Z` or `--format json` would be refused if help did
  // not come first.
  const ParseResult result = parse(GetParam(), {});
  const auto* help = std::get_if<HelpRequested>(&result);
  ASSERT_NE(help, nullptr) << describe(result);
  // The help text contains the program name that parse() inserts, so changing that name means
  // changing the golden file as well.
  EXPECT_EQ(help->text, golden_help());
}

// These rows hold values that later checks would refuse, such as a `bogus` color or zero threads,
// placed before or after the help flag. The arguments must still be well formed: `-h --colour` is
// a refusal in the tokenizing table, because an unknown option is found before help is considered.
INSTANTIATE_TEST_SUITE_P(
    Requests, Help,
    testing::Values(Args{"-h"}, Args{"--help"}, Args{"-qh"}, Args{"-h", "--color", "bogus"},
                    Args{"--color", "bogus", "--help"},
                    Args{"-h", "--format", "json", "--fail-fast"},
                    Args{"-h", "-Z", "bogus", "--test-threads", "0"},
                    Args{"-h", "--include-ignored", "--ignored", "--logfile", "x"}),
    args_name);

TEST(Help, UsageFallsBackWhenThereIsNoProgramPath) {
  // Calls the parser directly, because parse() would put its own program name in front.
  const auto usage_of = [](const Args& args) {
    const ParseResult result =
        parse_command_line(args, [](std::string_view) { return std::nullopt; });
    const auto* help = std::get_if<HelpRequested>(&result);
    // Keeps the first line of the help text. If there is no newline, find returns npos and substr
    // returns the whole text. A result other than help is described, so the comparison shows what
    // came back.
    return help ? help->text.substr(0, help->text.find('\n')) : describe(result);
  };
  // An empty program path is replaced by three dots, while a path with directories and a blank, as
  // in the next line, appears unchanged and unquoted.
  EXPECT_EQ(usage_of({"", "-h"}), "Usage: ... [OPTIONS] [FILTERS...]");
  EXPECT_EQ(usage_of({"./bin/auto pick", "-h"}), "Usage: ./bin/auto pick [OPTIONS] [FILTERS...]");
}

TEST(CommandLine, NoArgumentsAtAllGivesDefaults) {
  // The span has no elements, not even a program path, so the parser must not read the first
  // argument without checking that it exists.
  const ParseResult result = parse_command_line(std::span<const std::string>(),
                                                [](std::string_view) { return std::nullopt; });
  const auto* parsed = std::get_if<ParsedOptions>(&result);
  ASSERT_NE(parsed, nullptr) << describe(result);
  // Comparing with a value-initialized RunOptions ties the test to the defaults declared in that
  // type, so a changed default needs no edit here.
  EXPECT_EQ(describe(parsed->options), describe(RunOptions{}));
}

}  // namespace
}  // namespace runner::detail
