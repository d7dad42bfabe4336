/*
 * Turns the text of environment settings into switches, a seed, time limits and a raw thread
 * count. Each function asks the lookup it is handed and keeps nothing between calls, so the caller
 * decides where values come from. Unset settings read as off, as none, or leave the limits as they
 * were; a malformed seed or time setting comes back as a message for the caller to act on.
 */
#include "command_line/testrun_settings.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <limits>

#include "text/decimal_number.hpp"

namespace runner::detail {
namespace {

constexpr std::string_view kUnstableSwitch = "TESTRUN_UNSTABLE";
constexpr std::string_view kCaptureSwitch = "TESTRUN_NOCAPTURE";
constexpr std::string_view kShuffleSwitch = "TESTRUN_SHUFFLE";
constexpr std::string_view kShuffleSeed = "TESTRUN_SHUFFLE_SEED";
constexpr std::string_view kThreads = "TESTRUN_THREADS";
constexpr std::string_view kBacktraceSwitch = "TESTRUN_BACKTRACE";

// Only the exact text "0" is off: "00" and "false" both count as on.
bool switch_on(const EnvLookup& env, std::string_view name) {
  const auto value = env(name);
  return value && *value != "0";
}

struct TimeSetting {
  std::string_view name;
  TimeThreshold TimeLimits::*threshold;
};

// Table order is checking order: with two bad settings, the one listed first is reported.
constexpr std::array<TimeSetting, 3> kTimeSettings{
    TimeSetting{"TESTRUN_TIME_UNIT", &TimeLimits::unit},
    TimeSetting{"TESTRUN_TIME_INTEGRATION", &TimeLimits::integration},
    TimeSetting{"TESTRUN_TIME_DOC", &TimeLimits::documentation},
};

std::optional<std::chrono::milliseconds> parse_milliseconds(std::string_view text) {
  // Larger values would not fit the duration type.
  const text::DecimalNumber number = text::parse_decimal(
      text, static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max()));
  if (!number.value) return std::nullopt;
  // Cannot turn negative: the limit above is the largest value of this signed type.
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*number.value));
}

}  // namespace

bool unstable_switch_set(const EnvLookup& env) { return env(kUnstableSwitch).has_value(); }

bool no_capture_switched_on(const EnvLookup& env) { return switch_on(env, kCaptureSwitch); }

bool shuffle_switched_on(const EnvLookup& env) { return switch_on(env, kShuffleSwitch); }

std::variant<std::optional<std::uint64_t>, std::string> shuffle_seed_setting(const EnvLookup& env) {
  const auto setting = env(kShuffleSeed);
  if (!setting) return std::optional<std::uint64_t>();
  const text::DecimalNumber number = text::parse_decimal(*setting);
  if (!number.value) {
    return "the setting " + std::string(kShuffleSeed) + " is `" + *setting +
           "`, but it should be a number";
  }
  return number.value;
}

// Thresholds are stored one setting at a time, so when a message comes back, `limits` may already
// hold the values of earlier settings.
std::optional<std::string> read_time_settings(const EnvLookup& env, TimeLimits& limits) {
  for (const TimeSetting& setting : kTimeSettings) {
    const auto value = env(setting.name);
    if (!value) continue;
    const std::string name(setting.name);
    const std::size_t comma = value->find(',');
    if (comma == std::string::npos) {
      return "Duration variable " + name +
             " expected to have 2 numbers separated by comma, but got " + *value;
    }
    // Split at the first comma: "50,100" gives "50" and "100". The views point into `value`, which
    // lives until this pass ends.
    const std::string_view parts[] = {std::string_view(*value).substr(0, comma),
                                      std::string_view(*value).substr(comma + 1)};
    std::chrono::milliseconds durations[2];
    for (std::size_t i = 0; i < 2; ++i) {
      const auto duration = parse_milliseconds(parts[i]);
      if (!duration) {
        return "Duration value in variable " + name + " is expected to be a number, but got " +
               std::string(parts[i]);
      }
      durations[i] = *duration;
    }
    // Equal times pass: "100,100" is accepted, "200,100" is refused.
    if (durations[0] > durations[1]) {
      return std::string("Test execution warn time should be less or equal to the critical time");
    }
    limits.*setting.threshold = TimeThreshold{durations[0], durations[1]};
  }
  return std::nullopt;
}

std::optional<std::string> threads_setting(const EnvLookup& env) { return env(kThreads); }

bool backtrace_switched_on(const EnvLookup& env) noexcept {
  // An exception leaving a noexcept function would end the process through std::terminate.
  try {
    return switch_on(env, kBacktraceSwitch);
  } catch (...) {
    return false;
  }
}

}  // namespace runner::detail
