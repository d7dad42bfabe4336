#pragma once
// Durations as report formats print them.

#include <chrono>
#include <string>

namespace runner::detail {

// Seconds as the shortest plain decimal that reads back as the same double, never with an
// exponent: 0, 0.000012, 1.5.
std::string seconds_text(std::chrono::nanoseconds duration);

}  // namespace runner::detail
