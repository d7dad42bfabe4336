#pragma once
// Running and listing the selected cases, reported through one formatter.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "command_line/ci_settings.hpp"
#include "command_line/run_options.hpp"
#include "execution/long_running_watch.hpp"
#include "platform/output_sink.hpp"
#include "runner/runner.hpp"

namespace runner::detail {

// The process's exit status when a case failed or the run could not be done.
inline constexpr int kFailureStatus = 101;

// The process's exit status for a run's verdict (RunTally::succeeded), or for a help or listing
// written.
constexpr int exit_status(bool succeeded) noexcept { return succeeded ? 0 : kFailureStatus; }

// What a run takes from its surroundings, settled before anything is written.
struct RunSetup {
  OutputSink* out = nullptr;
  std::size_t workers = 1;
  bool terminal = false;        // standard output is a terminal (case output is then shown safe)
  bool terminal_color = false;  // standard output is a terminal that shows colour, and NO_COLOR
                                // does not ask for none
  std::optional<Shard> shard;
  // Also receives the run's JUnit document, whatever the console format (XML_OUTPUT_FILE, opened
  // before the run); it outlives the run.
  OutputSink* junit_copy = nullptr;
  // When a case still running earns the long-running warning; shortened only by tests, which
  // leaves the warning's text, which names kLongRunningAfter, as it is.
  std::chrono::nanoseconds long_running_after = kLongRunningAfter;
  // Set by a process that may end itself: when fail-fast abandons cases still running, called
  // with the run's exit status once the summary is written, instead of waiting for them.
  void (*end_abandoning)(int status) noexcept = nullptr;
  // The suite's notes beside the report (runner::RunNotes).
  RunNotes notes;
};

// Returns whether no case failed. Throws OutputError when the report, the log or the JUnit file
// cannot be written, and SpawnError when a case thread cannot be started. Every case thread is
// joined before this returns, also cases abandoned by fail_fast unless `end_abandoning` ends the
// process first.
bool run_cases(const RunOptions& options, std::span<const CaseDescriptor> table,
               const RunSetup& setup);

// Lists the cases a run with the same options and shard would run, in the order it would run
// them. Throws OutputError when the listing or the log cannot be written.
void list_cases(const RunOptions& options, std::span<const CaseDescriptor> table,
                std::optional<Shard> shard, OutputSink& out);

}  // namespace runner::detail
