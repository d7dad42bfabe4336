#include <windows.h>

#include "os/environment.hpp"
#include "utf8/utf16.hpp"

namespace os {

std::optional<std::string> get_env(const std::string& name) {
  if (!usable_env_name(name)) return std::nullopt;
  const std::wstring wide_name = utf8::to_utf16(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      // An empty value also gives 0, but leaves the error unset.
      if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return utf8::from_utf16(value);
    }
    value.resize(length);  // the size asked for, terminator included
  }
}

}  // namespace os
