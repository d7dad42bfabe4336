#include "sandbox/json_object.hpp"

#include "text/escape.hpp"

namespace harness::detail {

JsonObject& JsonObject::add(std::string_view key, std::string_view text) {
  add_key(key);
  members_ += json_string(text);
  return *this;
}

JsonObject& JsonObject::add(std::string_view key, std::uint64_t number) {
  add_key(key);
  members_ += std::to_string(number);
  return *this;
}

std::string JsonObject::text() const { return "{" + members_ + "}"; }

void JsonObject::add_key(std::string_view key) {
  if (!members_.empty()) members_ += ',';
  members_ += json_string(key);
  members_ += ':';
}

std::string json_string(std::string_view text) {
  return '"' + text::json_escaped(text, text::JsonDelete::keep) + '"';
}

}  // namespace harness::detail
