/*
 * Switches standard streams to bytes and reads environment variables through the wide Windows API,
 * returning text as UTF-8 and paths without a narrow conversion.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform.hpp"

namespace quiln::platform {

namespace {

std::optional<std::wstring> env_wide(const char* name) {
  // Each char widens to one wchar_t, which suits ASCII names only.
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::wstring(value);
}

}  // namespace

void use_binary_stdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

std::optional<std::string> env_text(const char* name) {
  const std::optional<std::wstring> value = env_wide(name);
  if (!value) return std::nullopt;
  const std::u8string text = std::filesystem::path(*value).u8string();
  return std::string(text.begin(), text.end());
}

std::optional<std::filesystem::path> env_path(const char* name) {
  std::optional<std::wstring> value = env_wide(name);
  // An empty value counts as unset here, whereas env_text returns it as an empty string.
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::path(std::move(*value));
}

}  // namespace quiln::platform
