#pragma once
// Writing JSON text for the host.

#include <string>
#include <string_view>

namespace quiln::json {

// `text` (valid UTF-8) as a JSON string literal, quotes included: quote and backslash escaped,
// control characters as \b \f \n \r \t or \u00xx, everything else unchanged.
std::string string_literal(std::string_view text);

}  // namespace quiln::json
