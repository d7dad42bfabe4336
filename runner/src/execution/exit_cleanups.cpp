#include "execution/exit_cleanups.hpp"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/platform.hpp"
#include "runner/runner.hpp"

namespace runner {
namespace {

struct Registry {
  // Recursive: std::terminate may strike on a thread that is acquiring or releasing.
  std::recursive_mutex mutex;
  std::list<ExitCleanup::Action> cleanups;  // guarded by mutex; oldest first
  bool refusing = false;                    // guarded by mutex
  bool ending = false;                      // guarded by mutex
};

// Never destroyed: a signal may end the process while static objects are being destroyed.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

}  // namespace

ExitCleanup ExitCleanup::acquire(const std::function<Action()>& acquire, SourceLocation where) {
  ExitCleanup cleanup;
  cleanup.node_.emplace_back();
  Registry& shared = registry();
  const std::lock_guard lock(shared.mutex);
  if (shared.refusing) {
    throw Failure("the run has stopped after a failure (fail-fast): nothing new is started", where);
  }
  cleanup.node_.front() = acquire();
  cleanup.registered_ = cleanup.node_.begin();
  shared.cleanups.splice(shared.cleanups.end(), cleanup.node_);
  cleanup.is_registered_ = true;
  return cleanup;
}

ExitCleanup::ExitCleanup(ExitCleanup&& other) noexcept
    : registered_(other.registered_), is_registered_(std::exchange(other.is_registered_, false)) {
  node_.splice(node_.end(), other.node_);
}

ExitCleanup& ExitCleanup::operator=(ExitCleanup&& other) noexcept {
  if (this != &other) {
    deregister();
    node_.clear();
    registered_ = other.registered_;
    is_registered_ = std::exchange(other.is_registered_, false);
    node_.splice(node_.end(), other.node_);
  }
  return *this;
}

ExitCleanup::~ExitCleanup() { deregister(); }

void ExitCleanup::release(const std::function<void()>& release) noexcept {
  const std::lock_guard lock(registry().mutex);
  if (!is_registered_) return;  // empty or moved from: its thing, if any, is another's
  release();
  deregister();
}

void ExitCleanup::deregister() noexcept {
  if (!is_registered_) return;
  Registry& shared = registry();
  const std::lock_guard lock(shared.mutex);
  node_.splice(node_.end(), shared.cleanups, registered_);
  is_registered_ = false;
}

namespace detail {

void run_exit_cleanups() noexcept {
  Registry& shared = registry();
  // Never unlocked: whatever a case thread acquires or releases from now on waits for the end.
  shared.mutex.lock();
  if (std::exchange(shared.ending, true)) return;
  for (auto cleanup = shared.cleanups.rbegin(); cleanup != shared.cleanups.rend(); ++cleanup) {
    try {
      if (*cleanup) (*cleanup)();
    } catch (...) {
      // A cleanup that throws anyway must not keep the others from running.
    }
  }
}

void refuse_acquisitions() noexcept {
  Registry& shared = registry();
  const std::lock_guard lock(shared.mutex);
  shared.refusing = true;
}

void end_process(int status) noexcept {
  run_exit_cleanups();
  std::_Exit(status);
}

void end_process_interrupted(int signal) noexcept {
  run_exit_cleanups();
  platform::die_interrupted(signal);
}

}  // namespace detail
}  // namespace runner
