// What the two platform twins do alike, written once.

#include "platform/platform.hpp"

#include <cerrno>

#include "os/error_kind.hpp"
#include "os/system_message.hpp"
#include "platform/error_text.hpp"

namespace runner::detail::platform {

std::string os_error_debug(int code) {
  return os_error_debug_form(code, os::kind_name(os::error_kind(code)), os::system_message(code));
}

// Threads are started through the threads library on both systems (pthread_create, std::thread),
// which reports a reached limit as EAGAIN.
bool is_thread_limit_error(int code) noexcept { return code == EAGAIN; }

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kNoHandle;
}

}  // namespace runner::detail::platform
