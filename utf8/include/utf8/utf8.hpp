#pragma once
// UTF-8 checking and lossy decoding, shared by the runner (captured output) and the harness
// (hook output).

#include <string>
#include <string_view>

namespace utf8 {

bool is_valid(std::string_view bytes) noexcept;

// Replaces each maximal ill-formed subpart (Unicode's recommended practice) by one U+FFFD.
// Valid input comes back unchanged; an rvalue argument is then moved, not copied.
std::string decode_lossy(std::string bytes);
std::string decode_lossy(std::string_view bytes);

}  // namespace utf8
