#include "execution/case_execution.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "execution/caught_failure.hpp"
#include "execution/channel.hpp"
#include "execution/output_capture.hpp"
#include "own_process.hpp"
#include "platform/platform.hpp"

namespace runner::detail {
namespace {

// Passed to fail() explicitly, so the test can work out the expected position from this constant
// and holds no line number of its own.
constexpr SourceLocation kFailingCheck = SourceLocation::current();

void prints_then_fails() {
  std::cout << "before\n";
  std::cerr << "err\n";
  fail("the message\nsecond line", kFailingCheck);
}
void throws_runtime_error() { throw std::runtime_error("plain error"); }
// Switches backtraces on for its own failure and off again on its way out, as a case that changes
// the environment under a lock of its own and restores it before the report is written.
void fails_with_backtraces_on_for_itself() {
  // putenv keeps the very text, so both live as long as the process; putenv is on both systems.
  static char on_text[] = "TESTRUN_BACKTRACE=1";
  static char off_text[] = "TESTRUN_BACKTRACE=0";
  struct Switch {
    Switch() { ::putenv(on_text); }
    Switch(const Switch&) = delete;
    Switch& operator=(const Switch&) = delete;
    ~Switch() { ::putenv(off_text); }
  } const on;
  fail("with a backtrace", kFailingCheck);
}
void must_not_run() { ADD_FAILURE() << "an ignored case ran"; }
void sleeps() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
std::chrono::steady_clock::time_point before_restart;
void waits_then_restarts() {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  before_restart = std::chrono::steady_clock::now();
  restart_case_clock();
}

// The position 7:4 is made up; it shows up in the report of a case that throws an ordinary
// exception.
CaseDescriptor make(std::string_view name, void (*run)()) {
  CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.source_path = "suite/cases.cpp";
  descriptor.start_line = 7;
  descriptor.start_col = 4;
  descriptor.run = run;
  return descriptor;
}

// Every test gets a fresh context_, so changing run_tests or time_limits in one does not reach
// another. Cases within a test share it.
class CaseExecution : public ::testing::Test {
 protected:
  StandardStreamRedirect redirect_;
  CaseRunContext context_;
};

// Thread ids vary; the rest of a report is fixed.
std::string without_thread_id(const std::string& text) {
  // Matches only a number in parentheses between the closing quote of the name and "panicked", so
  // the same digits elsewhere in a report stay as they are.
  return std::regex_replace(text, std::regex("' \\(\\d+\\) panicked"), "' (TID) panicked");
}

TEST_F(CaseExecution, CapturedOutputHoldsTheReportAndOnlyTheFirstGetsTheNote) {
  const CaseDescriptor first = make("first", prints_then_fails);
  const CaseDescriptor second = make("second", throws_runtime_error);
  const CompletedCase one = run_case(first, context_);
  const CompletedCase two = run_case(second, context_);
  EXPECT_EQ(CaseOutcome::Kind::failed, one.outcome.kind);
  EXPECT_EQ(CaseOutcome::Kind::failed, two.outcome.kind);
  const std::string where = std::string(kFailingCheck.file_name()) + ":" +
                            std::to_string(kFailingCheck.line()) + ":" +
                            std::to_string(kFailingCheck.column());
  // The expected text relies on the compiler recording this file's path relative to the project
  // root; a build that passes another path fails here first, with a clearer message than the
  // comparison below.
  EXPECT_EQ(0u, where.find("runner/tests/case_execution_test.cpp:"));
  // Reports spell the path with the platform's separator.
  EXPECT_EQ("before\nerr\n\nthread 'first' (TID) panicked at " +
                platform::native_source_path(where) +
                ":\nthe message\nsecond line\n"
                "note: set TESTRUN_BACKTRACE=1 to print a backtrace of the failure\n",
            without_thread_id(one.output));
  // An exception other than the runner's failure is placed at the case's declaration.
  EXPECT_EQ("\nthread 'second' (TID) panicked at suite/cases.cpp:7:4:\nplain error\n",
            without_thread_id(two.output));
}

TEST_F(CaseExecution, TheReportCarriesTheBacktraceAsTheFailureWasRaised) {
  if (platform::env_text("TESTRUN_BACKTRACE")) GTEST_SKIP() << "TESTRUN_BACKTRACE is set";
  const CompletedCase failed =
      run_case(make("first", fails_with_backtraces_on_for_itself), context_);
  EXPECT_NE(std::string::npos, failed.output.find("with a backtrace\nstack backtrace:\n"))
      << failed.output;
  EXPECT_EQ(std::string::npos, failed.output.find("note: set TESTRUN_BACKTRACE")) << failed.output;
}

TEST_F(CaseExecution, IgnoredOrNotRunCasesAreNotCalled) {
  CaseDescriptor ignored = make("ignored", must_not_run);
  ignored.ignore = true;
  EXPECT_EQ(CaseOutcome::Kind::ignored, run_case(ignored, context_).outcome.kind);
  // With run_tests off, even a case without the ignore flag counts as ignored, and it leaves
  // neither output nor a time.
  context_.run_tests = false;
  const CaseDescriptor plain = make("plain", must_not_run);
  const CompletedCase completed = run_case(plain, context_);
  EXPECT_EQ(CaseOutcome::Kind::ignored, completed.outcome.kind);
  EXPECT_EQ("", completed.output);
  EXPECT_EQ(std::nullopt, completed.exec_time);
}

TEST_F(CaseExecution, TimedOnlyWithTimeLimits) {
  const CaseDescriptor slow = make("slow", sleeps);
  EXPECT_EQ(std::nullopt, run_case(slow, context_).exec_time);
  // Default limits are enough to switch exec_time on; without limits it stays empty, as the line
  // above checks.
  context_.time_limits = TimeLimits{};
  const CompletedCase timed = run_case(slow, context_);
  ASSERT_TRUE(timed.exec_time.has_value());
  // Only a lower bound is checked, since a sleep may last longer than asked but not shorter.
  EXPECT_GE(*timed.exec_time, std::chrono::milliseconds(20));
}

// What the XML_OUTPUT_FILE copy writes: the time a case ran, whether or not times are reported,
// and the first line of its failure.
TEST_F(CaseExecution, OutcomeKeepsTheTimeRunAndTheFailuresFirstLine) {
  const CompletedCase slow = run_case(make("slow", sleeps), context_);
  // context_ has no time limits here, so exec_time would be empty, yet ran_for is still measured.
  EXPECT_GE(slow.outcome.ran_for, std::chrono::milliseconds(20));
  EXPECT_EQ("", slow.outcome.failure_line);
  const CompletedCase failed = run_case(make("first", prints_then_fails), context_);
  EXPECT_EQ("the message", failed.outcome.failure_line);
  const CompletedCase other = run_case(make("second", throws_runtime_error), context_);
  EXPECT_EQ("plain error", other.outcome.failure_line);
  CaseDescriptor ignored = make("ignored", must_not_run);
  ignored.ignore = true;
  // A case that did not run reports exactly zero, not a small measured time.
  EXPECT_EQ(std::chrono::nanoseconds(0), run_case(ignored, context_).outcome.ran_for);
}

TEST(SummaryLine, FirstNonEmptyLineCutAtACharacter) {
  struct LineCase {
    std::string_view message;
    std::size_t keep;
    std::string_view expected;
  };
  // The limit counts bytes, and "..." is added only when the line is cut. With 3 bytes for "a€",
  // which has 4, the cut would fall inside the €, so it moves back to after the "a"; "€x" is cut
  // exactly after the € and keeps it. The literal with é is in two pieces because an "f" straight
  // after the escape would be read as another hex digit.
  const LineCase cases[] = {
      {"one line", 100, "one line"},
      {"first\nsecond", 100, "first"},
      {"first\r\nsecond", 100, "first"},
      {"\n\n  indented\nnext", 100, "  indented"},
      {"", 100, ""},
      {"\n\n", 100, ""},
      {"abcdef", 4, "abcd..."},
      {"ab\xC3\xA9"
       "f",
       3, "ab..."},                  // é is not split
      {"a\xE2\x82\xAC", 3, "a..."},  // nor is €
      {"\xE2\x82\xACx", 3, "\xE2\x82\xAC..."},
  };
  for (const LineCase& test : cases) {
    EXPECT_EQ(test.expected, summary_line(test.message, test.keep)) << test.message;
  }
}

TEST_F(CaseExecution, TheTimeCountsFromARestartedClock) {
  context_.time_limits = TimeLimits{};
  const CaseDescriptor waits = make("waits", waits_then_restarts);
  const CompletedCase timed = run_case(waits, context_);
  // Read after run_case returns, so the span from before_restart to here encloses the timed part
  // however slowly the machine runs. A fixed bound in milliseconds could fail under load.
  const auto after = std::chrono::steady_clock::now();
  ASSERT_TRUE(timed.exec_time.has_value());
  // Not the 50 ms before the restart: at most what passed from the restart to the end.
  EXPECT_LE(*timed.exec_time, after - before_restart);
  // Outside a case there is no clock to restart.
  restart_case_clock();
}

// Whether ExitCleanup::acquire refuses now (fail-fast has stopped the run).
bool acquisitions_refused() {
  try {
    const ExitCleanup held = ExitCleanup::acquire([] { return ExitCleanup::Action{}; });
    return false;
  } catch (const Failure&) {
    return true;
  }
}

// Whether the case found acquisitions refused as it let go of what it held.
bool refused_while_releasing = false;

struct Holding {
  Holding() = default;
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;
  ~Holding() { refused_while_releasing = acquisitions_refused(); }
};

void holds_then_fails() {
  const Holding held;
  fail("failed");
}
void holds_then_throws() {
  const Holding held;
  throw std::runtime_error("thrown");
}
void holds_then_passes() { const Holding held; }

// Under fail-fast in a process that ends itself, a case that fails refuses the run's
// acquisitions as soon as its failure is certain: a Failure in a case that expects none before
// the case lets go of what it holds, any other failure once it is known. A case that passes, or
// any case without fail-fast, refuses nothing.
TEST(CaseExecutionFailFast, AFailingCaseRefusesAcquisitionsAsSoonAsItsFailureIsCertain) {
  struct Row {
    std::string_view name;
    void (*run)();
    ShouldPanic should_panic;
    bool stop_on_failure;
    CaseOutcome::Kind outcome;
    bool refused_while_releasing;
    bool refused_after;
  };
  using Kind = CaseOutcome::Kind;
  const Row rows[] = {
      {"fails", holds_then_fails, ShouldPanic::no(), true, Kind::failed, true, true},
      {"throws", holds_then_throws, ShouldPanic::no(), true, Kind::failed, false, true},
      {"passes", holds_then_passes, ShouldPanic::no(), true, Kind::ok, false, false},
      {"fails_as_expected", holds_then_fails, ShouldPanic::yes(), true, Kind::ok, false, false},
      {"passes_but_should_fail", holds_then_passes, ShouldPanic::yes(), true,
       Kind::failed_with_message, false, true},
      {"fails_with_other_text", holds_then_fails, ShouldPanic::with_text("other"), true,
       Kind::failed_with_message, false, true},
      {"fails_without_fail_fast", holds_then_fails, ShouldPanic::no(), false, Kind::failed, false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    in_a_process_of_its_own([&row] {
      CaseDescriptor descriptor = make(row.name, row.run);
      descriptor.should_panic = row.should_panic;
      CaseRunContext context;
      context.stop_on_failure = row.stop_on_failure;
      const CompletedCase completed = run_case(descriptor, context);
      EXPECT_EQ(row.outcome, completed.outcome.kind);
      EXPECT_EQ(row.refused_while_releasing, refused_while_releasing);
      EXPECT_EQ(row.refused_after, acquisitions_refused());
    });
  }
}

TEST(Channel, ReceiveUntilGivesNothingWhenTheDeadlinePasses) {
  Channel<int> channel;
  EXPECT_EQ(std::nullopt,
            channel.receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
  channel.send(1);
  channel.send(2);
  EXPECT_EQ(1, channel.receive());
  // The deadline has already been reached, but a value that is waiting is still handed over. The
  // two receives also show that values arrive in the order they were sent.
  EXPECT_EQ(std::optional<int>(2), channel.receive_until(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace runner::detail
