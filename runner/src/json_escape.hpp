#pragma once
// Text placed inside the double quotes of a JSON report line.

#include <string>
#include <string_view>

namespace runner::detail {

// Escapes byte by byte: quote and backslash get a backslash; 8, 9, 10, 12, 13 become \b \t \n
// \f \r; other bytes below 0x20 and 0x7f become \u00xx; every other byte passes unchanged, so
// the result is valid UTF-8 exactly when the input is.
void append_json_escaped(std::string& out, std::string_view text);
std::string json_escaped(std::string_view text);

}  // namespace runner::detail
