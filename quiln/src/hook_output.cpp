/*
 * Builds the context texts for the host and the JSON line that carries one. Escaping has two
 * layers: markup when the id is placed between the tags, then JSON when the finished context
 * becomes a string literal.
 */
#include "hook_output.hpp"

#include "json_text.hpp"

namespace quiln {

std::string markup_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input keeps the entities' own ampersands from being escaped again: <&
  // becomes &lt;&amp;.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string session_start_line(std::string_view additional_context) {
  return R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":)" +
         json::string_literal(additional_context) + "}}\n";
}

std::string auto_pick_context() {
  return "<kve-live-auto-pick>Live auto-pick is on for this session: take the next ready task "
         "from the queue and start on it.</kve-live-auto-pick>";
}

std::string reorientation_context(std::string_view quiln_id) {
  return "<kve-reorientation>This session was cleared while quiln instance " +
         markup_escaped(quiln_id) +
         " is live for it: carry on with that instance's work.</kve-reorientation>";
}

}  // namespace quiln
