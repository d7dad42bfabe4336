#pragma once
// What one case came to, and the running account of a run.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "runner/runner.hpp"

namespace runner::detail {

struct CaseOutcome {
  enum class Kind { ok, failed, failed_with_message, ignored, time_limit_failed };
  Kind kind = Kind::ok;
  std::string message;  // failed_with_message: the failure text
  // failed: the first line of the failure's message, which the XML_OUTPUT_FILE copy of the
  // JUnit report gives its failure element; empty when the failure could not be read.
  std::string failure_line{};
  // How long the case ran, measured whether or not times are reported (the XML_OUTPUT_FILE
  // copy writes it); zero for a case that did not run.
  std::chrono::nanoseconds ran_for{0};
};

// Whether the case failed, in any of the ways a case fails: what fail-fast stops on (the tally
// counts the same three kinds as failed).
inline bool is_failure(const CaseOutcome& outcome) noexcept {
  return outcome.kind == CaseOutcome::Kind::failed ||
         outcome.kind == CaseOutcome::Kind::failed_with_message ||
         outcome.kind == CaseOutcome::Kind::time_limit_failed;
}

struct CaseAndOutput {
  const CaseDescriptor* descriptor;
  std::string output;  // captured bytes, possibly not valid UTF-8
};

struct RunTally {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::vector<CaseAndOutput> failures;   // failed and failed_with_message, in reporting order
  std::vector<CaseAndOutput> successes;  // ok
  std::vector<const CaseDescriptor*> ignores;
  std::vector<CaseAndOutput> time_failures;  // time_limit_failed
  std::chrono::nanoseconds elapsed{0};       // wall time of the whole run, set before run_finish

  // The run's verdict: no case failed. The runner's exit status follows it; formats only show it.
  bool succeeded() const noexcept { return failed == 0; }
};

// Counts a listing closes with.
struct DiscoveryCounts {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;  // listed cases marked ignore
};

}  // namespace runner::detail
