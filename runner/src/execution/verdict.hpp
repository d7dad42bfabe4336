#pragma once
// How a case's return or failure, its should_panic setting and its time make its outcome.

#include <chrono>
#include <optional>

#include "command_line/run_options.hpp"
#include "execution/caught_failure.hpp"
#include "formats/outcome.hpp"

namespace runner::detail {

// `failure` is null when the case returned.
CaseOutcome verdict(const CaseDescriptor& descriptor, const CaughtFailure* failure);

// An ok outcome turns into time_limit_failed when limits are enforced and the time reached the
// critical duration of the case's kind.
CaseOutcome apply_time_limit(CaseOutcome outcome, const CaseDescriptor& descriptor,
                             const std::optional<TimeLimits>& limits,
                             std::optional<std::chrono::nanoseconds> exec_time);

}  // namespace runner::detail
