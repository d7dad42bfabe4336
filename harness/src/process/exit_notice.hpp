#pragma once
// Learning of a child's exit through a descriptor that can be polled beside its pipes (POSIX).

#include <sys/types.h>

#include <thread>

namespace harness::detail {

// Turns readable once process `pid`, a child of this process, has exited, without reaping it: a
// process descriptor where the system has one, else a pipe written by a thread that waits for
// the child. The child must have exited, or been killed, before this goes: the thread is joined.
class ExitNotice {
 public:
  enum class Source { process_descriptor, waiting_thread };

  // Throws OsError when neither can be had (std::system_error when the thread cannot start).
  explicit ExitNotice(pid_t pid, Source preferred = Source::process_descriptor);
  ExitNotice(const ExitNotice&) = delete;
  ExitNotice& operator=(const ExitNotice&) = delete;
  ~ExitNotice();

  int fd() const noexcept { return descriptor_; }
  Source source() const noexcept {
    return waiter_.joinable() ? Source::waiting_thread : Source::process_descriptor;
  }

 private:
  int descriptor_ = -1;
  std::thread waiter_;
};

}  // namespace harness::detail
