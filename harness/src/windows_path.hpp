#pragma once
// The extended-length form of Windows paths, as pure text so its rules are tested everywhere.

#include <string>
#include <string_view>

namespace harness::detail {

// `\\?\C:\dir` for a full drive path and `\\?\UNC\server\share` for a UNC one: the form in which
// the system's file calls take paths past 260 characters, and take them literally (no `/`, `.`
// or `..` handling), so the path must already be full and normalised, as GetFullPathNameW
// gives it. A path already in a `\\?\` or `\\.\` form, or one that is not full, is unchanged.
std::wstring extended_length_form(std::wstring_view full_path);

}  // namespace harness::detail
