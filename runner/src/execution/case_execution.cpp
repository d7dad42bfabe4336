#include "execution/case_execution.hpp"

#include "command_line/testrun_settings.hpp"

#include "execution/case_clock.hpp"
#include "execution/caught_failure.hpp"
#include "execution/exit_cleanups.hpp"
#include "execution/output_capture.hpp"
#include "execution/verdict.hpp"
#include "platform/platform.hpp"

namespace runner::detail {
namespace {

// A failure's line in the JUnit copy is a summary for dashboards; the whole text is in the
// case's output.
constexpr std::size_t kFailureLineBytes = 1024;

// The name failure reports give the running thread: the case's, also when a thread limit made
// the case run on the reporting thread.
thread_local std::string_view current_thread_name;

class ThreadNameScope {
 public:
  explicit ThreadNameScope(std::string_view name) : previous_(current_thread_name) {
    current_thread_name = name;
  }
  ThreadNameScope(const ThreadNameScope&) = delete;
  ThreadNameScope& operator=(const ThreadNameScope&) = delete;
  ~ThreadNameScope() { current_thread_name = previous_; }

 private:
  std::string_view previous_;
};

// The fail-fast refusal, decided here alone (see CaseRunContext::stop_on_failure): a case that
// fails refuses every acquisition of the run, as soon as its failure is certain, so that a case
// waiting for what it holds starts nothing the run abandons. A case that expects no failure is
// certain to fail once it raises one: at the throw point of a Failure, before the unwinding
// releases what it holds, or else as its exception is caught. Any other case fails, if it
// does, by its outcome.
class FailFastScope {
 public:
  FailFastScope(const CaseRunContext& context, const CaseDescriptor& descriptor) noexcept
      : armed_(context.stop_on_failure),
        raising_fails_(descriptor.should_panic.mode == ShouldPanic::Mode::no),
        previous_(current) {
    current = this;
  }
  FailFastScope(const FailFastScope&) = delete;
  FailFastScope& operator=(const FailFastScope&) = delete;
  ~FailFastScope() { current = previous_; }

  // A failure raised by the case on the calling thread, if it runs one.
  static void failure_raised() noexcept {
    if (current != nullptr && current->armed_ && current->raising_fails_) refuse_acquisitions();
  }

  void judged(const CaseOutcome& outcome) const noexcept {
    if (armed_ && is_failure(outcome)) refuse_acquisitions();
  }

 private:
  static thread_local const FailFastScope* current;

  bool armed_;
  bool raising_fails_;
  const FailFastScope* previous_;
};

thread_local const FailFastScope* FailFastScope::current = nullptr;

// What the case running on this thread leaves for standard error after its result line.
thread_local std::string* after_result = nullptr;

class AfterResultScope {
 public:
  explicit AfterResultScope(std::string& text) noexcept : previous_(after_result) {
    after_result = &text;
  }
  AfterResultScope(const AfterResultScope&) = delete;
  AfterResultScope& operator=(const AfterResultScope&) = delete;
  ~AfterResultScope() { after_result = previous_; }

 private:
  std::string* previous_;
};

}  // namespace

bool backtrace_wanted() noexcept {
  return backtrace_switched_on(
      [](std::string_view name) { return platform::env_text(std::string(name)); });
}

void note_failure_raised() noexcept { FailFastScope::failure_raised(); }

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
  const FailFastScope fail_fast(context, descriptor);
  const AfterResultScope after_result_scope(completed.after_result);
  const CaseClockScope clock(context.clocks, descriptor);
  try {
    descriptor.run();
  } catch (...) {
    // An exception other than a Failure is known only here.
    FailFastScope::failure_raised();
    failure = catch_current_failure(descriptor);
  }
  const auto ran_for = std::chrono::steady_clock::now() - clock.started();
  if (context.time_limits) completed.exec_time = ran_for;

  // Judged before the report is written, which releases a large message.
  try {
    completed.outcome = apply_time_limit(verdict(descriptor, failure ? &*failure : nullptr),
                                         descriptor, context.time_limits, completed.exec_time);
  } catch (...) {
    // Only a failure's message needs memory here: the case failed, whatever was lost.
    completed.outcome = CaseOutcome{CaseOutcome::Kind::failed, {}};
  }
  completed.outcome.ran_for = ran_for;
  if (failure) {
    // Before the report, which may release a long message.
    completed.outcome.failure_line = summary_line(failure->message, kFailureLineBytes);
    const bool first = context.no_failure_reported_yet.exchange(false);
    write_failure_report(current_thread_name, platform::current_thread_id(), *failure, first,
                         first && failure->backtrace_wanted);
  }
  if (capture) completed.output = capture->release();

  fail_fast.judged(completed.outcome);
  return completed;
}

}  // namespace runner::detail

namespace runner {

std::string_view current_case_name() noexcept { return detail::current_thread_name; }

void write_after_result(std::string_view text) {
  if (detail::after_result == nullptr) {
    write_to_stderr(text);
  } else {
    detail::after_result->append(text);
  }
}

}  // namespace runner
