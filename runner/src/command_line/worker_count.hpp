#pragma once
// How many cases run at once.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "command_line/setting_problem.hpp"

namespace runner::detail {

// --test-threads, else TESTRUN_THREADS (a positive integer), else the hardware's thread count,
// else 1.
std::variant<std::size_t, SettingProblem> settle_worker_count(
    std::optional<std::size_t> test_threads, const std::optional<std::string>& setting,
    unsigned hardware_threads);

}  // namespace runner::detail
