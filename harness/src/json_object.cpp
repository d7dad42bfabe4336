/*
 * Builds the text of a JSON object member by member: each add appends an escaped key and its value
 * to one string, and the braces come only with text(), which can therefore be called at any time
 * and gives {} when nothing was added.
 */
#include "json_object.hpp"

#include <cstdio>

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
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace harness::detail
