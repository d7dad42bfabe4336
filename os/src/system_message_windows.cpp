/*
 * Fetches the system's text for an error code, trims its end and returns it as UTF-8; a code
 * without a text yields its number instead.
 */
#include <windows.h>

#include <memory>
#include <string_view>

#include "os/system_message.hpp"
#include "utf8/utf16.hpp"

namespace os {
namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t* text) const noexcept { ::LocalFree(text); }
};

}  // namespace

std::string system_message(int code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the call allocates the text and stores its address through this argument,
  // hence the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 alone,
  // as no arguments are given for them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(buffer);
  if (length == 0 || buffer == nullptr) return "Unknown error " + std::to_string(code);
  // FormatMessage ends the text with a line end, sometimes after a blank.
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  return utf8::from_utf16(text);
}

}  // namespace os
