#pragma once
// `quiln plugin-session-start`: what the hook prints for one session envelope.

#include <filesystem>
#include <optional>
#include <string>

#include "envelope.hpp"

namespace quiln {

// What the hook reads from its environment.
struct HookEnvironment {
  bool handoff_child = false;                      // QUILN_HANDOFF_CHILD is "1"
  std::optional<std::filesystem::path> data_home;  // KVE_HOME, when set and not empty
};

// The hook's standard output for the envelope, possibly empty:
//  - a hand-off child or a session of the wrapper agent type "thessic": nothing, not even a
//    word about auto-pick on standard error;
//  - "clear": the reorientation line when an instance is live for the session, else nothing;
//    a clear never auto-picks;
//  - "startup": the auto-pick line;
//  - any other source (for example "resume" or "compact"): nothing, as the session carries on
//    with what it had.
std::string session_start_output(const Envelope& envelope, const HookEnvironment& environment);

}  // namespace quiln
