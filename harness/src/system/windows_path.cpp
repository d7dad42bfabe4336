#include "system/windows_path.hpp"

#include <cstdio>

#include "text/escape.hpp"

namespace harness::detail {
namespace {

bool is_separator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

bool is_letter(wchar_t c) noexcept { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// `C:\` or `C:/` at the start.
bool starts_with_drive_root(std::wstring_view path) noexcept {
  return path.size() >= 3 && is_letter(path[0]) && path[1] == L':' && is_separator(path[2]);
}

bool has_prefix(std::wstring_view path) noexcept {
  return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\");
}

// `UNC\` in any letter case, as the system reads it.
bool is_unc_word(std::wstring_view rest) noexcept {
  const auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; };
  return rest.size() >= 4 && upper(rest[0]) == L'U' && upper(rest[1]) == L'N' &&
         upper(rest[2]) == L'C' && rest[3] == L'\\';
}

}  // namespace

std::wstring extended_length_form(std::wstring_view full_path) {
  if (has_prefix(full_path)) return std::wstring(full_path);
  if (full_path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full_path.substr(2));
  const bool drive = full_path.size() >= 3 && full_path[1] == L':' && full_path[2] == L'\\' &&
                     is_letter(full_path[0]);
  if (drive) return L"\\\\?\\" + std::wstring(full_path);
  return std::wstring(full_path);
}

std::wstring without_extended_length_prefix(std::wstring_view path) {
  if (!has_prefix(path)) return std::wstring(path);
  const std::wstring_view rest = path.substr(4);
  if (starts_with_drive_root(rest)) return std::wstring(rest);
  if (rest.size() > 4 && is_unc_word(rest)) {
    return L"\\\\" + std::wstring(rest.substr(4));
  }
  return std::wstring(path);
}

bool is_absolute_windows_path(std::wstring_view path) noexcept {
  return starts_with_drive_root(path) || (path.size() >= 3 && is_separator(path[0]) &&
                                          is_separator(path[1]) && !is_separator(path[2]));
}

std::string unpaired_surrogate_problem(std::string_view what, std::string_view setting,
                                       std::string_view value) {
  // A surrogate's three-byte form is ED A0..BF xx; in well-formed UTF-8, ED is followed by
  // 80..9F only, and a pair is always written as one four-byte character.
  for (std::size_t at = 0; at + 2 < value.size(); ++at) {
    const auto lead = static_cast<unsigned char>(value[at]);
    const auto second = static_cast<unsigned char>(value[at + 1]);
    if (lead != 0xED || second < 0xA0 || second > 0xBF) continue;
    const auto third = static_cast<unsigned char>(value[at + 2]);
    const unsigned unit = 0xD000u | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
    char code[8];
    std::snprintf(code, sizeof code, "U+%04X", unit);
    return std::string(what) + " " + text::quoted(value) + " from " + std::string(setting) +
           " holds an unpaired surrogate (" + code +
           "), which the suite cannot pass on: it hands paths to the hook and writes them in "
           "messages as UTF-8 text; give " +
           std::string(setting) + " a path that is valid Unicode";
  }
  return {};
}

}  // namespace harness::detail
