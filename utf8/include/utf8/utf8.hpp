#pragma once
// UTF-8 checking and lossy decoding, shared by the runner (captured output) and the harness
// (hook output).

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

bool is_valid(std::string_view bytes) noexcept;

// Where the first ill-formed stretch starts, or std::string_view::npos when the bytes are valid.
// Runs of ASCII are checked several words at a time.
std::size_t first_invalid(std::string_view bytes) noexcept;

// Replaces each maximal ill-formed subpart (Unicode's recommended practice) by one U+FFFD.
// Valid input comes back unchanged; an rvalue argument is then moved, not copied.
std::string decode_lossy(std::string bytes);
std::string decode_lossy(std::string_view bytes);
// The same, for bytes whose first `valid_prefix` bytes are known to be well-formed (as
// first_invalid reported them): that prefix is taken as it is, not checked again.
std::string decode_lossy_after(std::string_view bytes, std::size_t valid_prefix);

}  // namespace utf8
