#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "process/exit_notice.hpp"
#include "system/os_error.hpp"
#include "system/posix_features.hpp"

namespace harness::detail {

ExitNotice::ExitNotice(pid_t pid, Source preferred) {
  if (preferred == Source::process_descriptor) {
    descriptor_ = posix_features::open_process_descriptor(pid);
    if (descriptor_ >= 0) return;
  }
  // No process descriptor here (an older kernel, a sandbox that refuses the call): a thread
  // waits instead, without reaping, and says so through a pipe.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw OsError("cannot wait for process " + std::to_string(pid) + ": " +
                  describe_os_error(errno));
  }
  try {
    waiter_ = std::thread([pid, written = ends[1]] {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
             errno == EINTR) {
      }
      const char byte = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(written, &byte, 1);
      ::close(written);
    });
  } catch (...) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw;
  }
  descriptor_ = ends[0];
}

ExitNotice::~ExitNotice() {
  if (waiter_.joinable()) waiter_.join();
  ::close(descriptor_);
}

}  // namespace harness::detail
