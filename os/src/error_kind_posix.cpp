#include <cerrno>

#include "os/error_kind.hpp"

namespace os {

ErrorKind error_kind(int code) noexcept {
  // The one code the Windows C runtime lacks.
  if (code == EDQUOT) return ErrorKind::quota_exceeded;
  return errno_kind(code);
}

}  // namespace os
