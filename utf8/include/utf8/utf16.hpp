#pragma once
// Conversions between UTF-8 and the UTF-16 code units of Windows' wide-character interfaces.
// Each wchar_t holds one UTF-16 code unit, whatever the platform's wchar_t width.

#include <string>
#include <string_view>

namespace utf8 {

// Unpaired surrogates, which Windows allows in names, variables and paths, are written in their
// own three-byte form (as WTF-8 does): the result is valid UTF-8 exactly when the units were
// valid UTF-16, and to_utf16 gives the units back unchanged.
std::string from_utf16(std::wstring_view units);

// The inverse of from_utf16; every other ill-formed stretch becomes one U+FFFD.
std::wstring to_utf16(std::string_view bytes);

}  // namespace utf8
