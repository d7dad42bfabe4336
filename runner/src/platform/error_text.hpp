#pragma once
// Texts the runner shows for values and errors: the debug forms of strings and OS errors.

#include <string>
#include <string_view>

namespace runner::detail {

// The quoted form of a message, after lossy decoding: a message is text, so an ill-formed byte
// reads as U+FFFD here, as it does in every other place the runner shows the message.
std::string debug_quote(std::string_view text);

// `Os { code: 32, kind: BrokenPipe, message: "Broken pipe" }`
std::string os_error_debug_form(int code, std::string_view kind, std::string_view message);

}  // namespace runner::detail
