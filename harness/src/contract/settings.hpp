#pragma once
// The name of every setting the harness reads or speaks of, in one place: where a run reads it,
// and wherever the suite names it (messages, hints, notes, the warnings for look-alike names).

#include <string>
#include <string_view>

#include "system/host.hpp"

namespace harness::detail {

// The build environment's setting of a built executable's path is this prefix and its name.
inline constexpr std::string_view kExecutableSettingPrefix = "BUILT_EXE_";
// The one such setting the suite reads: the quiln to run.
inline constexpr std::string_view kQuilnSetting = "BUILT_EXE_quiln";

// Every setting of the harness's own begins so.
inline constexpr std::string_view kSettingPrefix = "AUTO_PICK_";
// How long a hook's output may stay open once the hook has exited.
inline constexpr std::string_view kOutputGraceSetting = "AUTO_PICK_OUTPUT_GRACE_MS";
// How long a hook may run before it is ended.
inline constexpr std::string_view kTimeLimitSetting = "AUTO_PICK_HOOK_TIMEOUT_MS";
// How many times each case runs the hook, a fresh home each time.
inline constexpr std::string_view kRepeatSetting = "AUTO_PICK_REPEAT";
// Set by CTest to the configure setting AUTO_PICK_QUILN, which it gives the suite as
// BUILT_EXE_quiln unless ctest's own environment has one: the note and the hints then name the
// configure setting, which the user gave, rather than BUILT_EXE_quiln, which they did not.
inline constexpr std::string_view kConfiguredQuilnSetting = "AUTO_PICK_CONFIGURED_QUILN";
// How the note and the hints name that configure setting.
inline constexpr std::string_view kConfigureTimeQuiln = "AUTO_PICK_QUILN, set at configure time";

// The launcher prefix setting for this build's target, e.g. "TARGET_LAUNCHER_X86_64_LINUX".
inline std::string launcher_setting() { return "TARGET_LAUNCHER_" + target_name(); }

}  // namespace harness::detail
