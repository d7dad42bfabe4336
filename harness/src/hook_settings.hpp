#pragma once
// The names of the settings that bound a hook run, read where the run starts and named wherever
// the suite speaks of them (messages, hints, the warnings for look-alike names).

#include <string_view>

namespace harness::detail {

inline constexpr std::string_view kOutputGraceSetting = "AUTO_PICK_OUTPUT_GRACE_MS";
inline constexpr std::string_view kTimeLimitSetting = "AUTO_PICK_HOOK_TIMEOUT_MS";
// How many times each case runs the hook, a fresh home each time.
inline constexpr std::string_view kRepeatSetting = "AUTO_PICK_REPEAT";

}  // namespace harness::detail
