/*
 * Picks the worker count from the first source that is present. An explicit count wins before the
 * setting is even looked at, so a malformed setting matters only without one.
 */
#include "command_line/worker_count.hpp"

#include <limits>

#include "text/decimal_number.hpp"

namespace runner::detail {

std::variant<std::size_t, SettingProblem> settle_worker_count(
    std::optional<std::size_t> test_threads, const std::optional<std::string>& setting,
    unsigned hardware_threads) {
  if (test_threads) return *test_threads;
  if (setting) {
    const text::DecimalNumber number =
        text::parse_decimal(*setting, std::numeric_limits<std::size_t>::max());
    if (!number.value || *number.value == 0) {
      return SettingProblem{"TESTRUN_THREADS is `" + *setting + "`, should be a positive integer"};
    }
    return static_cast<std::size_t>(*number.value);
  }
  // The standard library reports 0 when the hardware's thread count is unknown.
  return hardware_threads > 0 ? std::size_t{hardware_threads} : std::size_t{1};
}

}  // namespace runner::detail
