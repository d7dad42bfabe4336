#include "case_execution.hpp"

#include <iostream>

#include "caught_failure.hpp"
#include "output_capture.hpp"
#include "platform.hpp"
#include "verdict.hpp"

namespace runner::detail {
namespace {

// The name failure reports give the running thread: the case's, also when a thread limit made
// the case run on the reporting thread.
thread_local std::string_view current_thread_name;

class ThreadNameScope {
 public:
  explicit ThreadNameScope(std::string_view name) : previous_(current_thread_name) { current_thread_name = name; }
  ThreadNameScope(const ThreadNameScope&) = delete;
  ThreadNameScope& operator=(const ThreadNameScope&) = delete;
  ~ThreadNameScope() { current_thread_name = previous_; }

 private:
  std::string_view previous_;
};

bool backtrace_switched_on() {
  const auto setting = platform::env_text("TESTRUN_BACKTRACE");
  return setting && *setting != "0";
}

}  // namespace

CompletedCase run_case(const CaseDescriptor& descriptor, CaseRunContext& context) {
  CompletedCase completed;
  completed.descriptor = &descriptor;
  if (!context.run_tests || descriptor.ignore) {
    completed.outcome = CaseOutcome{CaseOutcome::Kind::ignored, {}};
    return completed;
  }

  const ThreadNameScope name_scope(descriptor.name);
  std::optional<ThreadCapture> capture;
  if (context.capture) capture.emplace();

  std::optional<CaughtFailure> failure;
  const auto started = std::chrono::steady_clock::now();
  try {
    descriptor.run();
  } catch (...) {
    failure = catch_current_failure(descriptor);
  }
  if (context.time_limits) completed.exec_time = std::chrono::steady_clock::now() - started;

  completed.outcome = apply_time_limit(verdict(descriptor, failure ? &*failure : nullptr), descriptor,
                                       context.time_limits, completed.exec_time);
  if (failure) {
    const bool first = context.no_failure_reported_yet.exchange(false);
    const std::string report = failure_report(current_thread_name, platform::current_thread_id(),
                                              *failure, first, first && backtrace_switched_on());
    // The message may be a large output: gone before the report is copied into the capture.
    failure.reset();
    // Through std::cerr, so the report lands in the capture, or on the console without one.
    std::cerr << report;
  }
  if (capture) completed.output = capture->release();
  return completed;
}

}  // namespace runner::detail
