#pragma once
// The runner's own settings, TESTRUN_*: each one's name and how its value reads. They are read
// here and nowhere else; the CI engines' settings are ci_settings'.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "command_line/run_options.hpp"

namespace runner::detail {

// Looks up an environment setting; gives a value only when it is set to valid UTF-8 text.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// A switch is on when it is set to anything but "0", the empty text included.

// TESTRUN_UNSTABLE, set to anything (even "0"): `-Z unstable-options` is accepted.
bool unstable_switch_set(const EnvLookup& env);
// TESTRUN_NOCAPTURE on: the cases' output is not captured.
bool no_capture_switched_on(const EnvLookup& env);
// TESTRUN_SHUFFLE on: the cases run in random order (read with unstable options only).
bool shuffle_switched_on(const EnvLookup& env);
// TESTRUN_SHUFFLE_SEED (read with unstable options only): none when unset, the seed when it is
// a number, else the message that ends the process.
std::variant<std::optional<std::uint64_t>, std::string> shuffle_seed_setting(const EnvLookup& env);
// TESTRUN_TIME_UNIT, TESTRUN_TIME_INTEGRATION, TESTRUN_TIME_DOC ("warn,critical" milliseconds):
// fills the thresholds from those that are set; gives the message that ends the process for the
// first bad one.
std::optional<std::string> read_time_settings(const EnvLookup& env, TimeLimits& limits);
// TESTRUN_THREADS as set (settle_worker_count judges it).
std::optional<std::string> threads_setting(const EnvLookup& env);
// TESTRUN_BACKTRACE on: a failure's report carries a backtrace in place of the note. A setting
// that cannot be read counts as off.
bool backtrace_switched_on(const EnvLookup& env) noexcept;

}  // namespace runner::detail
