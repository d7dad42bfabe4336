/*
 * Maps one session envelope to the hook's output line, consulting the live records only when the
 * session was cleared.
 */
#include "session_start.hpp"

#include "hook_output.hpp"
#include "live_record.hpp"

namespace quiln {

std::string session_start_output(const Envelope& envelope, const HookEnvironment& environment) {
  // Tested before the source, so these sessions stay silent on a clear as well as on a startup.
  if (environment.handoff_child || envelope.agent_type == "thessic") return {};
  if (envelope.source == "clear") {
    if (!environment.data_home) return {};
    const std::optional<std::string> instance =
        find_live_instance(*environment.data_home, envelope.session_id);
    return instance ? session_start_line(reorientation_context(*instance)) : std::string();
  }
  if (envelope.source == "startup") return session_start_line(auto_pick_context());
  return {};
}

}  // namespace quiln
