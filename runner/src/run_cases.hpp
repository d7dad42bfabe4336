#pragma once
// Running and listing the selected cases, reported through one formatter.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "ci_settings.hpp"
#include "output_sink.hpp"
#include "run_options.hpp"

namespace runner::detail {

// What a run takes from its surroundings, settled before anything is written.
struct RunSetup {
  OutputSink* out = nullptr;
  std::size_t workers = 1;
  bool stdout_is_terminal = false;
  std::optional<Shard> shard;
  // Also receives the run's JUnit document, whatever the console format.
  std::optional<std::string> junit_file;
  // When a case still running earns the long-running warning; shortened only by tests.
  std::chrono::nanoseconds long_running_after = std::chrono::seconds(60);
};

// Returns whether no case failed. Throws OutputError when the report, the log or the JUnit file
// cannot be written, and SpawnError when a case thread cannot be started. Every case thread is joined
// before this returns, also cases abandoned by fail_fast.
bool run_cases(const RunOptions& options, std::span<const CaseDescriptor> table, const RunSetup& setup);

// Throws OutputError when the listing or the log cannot be written.
void list_cases(const RunOptions& options, std::span<const CaseDescriptor> table, OutputSink& out);

}  // namespace runner::detail
