#include "execution/run_cases.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "execution/output_capture.hpp"
#include "string_sink.hpp"

namespace runner::detail {
namespace {

using std::chrono::milliseconds;

// Atomic because a worker thread sets it while the test's own thread resets and reads it.
std::atomic<bool> abandoned_case_finished{false};

void passes() {}
void fails() { fail("failed on purpose"); }
void sleeps_300ms() { std::this_thread::sleep_for(milliseconds(300)); }
void sleeps_600ms() { std::this_thread::sleep_for(milliseconds(600)); }
// Waits as for something another case holds, then does its own work.
void waits_then_works() {
  std::this_thread::sleep_for(milliseconds(300));
  // From here the warning time counts anew, so the 300 ms already slept no longer bring the
  // warning closer.
  restart_case_clock();
  std::this_thread::sleep_for(milliseconds(300));
}
// Waits as for a lock another case holds, with its clock paused, then works briefly.
void waits_paused_then_works() {
  pause_case_clock();
  std::this_thread::sleep_for(milliseconds(600));
  // Ends the pause and starts the count at zero. With a 300 ms warning time the new deadline is
  // about 600 + 300 = 900 ms, well after the case ends at about 650 ms.
  restart_case_clock();
  std::this_thread::sleep_for(milliseconds(50));
}
void sleeps_then_marks() {
  std::this_thread::sleep_for(milliseconds(300));
  // Set only after the sleep, so a true value proves that the case ran to its end.
  abandoned_case_finished = true;
}

CaseDescriptor make(std::string_view name, void (*run)(), bool ignore = false) {
  CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.ignore = ignore;
  descriptor.run = run;
  return descriptor;
}

// Replaces the elapsed time, which differs from run to run: "finished in 0.31s" becomes "finished
// in X.XXs". Text without such a phrase comes back unchanged.
std::string masked(const std::string& text) {
  return std::regex_replace(text, std::regex("finished in \\d+\\.\\d\\ds"), "finished in X.XXs");
}

// Members are built anew for each test, so every test starts with an empty sink. The redirect
// lasts for the whole test and puts the streams' buffers back when the fixture is destroyed.
class RunCases : public ::testing::Test {
 protected:
  // Builds a new RunSetup for each call, but the sink is shared and keeps growing. A test that
  // calls this several times and looks at the text has to reset sink_ in between. The default
  // warning time of 60 s keeps warnings out of tests that are not about them.
  bool run(const RunOptions& options, std::span<const CaseDescriptor> table, std::size_t workers,
           milliseconds long_running_after = milliseconds(60000), RunNotes notes = {}) {
    RunSetup setup;
    setup.out = &sink_;
    setup.workers = workers;
    setup.long_running_after = long_running_after;
    setup.notes = notes;
    return run_cases(options, table, setup);
  }

  StandardStreamRedirect redirect_;
  StringSink sink_;
};

TEST_F(RunCases, OneWorkerReportsInTableOrder) {
  const CaseDescriptor table[] = {make("b_fails", fails), make("a_passes", passes),
                                  make("c_ignored", passes, true)};
  EXPECT_FALSE(run(RunOptions{}, table, 1));
  const std::string text = masked(sink_.text());
  // Position 0 means that the report starts with this text. The comparison stops at the opening
  // parenthesis, so what follows the thread's name there is left unchecked.
  EXPECT_EQ(0u, text.find("\nrunning 3 tests\ntest b_fails ... FAILED\ntest a_passes ... ok\ntest "
                          "c_ignored ... ignored\n"
                          "\nfailures:\n\n---- b_fails stdout ----\n\nthread 'b_fails' ("));
  EXPECT_NE(std::string::npos,
            text.find("\n\nfailures:\n    b_fails\n\ntest result: FAILED. 1 passed; 1 failed; "
                      "1 ignored; 0 measured; 0 filtered out; finished in X.XXs\n\n"));
}

// The verdict is the runner's, from the outcomes it counted, whichever format writes the report.
TEST_F(RunCases, TheVerdictFollowsTheOutcomesInEveryFormat) {
  // The ignored case has a failing body: were it run by mistake, the passing table would turn red.
  const CaseDescriptor passing[] = {make("a_passes", passes), make("b_ignored", fails, true)};
  const CaseDescriptor failing[] = {make("a_passes", passes), make("b_fails", fails)};
  for (const Format format : {Format::pretty, Format::terse, Format::json, Format::junit}) {
    RunOptions options;
    options.format = format;
    // Only the returned value matters here, so the reports of all formats may pile up in the one
    // sink.
    EXPECT_TRUE(run(options, passing, 1)) << static_cast<int>(format);
    EXPECT_FALSE(run(options, failing, 1)) << static_cast<int>(format);
    EXPECT_FALSE(run(options, failing, 2)) << static_cast<int>(format);
  }
}

TEST_F(RunCases, SeveralWorkersWarnALongRunningCaseExactlyOnce) {
  const CaseDescriptor table[] = {make("quick", passes), make("slow", sleeps_300ms)};
  // The slow case sleeps 300 ms, six times the warning time of 50 ms, which leaves room for a slow
  // machine. The notice says "60 seconds" even with this shortened time.
  EXPECT_TRUE(run(RunOptions{}, table, 2, milliseconds(50)));
  const std::string text = sink_.text();
  const std::string warning = "test slow has been running for over 60 seconds\n";
  const std::size_t at = text.find(warning);
  ASSERT_NE(std::string::npos, at);
  // Searching from one past the first hit finds any second notice.
  EXPECT_EQ(std::string::npos, text.find(warning, at + 1));
  EXPECT_EQ(std::string::npos, text.find("test quick has been running"));
  // The warning comes before the slow case's result.
  EXPECT_LT(at, text.find("test slow ... ok\n"));
}

TEST_F(RunCases, TheLongRunningWarningCountsFromARestartedClock) {
  // Past its first deadline (500 ms) the case has run 600 ms, but only 300 ms since its clock
  // restarted: its deadline moved to 800 ms, after its end.
  const CaseDescriptor table[] = {make("quick", passes), make("waits", waits_then_works)};
  EXPECT_TRUE(run(RunOptions{}, table, 2, milliseconds(500)));
  EXPECT_EQ(std::string::npos, sink_.text().find("has been running"));
}

TEST_F(RunCases, NoLongRunningWarningWhileTheClockIsPaused) {
  // Its first deadline (300 ms) comes while it waits with its clock paused; it then works 50 ms.
  const CaseDescriptor table[] = {make("quick", passes), make("waits", waits_paused_then_works)};
  EXPECT_TRUE(run(RunOptions{}, table, 2, milliseconds(300)));
  EXPECT_EQ(std::string::npos, sink_.text().find("has been running"));
}

// Where the suite's notes come: the report's length at each, in order.
std::vector<std::string> noted;
// The recording callbacks capture nothing, so they reach the sink through this pointer. A test
// must set it before a run with kRecordingNotes, because note_moment dereferences it without a
// check.
const StringSink* noted_sink = nullptr;
// The length of the report at the time of the call shows where in the text the note falls: "long
// at 80" means that 80 bytes had been written by then.
void note_moment(const char* moment) {
  noted.push_back(std::string(moment) + " at " + std::to_string(noted_sink->text().size()));
}
constexpr RunNotes kRecordingNotes{
    .before_first_case = []() noexcept { note_moment("before"); },
    .after_long_running_notice = []() noexcept { note_moment("long"); },
    .after_summary = []() noexcept { note_moment("summary"); }};

TEST_F(RunCases, TheSuitesNotesComeBeforeTheFirstCaseAfterEachNoticeAndAfterTheSummary) {
  const CaseDescriptor table[] = {make("quick", passes), make("slow", sleeps_300ms)};
  for (const std::size_t workers : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(workers);
    // Emptied in place, so that positions count from zero for each worker count. The sink's
    // address stays the same.
    sink_ = StringSink();
    noted.clear();
    noted_sink = &sink_;
    EXPECT_TRUE(run(RunOptions{}, table, workers, milliseconds(50), kRecordingNotes));
    const std::string text = sink_.text();
    // The first note must come when the report has reached exactly the point where the first
    // result line begins, that is after the heading and before any result.
    std::vector<std::string> expected = {"before at " + std::to_string(text.find("test quick"))};
    // A notice is expected only with two workers; a single worker gives none, as
    // OneWorkerNeverWarns also checks.
    if (workers == 2) {
      const std::string notice = "test slow has been running for over 60 seconds\n";
      // The start of the notice plus its length is its end, so the note must come directly after
      // the notice and before any further output.
      expected.push_back("long at " + std::to_string(text.find(notice) + notice.size()));
    }
    expected.push_back("summary at " + std::to_string(text.size()));
    EXPECT_EQ(expected, noted) << text;
  }
}

TEST_F(RunCases, NoNotesWhenNoCaseRuns) {
  const CaseDescriptor table[] = {make("ignored", passes, true)};
  noted.clear();
  noted_sink = &sink_;
  // First a table whose one case is ignored, then an empty table: both runs succeed, yet not even
  // the summary note is called.
  EXPECT_TRUE(run(RunOptions{}, table, 1, milliseconds(60000), kRecordingNotes));
  EXPECT_TRUE(run(RunOptions{}, {}, 2, milliseconds(60000), kRecordingNotes));
  EXPECT_EQ(std::vector<std::string>{}, noted);
}

TEST_F(RunCases, OneWorkerNeverWarns) {
  const CaseDescriptor table[] = {make("slow", sleeps_300ms)};
  // The case runs 300 ms with a warning time of 50 ms, so the lack of a notice comes from the
  // single worker and not from the case being too quick.
  EXPECT_TRUE(run(RunOptions{}, table, 1, milliseconds(50)));
  EXPECT_EQ(std::string::npos, sink_.text().find("has been running"));
}

TEST_F(RunCases, FailFastAbandonsRunningCasesButJoinsThem) {
  abandoned_case_finished = false;
  // The two workers take the first two cases. The second fails at once while the first still
  // sleeps, so the run is stopped with one case in progress and one not yet started.
  const CaseDescriptor table[] = {make("abandoned", sleeps_then_marks), make("fails", fails),
                                  make("never", passes)};
  RunOptions options;
  options.fail_fast = true;
  EXPECT_FALSE(run(options, table, 2));
  // The flag is set about 300 ms after the failure. Finding it set shows that run_cases waited for
  // the abandoned case before returning; otherwise its thread could still be using the table and
  // the setup.
  EXPECT_TRUE(abandoned_case_finished);
  const std::string text = masked(sink_.text());
  // An abandoned case gets no result line and is not counted either, hence "0 passed" below
  // although its body ran to the end.
  EXPECT_EQ(std::string::npos, text.find("test abandoned ..."));
  EXPECT_EQ(std::string::npos, text.find("test never"));
  EXPECT_NE(std::string::npos, text.find("test result: FAILED. 0 passed; 1 failed; 0 ignored"));
}

// Each kind of failure stops a fail-fast run, with one worker and with two: a failure thrown, a
// case over its time limit, and a should-panic case that returned.
TEST_F(RunCases, FailFastStopsAtEveryKindOfFailure) {
  // The body returns normally, which counts as a failure once a panic is expected.
  CaseDescriptor did_not_panic = make("did_not_panic", passes);
  did_not_panic.should_panic = ShouldPanic::yes();
  struct Row {
    CaseDescriptor failing;
    const char* line;
  };
  const Row rows[] = {
      {make("fails", fails), "test fails ... FAILED <"},
      {make("too_slow", sleeps_300ms), "test too_slow ... FAILED (time limit exceeded) <"},
      {did_not_panic, "test did_not_panic - should panic ... FAILED <"}};
  for (const Row& row : rows) {
    for (const std::size_t workers : {std::size_t{1}, std::size_t{2}}) {
      SCOPED_TRACE(std::string(row.failing.name) + ", workers " + std::to_string(workers));
      sink_ = StringSink();
      // With two workers the failing case runs beside a slower one, which is abandoned; with
      // either, the last case must never start.
      std::vector<CaseDescriptor> table = {row.failing, make("never", passes)};
      // Placed second, so that both workers are busy from the start. Its 600 ms outlast the 300 ms
      // of too_slow, so the second worker does not become free for the last case before the
      // failure is known.
      if (workers == 2) table.insert(table.begin() + 1, make("slower", sleeps_600ms));
      RunOptions options;
      options.fail_fast = true;
      options.time_limits = TimeLimits{};
      // Makes an exceeded limit a failure, which the too_slow row needs: its body sleeps 300 ms
      // and then returns normally. With limits set, the result line goes on after the verdict, so
      // the expected texts end at "<".
      options.time_limits->error_on_excess = true;
      EXPECT_FALSE(run(options, table, workers));
      const std::string text = sink_.text();
      EXPECT_NE(std::string::npos, text.find(row.line)) << text;
      EXPECT_EQ(std::string::npos, text.find("test never")) << text;
    }
  }
}

TEST_F(RunCases, IgnoredCasesTakeSlotsAndEveryCaseIsReported) {
  const CaseDescriptor table[] = {make("a", passes, true), make("b", sleeps_300ms),
                                  make("c", passes, true), make("d", passes)};
  // While one worker sleeps in b, the other can go through the remaining cases, so the place of
  // b's line is not fixed. Only the order of the two ignored cases is compared below.
  EXPECT_TRUE(run(RunOptions{}, table, 2));
  const std::string text = masked(sink_.text());
  for (const char* line :
       {"test a ... ignored\n", "test b ... ok\n", "test c ... ignored\n", "test d ... ok\n"}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line;
  }
  EXPECT_LT(text.find("test a ..."), text.find("test c ..."));
}

// What a case's body finds written when it starts. The sink is written by the reporting thread
// alone, which waits for a result while these cases run.
const StringSink* watched_sink = nullptr;
std::string written_at_start;
std::mutex looked_mutex;
std::condition_variable looked_changed;
bool looked = false;  // guarded by looked_mutex

void records_the_report() {
  written_at_start = watched_sink->text();
  {
    const std::lock_guard lock(looked_mutex);
    looked = true;
  }
  looked_changed.notify_all();
}
void waits_for_the_look() {
  std::unique_lock lock(looked_mutex);
  looked_changed.wait(lock, [] { return looked; });
}

// The report is held while the reporting thread works, but never past a case's start. Under
// ThreadSanitizer a line written after the start shows besides as a race on the sink.
TEST_F(RunCases, ACaseStartsOnlyOnceEveryLineDueBeforeItIsWritten) {
  watched_sink = &sink_;
  looked = false;
  const CaseDescriptor one_by_one[] = {make("a", passes), make("b", records_the_report)};
  EXPECT_TRUE(run(RunOptions{}, one_by_one, 1));
  EXPECT_EQ("\nrunning 2 tests\ntest a ... ok\ntest b ... ", written_at_start);

  // c starts once a's result is taken, while b waits for c to have looked.
  sink_ = StringSink();
  looked = false;
  const CaseDescriptor beside[] = {make("a", passes), make("b", waits_for_the_look),
                                   make("c", records_the_report)};
  EXPECT_TRUE(run(RunOptions{}, beside, 2));
  EXPECT_EQ("\nrunning 3 tests\ntest a ... ok\n", written_at_start);
}

TEST_F(RunCases, LogFileGetsOneLinePerResult) {
  const std::filesystem::path log = std::filesystem::temp_directory_path() / "run_cases_test.log";
  const CaseDescriptor table[] = {make("fails", fails), make("passes", passes)};
  RunOptions options;
  options.logfile = log.string();
  // One worker makes the order of the log lines predictable. Each holds the outcome followed by
  // the case's name.
  EXPECT_FALSE(run(options, table, 1));
  std::ifstream in(log);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ("failed fails\nok passes\n", content.str());
  in.close();  // Windows deletes no file that is still open
  std::filesystem::remove(log);
}

TEST_F(RunCases, UncreatableLogFileEndsTheRunBeforeAnyOutput) {
  const CaseDescriptor table[] = {make("passes", passes)};
  RunOptions options;
  options.logfile = "/nonexistent-folder/run.log";
  // The file's folder is expected to be missing, so opening the log fails. The empty sink shows
  // that the log is opened before the report's heading is written.
  EXPECT_THROW(run(options, table, 1), OutputError);
  EXPECT_EQ("", sink_.text());
}

TEST(ListCases, SelectedCasesWithCounts) {
  const CaseDescriptor table[] = {make("alpha", passes), make("beta", passes, true),
                                  make("gamma", passes)};
  RunOptions options;
  options.skip = {"gamma"};
  StringSink sink;
  // The ignored case is listed like any other, while the skipped one is neither shown nor counted:
  // three cases less gamma give "2 tests".
  list_cases(options, table, std::nullopt, sink);
  EXPECT_EQ("alpha: test\nbeta: test\n\n2 tests, 0 benchmarks\n", sink.text());
}

// The names of a pretty report's result lines ("test <name> ... ok") or listing lines
// ("<name>: test"), in order.
std::vector<std::string> names_in(const std::string& text, bool listing) {
  std::vector<std::string> names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (listing && line.ends_with(": test")) {
      // Cuts the six characters of ": test" off the end, so "alpha: test" gives "alpha".
      names.push_back(line.substr(0, line.size() - 6));
    } else if (!listing && line.starts_with("test ") && line.find(" ... ") != std::string::npos) {
      // Skips the five characters of "test " and stops before " ... ". In "test alpha ... ok" the
      // separator is at 10, so 10 - 5 = 5 characters remain: "alpha".
      names.push_back(line.substr(5, line.find(" ... ") - 5));
    }
  }
  return names;
}

// A listing shows what a run with the same options and shard runs, in the order it runs them.
TEST(ListCases, ListsWhatARunRunsInItsOrder) {
  // The names overlap on purpose, so substring and exact matching select differently: skipping
  // "beta" drops three cases by substring but only one when exact.
  const CaseDescriptor table[] = {
      make("alpha", passes),     make("alpha_beta", passes), make("beta", passes, true),
      make("beta_gamma", fails), make("gamma", passes),      make("delta", passes),
      make("epsilon", passes),
  };
  struct Row {
    std::string label;
    std::vector<std::string> filters;
    std::vector<std::string> skip;
    bool exact = false;
    std::optional<Shard> shard;
    std::optional<std::uint64_t> seed;
  };
  // The shard applies to what the filter left. The filter "a" leaves six cases, all but epsilon,
  // and shard 2 of 3 keeps positions 2 and 5 of those, beta and delta.
  const Row rows[] = {
      {"everything", {}, {}, false, std::nullopt, std::nullopt},
      {"filters", {"alpha", "gamma"}, {}, false, std::nullopt, std::nullopt},
      {"exact filters", {"alpha", "gamma"}, {}, true, std::nullopt, std::nullopt},
      {"skip", {}, {"beta"}, false, std::nullopt, std::nullopt},
      {"exact skip", {}, {"beta"}, true, std::nullopt, std::nullopt},
      {"shard 0 of 2", {}, {}, false, Shard{0, 2}, std::nullopt},
      {"shard 2 of 3 after a filter", {"a"}, {}, false, Shard{2, 3}, std::nullopt},
      {"seed", {}, {}, false, std::nullopt, 7},
      {"seed, skip and shard", {}, {"delta"}, false, Shard{1, 2}, 12345},
  };
  for (const Row& row : rows) {
    RunOptions options;
    options.filters = row.filters;
    options.skip = row.skip;
    options.exact = row.exact;
    options.shuffle_seed = row.seed;

    StringSink listing;
    list_cases(options, table, row.shard, listing);
    StringSink report;
    {
      // Covers only the run, so the streams have their own buffers back when the expectations
      // report.
      const StandardStreamRedirect redirect;
      RunSetup setup;
      setup.out = &report;
      setup.shard = row.shard;
      (void)run_cases(options, table, setup);
    }
    const std::vector<std::string> listed = names_in(listing.text(), true);
    EXPECT_EQ(listed, names_in(report.text(), false)) << row.label;
    // Two empty lists would compare equal and prove nothing, so each row has to select at least
    // one case.
    EXPECT_FALSE(listed.empty()) << row.label;
  }
}

}  // namespace
}  // namespace runner::detail
