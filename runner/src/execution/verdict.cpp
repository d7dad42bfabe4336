/*
 * Decides a case's outcome in two steps. The first weighs the caught failure, if there is one,
 * against the should_panic setting; the second can only turn a pass into a time failure.
 * Mismatches carry a message, which the run's tally appends to the case's output after "note: ".
 */
#include "execution/verdict.hpp"

#include <string>

#include "platform/error_text.hpp"

namespace runner::detail {
namespace {

CaseOutcome failed_with(std::string message) {
  return CaseOutcome{CaseOutcome::Kind::failed_with_message, std::move(message)};
}

CaseOutcome did_not_fail(const CaseDescriptor& descriptor) {
  std::string message = "test did not panic as expected";
  if (!descriptor.source_path.empty()) {
    message += " at " + std::string(descriptor.source_path) + ":" +
               std::to_string(descriptor.start_line) + ":" + std::to_string(descriptor.start_col);
  }
  return failed_with(std::move(message));
}

}  // namespace

CaseOutcome verdict(const CaseDescriptor& descriptor, const CaughtFailure* failure) {
  const ShouldPanic& expected = descriptor.should_panic;
  switch (expected.mode) {
    case ShouldPanic::Mode::no:
      return CaseOutcome{failure == nullptr ? CaseOutcome::Kind::ok : CaseOutcome::Kind::failed,
                         {}};
    case ShouldPanic::Mode::yes:
      return failure != nullptr ? CaseOutcome{} : did_not_fail(descriptor);
    // The text mode is settled after the switch; the modes above never look at the failure's
    // payload or message.
    case ShouldPanic::Mode::yes_with_text: break;
  }
  if (failure == nullptr) return did_not_fail(descriptor);
  // Only a text payload can be searched, so any other fails here, even when the expected text is
  // empty.
  if (failure->payload != CaughtFailure::Payload::text) {
    return failed_with("expected panic with string value,\n found non-string value: `" +
                       failure->type_name +
                       "`\n     expected substring: " + debug_quote(expected.expected));
  }
  // A case-sensitive substring search: expected "overflow" accepts "add overflow at 3", and an
  // empty expected text accepts every text payload.
  if (failure->message.find(expected.expected) != std::string::npos) return CaseOutcome{};
  return failed_with("panic did not contain expected string\n      panic message: " +
                     debug_quote(failure->message) +
                     "\n expected substring: " + debug_quote(expected.expected));
}

CaseOutcome apply_time_limit(CaseOutcome outcome, const CaseDescriptor& descriptor,
                             const std::optional<TimeLimits>& limits,
                             std::optional<std::chrono::nanoseconds> exec_time) {
  if (outcome.kind != CaseOutcome::Kind::ok || !limits || !limits->error_on_excess || !exec_time)
    return outcome;
  // Reaching the limit is enough: with a critical duration of 500 ms, exactly 500 ms fails.
  if (*exec_time >= limits->for_kind(descriptor.case_kind).critical) {
    return CaseOutcome{CaseOutcome::Kind::time_limit_failed, {}};
  }
  return outcome;
}

}  // namespace runner::detail
