#pragma once
// Running one case, with its output captured, into a CompletedCase.

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "command_line/run_options.hpp"
#include "formats/outcome.hpp"

namespace runner::detail {

class CaseClocks;

struct CompletedCase {
  const CaseDescriptor* descriptor = nullptr;
  CaseOutcome outcome;
  std::optional<std::chrono::nanoseconds> exec_time;  // only when time limits are present
  std::string output;                                 // captured bytes, possibly empty
  // For standard error just after the case's result line (runner::write_after_result).
  std::string after_result;
};

// What every case of a run shares; it outlives all case threads of the run.
struct CaseRunContext {
  bool run_tests = true;
  bool capture = true;
  std::optional<TimeLimits> time_limits;
  // Where each case's clock is kept for the reporting thread; none: only the case reads it.
  CaseClocks* clocks = nullptr;
  // Under fail-fast in a process the runner ends itself: the first failure stops every other
  // case from acquiring anything new (ExitCleanup::acquire), before it releases what it holds.
  bool stop_on_failure = false;
  // Cleared by the first failure report of the run: only that one gets the backtrace note.
  std::atomic<bool> no_failure_reported_yet{true};
};

// Called as a Failure is made: on a case thread under fail-fast, a case that fails by it stops
// the run from acquiring anything new before its own releases let another case go on.
void note_failure_raised() noexcept;

// Whether a failure's report carries a backtrace (TESTRUN_BACKTRACE, read now): asked as a Failure
// is raised, which then takes the backtrace of its throw point, and as the report is written.
// Never throws.
bool backtrace_wanted() noexcept;

// Runs the case on the calling thread (or reports it ignored without running it).
CompletedCase run_case(const CaseDescriptor& descriptor, CaseRunContext& context);

// Thrown when a case thread cannot be started for a reason other than a thread limit.
class SpawnError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;  // what(): "failed to spawn thread to run test: ..."
};

}  // namespace runner::detail
