#include <cerrno>
#include <cstring>

#include "os_error.hpp"

namespace harness::detail {

std::string describe_os_error(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ", " +
         std::string(os_error_kind(code)) + ")";
}

std::string_view os_error_kind(int code) noexcept {
  // The one code the Windows C runtime lacks.
  if (code == EDQUOT) return "quota exceeded";
  return errno_kind(code);
}

std::string signal_description(int signal) {
  // strsignal may share its buffer between threads: cases call this only while they hold the
  // env lock, and the text is copied at once.
  const char* text = ::strsignal(signal);
  return text == nullptr ? std::string() : std::string(text);
}

}  // namespace harness::detail
