#include "windows_path.hpp"

namespace harness::detail {

std::wstring extended_length_form(std::wstring_view full_path) {
  if (full_path.starts_with(L"\\\\?\\") || full_path.starts_with(L"\\\\.\\"))
    return std::wstring(full_path);
  if (full_path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full_path.substr(2));
  const bool drive = full_path.size() >= 3 && full_path[1] == L':' && full_path[2] == L'\\' &&
                     ((full_path[0] >= L'A' && full_path[0] <= L'Z') ||
                      (full_path[0] >= L'a' && full_path[0] <= L'z'));
  if (drive) return L"\\\\?\\" + std::wstring(full_path);
  return std::wstring(full_path);
}

}  // namespace harness::detail
