/*
 * Parses the input as JSON and checks its members one after another, returning either the filled
 * Envelope or the reason for the first check that failed.
 */
#include "envelope.hpp"

#include "json_reader.hpp"

namespace quiln {

std::variant<Envelope, std::string> read_envelope(std::string_view input) {
  auto parsed = json::parse(input);
  if (const auto* error = std::get_if<json::ParseError>(&parsed)) return error->describe();
  const json::Value& document = std::get<json::Value>(parsed);
  if (document.kind != json::Value::Kind::object) return std::string("expected a JSON object");

  const std::string* source = document.string_member("source");
  if (source == nullptr) return std::string("member \"source\" must be a string");
  const std::string* session_id = document.string_member("session_id");
  if (session_id == nullptr) return std::string("member \"session_id\" must be a string");

  Envelope envelope{*source, std::nullopt, *session_id};
  // string_member would give nullptr both for an absent member and for one of another kind. Here
  // the two differ: absence is allowed, but a null or a number is refused.
  if (const json::Value* agent_type = document.member("agent_type")) {
    if (agent_type->kind != json::Value::Kind::string) {
      return std::string("member \"agent_type\" must be a string");
    }
    envelope.agent_type = agent_type->text;
  }
  return envelope;
}

}  // namespace quiln
