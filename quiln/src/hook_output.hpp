#pragma once
// The lines quiln prints for the host's SessionStart event.

#include <string>
#include <string_view>

namespace quiln {

// `text` made safe to stand between markup tags: & < > as entities, so that a value taken from
// outside can never open or close a tag of its own.
std::string markup_escaped(std::string_view text);

// One compact line, newline included:
// {"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":<context>}}
std::string session_start_line(std::string_view additional_context);

// The context of a clean start: the live auto-pick instruction.
std::string auto_pick_context();

// The context of a session cleared while quiln instance `quiln_id` is live for it.
std::string reorientation_context(std::string_view quiln_id);

}  // namespace quiln
