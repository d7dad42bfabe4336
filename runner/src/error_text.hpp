#pragma once
// Texts the runner shows for values and errors: the debug forms of strings and OS errors.

#include <string>
#include <string_view>

namespace runner::detail {

// The text between double quotes, with \" \\ \n \r \t and \u{..} for other control characters.
std::string debug_quote(std::string_view text);

// `Os { code: 32, kind: BrokenPipe, message: "Broken pipe" }`
std::string os_error_debug_form(int code, std::string_view kind, std::string_view message);

}  // namespace runner::detail
