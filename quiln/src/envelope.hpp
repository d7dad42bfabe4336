#pragma once
// The session envelope the host writes to the hook's standard input.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quiln {

struct Envelope {
  std::string source;                     // "startup", "clear", ...
  std::optional<std::string> agent_type;  // set for sessions of a named agent type
  std::string session_id;
};

// Reads the envelope from the raw input: a JSON object with string members `source` and
// `session_id` and, optionally, a string `agent_type`; other members are the host's and are
// ignored. Gives the reason when the input is no such envelope.
std::variant<Envelope, std::string> read_envelope(std::string_view input);

}  // namespace quiln
