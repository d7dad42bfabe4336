#include "execution/terminate_guard.hpp"

#include <atomic>
#include <cstdlib>

#include "execution/exit_cleanups.hpp"
#include "execution/output_capture.hpp"

namespace runner::detail {
namespace {

// A terminate handler is a plain function, so the handler to chain to has to live here; it is
// set and cleared only by TerminateGuard.
std::atomic<std::terminate_handler> chained_handler{nullptr};

[[noreturn]] void write_capture_then_terminate() noexcept {
  write_thread_capture_to_stdout();
  run_exit_cleanups();
  if (const std::terminate_handler next = chained_handler.load()) next();
  std::abort();
}

}  // namespace

TerminateGuard::TerminateGuard() : previous_(std::get_terminate()) {
  chained_handler.store(previous_);
  std::set_terminate(write_capture_then_terminate);
}

TerminateGuard::~TerminateGuard() {
  std::set_terminate(previous_);
  chained_handler.store(nullptr);
}

}  // namespace runner::detail
