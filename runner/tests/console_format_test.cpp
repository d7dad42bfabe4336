/*
 * Pins the exact text that the pretty and terse console formatters write. Most tests build a Rig,
 * make a formatter from its settings, feed it events by hand and compare what reached the Rig's
 * sink; the ResultsBlock tests also call the block writer directly. The final summary comes from
 * the RunTally handed to run_finish, not from the results reported earlier, so each test fills in
 * just the fields it needs. The expected strings spell out every newline and colour sequence, so a
 * change in spacing shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/console_text.hpp"
#include "formats/formatter.hpp"
#include "string_sink.hpp"

namespace runner::detail {
namespace {

using std::chrono::milliseconds;

void noop() {}

// Callers pass string literals, so the name stays valid for as long as a descriptor refers to it.
// No test here runs a case; noop only fills the function slot.
CaseDescriptor named(std::string_view name, CaseKind kind = CaseKind::integration) {
  CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.case_kind = kind;
  descriptor.run = noop;
  return descriptor;
}

// Tallies and output lists hold pointers to descriptors, so these shared ones live at namespace
// scope and outlast every test body.
const CaseDescriptor kAlpha = named("alpha");
const CaseDescriptor kBeta = named("beta");
const CaseDescriptor kZeta = named("zeta");
// A default-constructed outcome counts as a pass, which the expected "ok" lines below rely on.
const CaseOutcome kOk{};
const CaseOutcome kFailed{CaseOutcome::Kind::failed, {}};
const CaseOutcome kIgnored{CaseOutcome::Kind::ignored, {}};

// The settings point at the sink beside them, so a copied Rig would still write into the
// original's sink. Declare the Rig before its formatter, so that the sink outlives whatever writes
// to it.
struct Rig {
  StringSink sink;
  FormatterSettings settings;
  Rig() { settings.sink = &sink; }
};

// With one worker the line is written in two steps: case_start leaves it open after the dots, and
// case_result adds only the word and the newline.
TEST(PrettyFormat, OneWorkerOpensTheLineAtCaseStart) {
  Rig rig;
  auto formatter = make_pretty_formatter(rig.settings);
  formatter->run_start(2, std::nullopt);
  formatter->case_start(kAlpha);
  EXPECT_EQ("\nrunning 2 tests\ntest alpha ... ", rig.sink.text());
  RunTally tally;
  formatter->case_result(kAlpha, kOk, std::nullopt, "", tally);
  formatter->case_start(kZeta);
  // The captured output is not printed with the result; "boom" appears only in the failures block
  // that run_finish writes.
  formatter->case_result(kZeta, kFailed, std::nullopt, "boom\n", tally);
  tally.passed = 1;
  tally.failed = 1;
  tally.failures = {{&kZeta, "boom\n"}};
  // The summary shows two decimals, so 1234 ms becomes 1.23s.
  tally.elapsed = milliseconds(1234);
  formatter->run_finish(tally);
  // The output's own newline is kept and another is added after it, which is why "boom" is
  // followed by two blank lines here, while output without a final newline gets one.
  EXPECT_EQ(
      "\nrunning 2 tests\ntest alpha ... ok\ntest zeta ... FAILED\n"
      "\nfailures:\n\n---- zeta stdout ----\nboom\n\n\nfailures:\n    zeta\n"
      "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished "
      "in 1.23s\n\n",
      rig.sink.text());
}

// With several workers, lines begun at the start of a case could interleave. So case_start writes
// nothing, and case_result writes name and word together.
TEST(PrettyFormat, SeveralWorkersWriteTheWholeLineAtTheResult) {
  Rig rig;
  rig.settings.multi_threaded = true;
  auto formatter = make_pretty_formatter(rig.settings);
  formatter->run_start(1, std::uint64_t{77});
  formatter->case_start(kAlpha);
  EXPECT_EQ("\nrunning 1 test (shuffle seed: 77)\n", rig.sink.text());
  formatter->case_timeout(kAlpha);
  // A should-panic case carries a suffix after its name, here "test sp - should panic".
  CaseDescriptor should_panic = named("sp");
  should_panic.should_panic = ShouldPanic::yes();
  formatter->case_result(should_panic, kOk, std::nullopt, "", RunTally{});
  EXPECT_EQ(
      "\nrunning 1 test (shuffle seed: 77)\ntest alpha has been running for over 60 seconds\n"
      "test sp - should panic ... ok\n",
      rig.sink.text());
}

TEST(PrettyFormat, ResultWords) {
  CaseDescriptor with_reason = named("r");
  with_reason.ignore = true;
  with_reason.ignore_message = "slow";
  // For an ignored case the should-panic suffix is dropped, so the expected line is plain "test s
  // ... ignored".
  CaseDescriptor ignored_should_panic = named("s");
  ignored_should_panic.ignore = true;
  ignored_should_panic.should_panic = ShouldPanic::yes();
  struct Row {
    const CaseDescriptor* descriptor;
    CaseOutcome outcome;
    bool color;
    std::string expected;
  } rows[] = {
      {&kAlpha, kOk, false, "test alpha ... ok\n"},
      {&kAlpha, kOk, true, "test alpha ... \x1b[32mok\x1b[0m\n"},
      {&kAlpha, kFailed, true, "test alpha ... \x1b[31mFAILED\x1b[0m\n"},
      {&kAlpha, {CaseOutcome::Kind::failed_with_message, "m"}, false, "test alpha ... FAILED\n"},
      {&kAlpha, kIgnored, true, "test alpha ... \x1b[33mignored\x1b[0m\n"},
      {&with_reason, kIgnored, false, "test r ... ignored, slow\n"},
      {&ignored_should_panic, kIgnored, false, "test s ... ignored\n"},
      {&kAlpha,
       {CaseOutcome::Kind::time_limit_failed, {}},
       true,
       "test alpha ... \x1b[31mFAILED (time limit exceeded)\x1b[0m\n"},
  };
  for (const Row& row : rows) {
    Rig rig;
    // Multi-threaded mode makes case_result write the whole line, so each row needs just that one
    // event and no case_start.
    rig.settings.multi_threaded = true;
    rig.settings.use_color = row.color;
    make_pretty_formatter(rig.settings)
        ->case_result(*row.descriptor, row.outcome, std::nullopt, "", RunTally{});
    EXPECT_EQ(row.expected, rig.sink.text());
  }
}

// Both limits are inclusive: 49 ms stays plain, 50 and 99 ms are yellow, 100 ms is red. The word
// stays a green "ok" even at 100 ms, because the formatter colours the figure but takes the
// verdict from the outcome it is given.
TEST(PrettyFormat, TimeFiguresAreColouredByTheKindsThresholds) {
  const CaseDescriptor unit = named("u", CaseKind::unit);  // 50 ms warn, 100 ms critical
  struct Row {
    milliseconds time;
    std::string figure;
  } rows[] = {
      {milliseconds(49), " <0.049s>"},
      {milliseconds(50), "\x1b[33m <0.050s>\x1b[0m"},
      {milliseconds(99), "\x1b[33m <0.099s>\x1b[0m"},
      {milliseconds(100), "\x1b[31m <0.100s>\x1b[0m"},
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.settings.multi_threaded = true;
    rig.settings.use_color = true;
    rig.settings.time_limits = TimeLimits{};
    make_pretty_formatter(rig.settings)->case_result(unit, kOk, row.time, "", RunTally{});
    EXPECT_EQ("test u ... \x1b[32mok\x1b[0m" + row.figure + "\n", rig.sink.text());
  }
}

TEST(PrettyFormat, ShowOutputWritesTheSuccessesBlockEvenWithoutOutput) {
  Rig rig;
  rig.settings.show_output = true;
  RunTally tally;
  tally.passed = 2;
  // The list is deliberately out of order: the names come out sorted, alpha before zeta. With both
  // outputs empty, the heading appears twice with no output section in between.
  tally.successes = {{&kZeta, ""}, {&kAlpha, ""}};
  make_pretty_formatter(rig.settings)->run_finish(tally);
  EXPECT_EQ(
      "\nsuccesses:\n\nsuccesses:\n    alpha\n    zeta\n"
      "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
      "0.00s\n\n",
      rig.sink.text());
}

TEST(PrettyFormat, TimeFailuresGetTheirOwnBlock) {
  Rig rig;
  RunTally tally;
  // The failed count covers both lists: one ordinary failure and one time failure make 2.
  tally.failed = 2;
  tally.failures = {{&kBeta, "x"}};
  tally.time_failures = {{&kAlpha, ""}};
  make_pretty_formatter(rig.settings)->run_finish(tally);
  EXPECT_EQ(
      "\nfailures:\n\n---- beta stdout ----\nx\n\nfailures:\n    beta\n"
      "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    alpha\n"
      "\ntest result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; finished "
      "in 0.00s\n\n",
      rig.sink.text());
}

TEST(ResultsBlock, NamesSortedOutputsInListOrderInvalidBytesReplaced) {
  // Outputs keep the list order, zeta before alpha, while the names below them are sorted. Beta
  // printed nothing, so it gets no output section but is still listed. The byte 0xFF is not valid
  // UTF-8 and becomes U+FFFD, the bytes EF BF BD.
  const std::vector<CaseAndOutput> cases = {{&kZeta, "z\xff\n"}, {&kBeta, ""}, {&kAlpha, "a\n"}};
  EXPECT_EQ(
      "\nfailures:\n\n---- zeta stdout ----\nz\xEF\xBF\xBD\n\n---- alpha stdout ----\na\n\n"
      "\nfailures:\n    alpha\n    beta\n    zeta\n",
      results_block("failures", cases, false));
}

TEST(ResultsBlock, OnATerminalControlCharactersAreShownNotSent) {
  const std::vector<CaseAndOutput> cases = {{&kAlpha, "\x1b[8mhidden\r\nover\rwrite\xff\n"}};
  EXPECT_EQ(
      "\nfailures:\n\n---- alpha stdout ----\n\\u{1b}[8mhidden\r\nover\\rwrite\xEF\xBF\xBD\n\n"
      "\nfailures:\n    alpha\n",
      results_block("failures", cases, true));
  Rig rig;
  // The same escaping must also be reached through a formatter, by way of the to_terminal setting.
  rig.settings.to_terminal = true;
  RunTally tally;
  tally.failed = 1;
  tally.failures = {{&kAlpha, "\x1b]0;title\x07"}};
  make_terse_formatter(rig.settings)->run_finish(tally);
  EXPECT_NE(rig.sink.text().find("\\u{1b}]0;title\\u{7}\n"), std::string::npos) << rig.sink.text();
}

TEST(Listing, PrettyCountsAndTerseLines) {
  // Only the pretty listing ends with a count. A blank line separates it from the names, so with
  // no tests it has no leading newline.
  struct Row {
    std::size_t tests;
    std::string pretty_end;
  } rows[] = {{0, "0 tests, 0 benchmarks\n"},
              {1, "\n1 test, 0 benchmarks\n"},
              {2, "\n2 tests, 0 benchmarks\n"}};
  for (const Row& row : rows) {
    Rig pretty;
    Rig terse;
    auto p = make_pretty_formatter(pretty.settings);
    auto t = make_terse_formatter(terse.settings);
    std::string lines;
    for (Formatter* f : {p.get(), t.get()}) f->discovery_start();
    for (std::size_t i = 0; i < row.tests; ++i) {
      for (Formatter* f : {p.get(), t.get()}) f->case_discovered(kAlpha, "test");
      lines += "alpha: test\n";
    }
    p->discovery_finish(DiscoveryCounts{row.tests, 0, 0});
    t->discovery_finish(DiscoveryCounts{row.tests, 0, 0});
    EXPECT_EQ(lines + row.pretty_end, pretty.sink.text());
    EXPECT_EQ(lines, terse.sink.text());
  }
  EXPECT_EQ("1 test, 1 benchmark\n", discovery_counts_line(DiscoveryCounts{1, 1, 0}));
}

TEST(TerseFormat, RowsOf87MarksEndInProgress) {
  Rig rig;
  auto formatter = make_terse_formatter(rig.settings);
  formatter->run_start(180, std::nullopt);
  // 175 results make two full rows of 87 and one mark over. Index 3 is the ignored case, so the
  // first row is three dots, an i and 83 dots.
  for (int i = 0; i < 175; ++i)
    formatter->case_result(kAlpha, i == 3 ? kIgnored : kOk, std::nullopt, "", RunTally{});
  std::string expected = "\nrunning 180 tests\n";
  expected += "...i" + std::string(83, '.') + " 87/180\n";
  expected += std::string(87, '.') + " 174/180\n";
  expected += ".";
  EXPECT_EQ(expected, rig.sink.text());
  // A failure closes the open row first, counting the cases reported before it.
  formatter->case_result(kZeta, kFailed, std::nullopt, "", RunTally{});
  // The failure ends the row with 175/180, which leaves out the failing case itself, and takes a
  // line of its own. The next pass then starts a fresh row.
  formatter->case_result(kAlpha, kOk, std::nullopt, "", RunTally{});
  expected += " 175/180\nzeta --- FAILED\n.";
  EXPECT_EQ(expected, rig.sink.text());
}

TEST(TerseFormat, FailureAtRowStartAndColour) {
  Rig rig;
  rig.settings.use_color = true;
  auto formatter = make_terse_formatter(rig.settings);
  formatter->run_start(2, std::nullopt);
  // No row is open yet, so no progress count comes before the failure line. The terse format
  // prints a plain FAILED for an exceeded time limit, without the pretty format's extra words.
  formatter->case_result(kZeta, {CaseOutcome::Kind::time_limit_failed, {}}, std::nullopt, "",
                         RunTally{});
  formatter->case_result(kAlpha, kOk, std::nullopt, "", RunTally{});
  EXPECT_EQ("\nrunning 2 tests\nzeta --- \x1b[31mFAILED\x1b[0m\n\x1b[32m.\x1b[0m", rig.sink.text());
}

TEST(TerseFormat, FinishHasNoTimeFailureBlockAndNamesALoneIgnoredReason) {
  CaseDescriptor with_reason = named("r");
  with_reason.ignore = true;
  with_reason.ignore_message = "slow";
  {
    Rig rig;
    RunTally tally;
    // When the run's single case was ignored, its reason follows the summary.
    tally.total = 1;
    tally.ignored = 1;
    tally.ignores = {&with_reason};
    make_terse_formatter(rig.settings)->run_finish(tally);
    EXPECT_EQ(
        "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; finished in "
        "0.00s\n\n"
        "test: r, ignore_message: slow\n\n",
        rig.sink.text());
  }
  {
    Rig rig;
    RunTally tally;
    tally.total = 2;
    tally.failed = 1;
    // The time failure shows only through the failed count and the FAILED verdict; the terse
    // format prints no block naming alpha.
    tally.time_failures = {{&kAlpha, ""}};
    make_terse_formatter(rig.settings)->run_finish(tally);
    EXPECT_EQ(
        "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
        "finished in 0.00s\n\n",
        rig.sink.text());
  }
}

}  // namespace
}  // namespace runner::detail
