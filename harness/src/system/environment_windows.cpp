#include <windows.h>

#include <memory>

#include "system/environment.hpp"
#include "utf8/utf16.hpp"

namespace harness::detail {
namespace {

struct EnvironmentStrings {
  void operator()(wchar_t* block) const noexcept { ::FreeEnvironmentStringsW(block); }
};

int last_error_or(DWORD fallback) noexcept {
  const DWORD error = ::GetLastError();
  return static_cast<int>(error != 0 ? error : fallback);
}

}  // namespace

int set_env(const std::string& name, const std::string& value) {
  if (!os::usable_env_name(name) || value.find('\0') != std::string::npos)
    return ERROR_INVALID_PARAMETER;
  if (::SetEnvironmentVariableW(utf8::to_utf16(name).c_str(), utf8::to_utf16(value).c_str())) {
    return 0;
  }
  return last_error_or(ERROR_INVALID_PARAMETER);
}

int remove_env(const std::string& name) {
  if (!os::usable_env_name(name)) return ERROR_INVALID_PARAMETER;
  if (::SetEnvironmentVariableW(utf8::to_utf16(name).c_str(), nullptr)) return 0;
  const int error = last_error_or(ERROR_INVALID_PARAMETER);
  // Removing what is not there is no error, as unsetenv has it.
  return error == ERROR_ENVVAR_NOT_FOUND ? 0 : error;
}

std::vector<EnvEntry> env_snapshot() {
  const std::unique_ptr<wchar_t, EnvironmentStrings> block(::GetEnvironmentStringsW());
  std::vector<EnvEntry> entries;
  if (!block) return entries;
  for (const wchar_t* entry = block.get(); *entry != L'\0';) {
    const std::wstring_view text(entry);
    entry += text.size() + 1;
    const std::size_t equals = text.find(L'=', 1);
    if (equals == std::wstring_view::npos) continue;
    entries.push_back(
        {utf8::from_utf16(text.substr(0, equals)), utf8::from_utf16(text.substr(equals + 1))});
  }
  return entries;
}

bool env_names_equal(std::string_view a, std::string_view b) noexcept {
  if (a == b) return true;
  try {
    const std::wstring wide_a = utf8::to_utf16(a);
    const std::wstring wide_b = utf8::to_utf16(b);
    // Windows' own rule for variable names: ordinal, upper-cased, no locale.
    return ::CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                  static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
  } catch (...) {
    return false;
  }
}

}  // namespace harness::detail
