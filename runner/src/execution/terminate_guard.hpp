#pragma once
// Keeps a case's captured output when a failure cannot be caught and the process ends at once.

#include <exception>

namespace runner::detail {

// While alive, std::terminate first writes the terminating thread's captured output to
// standard output, then hands over to the handler that was installed before.
class TerminateGuard {
 public:
  TerminateGuard();
  TerminateGuard(const TerminateGuard&) = delete;
  TerminateGuard& operator=(const TerminateGuard&) = delete;
  ~TerminateGuard();

 private:
  std::terminate_handler previous_;
};

}  // namespace runner::detail
