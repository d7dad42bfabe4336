/*
 * Settles the number of workers from the first source that is present: the explicit option, then
 * the text of the setting, then the hardware's count. A malformed setting is returned as a
 * BadWorkerCount value, not thrown, so the caller must look at which alternative it got.
 */
#include "worker_count.hpp"

#include <charconv>

namespace runner::detail {

std::variant<std::size_t, BadWorkerCount> settle_worker_count(std::optional<std::size_t> test_threads,
                                                              const std::optional<std::string>& setting,
                                                              unsigned hardware_threads) {
  // An explicit count wins before the setting is read, so a malformed setting goes unnoticed here.
  if (test_threads) return *test_threads;
  if (setting) {
    std::size_t count = 0;
    const char* const end = setting->data() + setting->size();
    const auto [stop, error] = std::from_chars(setting->data(), end, count);
    // The whole text must be one number: "8x" stops before the end, "-1" and " 4" do not parse,
    // and a value too large for size_t gives an error.
    if (setting->empty() || error != std::errc() || stop != end || count == 0) {
      return BadWorkerCount{"TESTRUN_THREADS is `" + *setting + "`, should be a positive integer"};
    }
    return count;
  }
  // The standard library reports zero hardware threads when it cannot tell; one worker is used
  // then.
  return hardware_threads > 0 ? std::size_t{hardware_threads} : std::size_t{1};
}

}  // namespace runner::detail
