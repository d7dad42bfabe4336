#include <windows.h>

#include <memory>
#include <system_error>

#include "os_error.hpp"
#include "utf8/utf16.hpp"

namespace harness::detail {
namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t* text) const noexcept { ::LocalFree(text); }
};

// The system's own text for the code, without the line end FormatMessage appends.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(buffer);
  if (length == 0 || buffer == nullptr) return "Unknown error";
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  return utf8::from_utf16(text);
}

}  // namespace

std::string describe_os_error(int code) {
  return system_message(static_cast<DWORD>(code)) + " (os error " + std::to_string(code) + ", " +
         std::string(os_error_kind(code)) + ")";
}

std::string_view os_error_kind(int code) noexcept {
  switch (code) {
    // Codes the standard library's own mapping leaves out or puts elsewhere.
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: return "not found";
    case ERROR_DIRECTORY: return "not a directory";
    case ERROR_DIR_NOT_EMPTY: return "directory not empty";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return "broken pipe";
    case ERROR_BAD_EXE_FORMAT: return "executable file format error";
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME: return "invalid filename";
    case ERROR_ENVVAR_NOT_FOUND: return "not found";
    default: break;
  }
  const std::error_condition condition = std::system_category().default_error_condition(code);
  if (condition.category() != std::generic_category()) return "uncategorized";
  return errno_kind(condition.value());
}

// A Windows process ends with an exit code, never by a signal.
std::string signal_description(int) { return {}; }

}  // namespace harness::detail
