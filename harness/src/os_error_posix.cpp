#include <cerrno>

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

}  // namespace harness::detail
