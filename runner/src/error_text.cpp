/*
 * Builds quoted, escaped text for messages; the OS error form passes its message through the same
 * quoting.
 */
#include "error_text.hpp"

#include <cstdio>

#include "utf8/utf8.hpp"

namespace runner::detail {

std::string debug_quote(std::string_view text) {
  // Decoded first, so the loop can copy bytes of multi-byte characters unchanged.
  const std::string decoded = utf8::decode_lossy(text);
  std::string quoted = "\"";
  for (const char c : decoded) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(byte));
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

std::string os_error_debug_form(int code, std::string_view kind, std::string_view message) {
  return "Os { code: " + std::to_string(code) + ", kind: " + std::string(kind) +
         ", message: " + debug_quote(message) + " }";
}

}  // namespace runner::detail
