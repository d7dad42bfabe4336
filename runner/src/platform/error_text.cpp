/*
 * Builds debug forms of text: ill-formed bytes are replaced before quoting, and an OS error's
 * message is quoted while its kind goes in bare.
 */
#include "platform/error_text.hpp"

#include "text/escape.hpp"
#include "utf8/utf8.hpp"

namespace runner::detail {

std::string debug_quote(std::string_view text) { return text::quoted(utf8::decode_lossy(text)); }

std::string os_error_debug_form(int code, std::string_view kind, std::string_view message) {
  return "Os { code: " + std::to_string(code) + ", kind: " + std::string(kind) +
         ", message: " + debug_quote(message) + " }";
}

}  // namespace runner::detail
