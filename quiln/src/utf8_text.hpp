#pragma once
// Well-formed UTF-8 as Unicode defines it: no overlong forms, no encoded surrogates, nothing
// beyond U+10FFFF.

#include <cstddef>
#include <string_view>

namespace quiln {

// The length (1 to 4) of the well-formed sequence that `bytes` starts with, or 0 when it starts
// with an ill-formed one or is empty.
std::size_t utf8_sequence_length(std::string_view bytes) noexcept;

bool is_utf8(std::string_view bytes) noexcept;

}  // namespace quiln
