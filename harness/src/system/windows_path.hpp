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

// The inverse for programs that read no such form, as cmd.exe does: `\\?\C:\dir` and `\\.\C:\dir`
// become `C:\dir`, `\\?\UNC\server\share` and `\\.\UNC\server\share` become `\\server\share`.
// Every other path, including a `\\?\` or `\\.\` one that names no drive or share, is unchanged.
std::wstring without_extended_length_prefix(std::wstring_view path);

// Whether the path names one place whatever the current drive and folder: a drive path (`C:\`,
// `C:/`), a UNC path (`\\server\share`), or one in a `\\?\`, `\\.\` or `\\?\UNC\` form. The C++
// library reads the last three as having no root name and would put the current drive in front.
bool is_absolute_windows_path(std::wstring_view path) noexcept;

// A path read from a setting that holds an unpaired surrogate (legal in Windows names, written
// in its own three-byte form by utf8::from_utf16) cannot be passed on as UTF-8 text, as every
// path the suite hands a hook or writes in a message is. The message that says so, naming `what`
// the path is and the setting it came from and showing the value with the unit visible, e.g.
// `the temporary folder "C:\\t\xED\xA0\x80" from TMP holds an unpaired surrogate (U+D800), ...`;
// empty when the value holds none.
std::string unpaired_surrogate_problem(std::string_view what, std::string_view setting,
                                       std::string_view value);

}  // namespace harness::detail
