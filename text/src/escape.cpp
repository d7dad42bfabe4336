/*
 * Rewrites text for JSON strings, for quoted messages and for terminals. Each form is built in one
 * pass from left to right, with no state kept between calls. Only the quoted form checks whether
 * multi-byte sequences are well formed; the other two let stray bytes through.
 */
#include "text/escape.hpp"

#include <cstdint>
#include <cstdio>

#include "utf8/utf8.hpp"

namespace text {

void append_json_escaped(std::string& out, std::string_view text, JsonDelete del) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size());
  for (const char c : text) {
    // Plain char may be signed, and bytes from 0x80 up would then count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0a: out += "\\n"; break;
      case 0x0c: out += "\\f"; break;
      case 0x0d: out += "\\r"; break;
      default:
        if (byte < 0x20 || (byte == 0x7f && del == JsonDelete::escape)) {
          out += "\\u00";
          // Two hex digits are enough, as only bytes below 0x80 get here: 0x1b gives '1' and 'b'.
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0f];
        } else {
          out += c;
        }
    }
  }
}

std::string json_escaped(std::string_view text, JsonDelete del) {
  std::string out;
  append_json_escaped(out, text, del);
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[pos]);
    if (byte >= 0x80) {
      // Copy a whole well-formed sequence, or show the stray byte.
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      // The lead byte only proposes a length. For a text ending in E2 9C the proposed three bytes
      // do not fit, so E2 is shown alone, and 9C follows as a stray byte on the next pass.
      if (length > 1 && pos + length <= text.size() && utf8::is_valid(text.substr(pos, length))) {
        out.append(text.substr(pos, length));
        pos += length;
        continue;
      }
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
      ++pos;
      continue;
    }
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[12];
          std::snprintf(hex, sizeof hex, "\\u{%x}", byte);
          out += hex;
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++pos;
  }
  out += '"';
  return out;
}

std::string visible_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const auto byte = static_cast<std::uint8_t>(text[pos]);
    unsigned shown = 0x100;  // none
    if (byte == '\r') {
      if (pos + 1 < text.size() && text[pos + 1] == '\n') {
        out += '\r';
        continue;
      }
      out += "\\r";
      continue;
    }
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) {
      shown = byte;
    } else if (byte == 0xC2 && pos + 1 < text.size()) {
      const auto next = static_cast<std::uint8_t>(text[pos + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        shown = next;
        ++pos;
      }
    }
    if (shown == 0x100) {
      out += static_cast<char>(byte);
      continue;
    }
    char hex[12];
    std::snprintf(hex, sizeof hex, "\\u{%x}", shown);
    out += hex;
  }
  return out;
}

}  // namespace text
