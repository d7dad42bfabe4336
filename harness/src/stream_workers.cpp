/*
 * Runs each body on its own thread and counts the unfinished ones, so finish_within can wait for
 * zero before it cancels and joins.
 */
#include "stream_workers.hpp"

namespace harness::detail {

StreamWorkers::~StreamWorkers() { cancel_and_join(); }

void StreamWorkers::start(std::function<void()> body) {
  {
    // Counted before the thread exists, so a wait cannot see zero while a body has yet to begin.
    const std::lock_guard lock(mutex_);
    ++running_;
  }
  try {
    threads_.emplace_back([this, body = std::move(body)] {
      body();
      const std::lock_guard lock(mutex_);
      --running_;
      done_.notify_all();
    });
  } catch (...) {
    const std::lock_guard lock(mutex_);
    --running_;
    throw;
  }
}

void StreamWorkers::finish_within(std::chrono::milliseconds grace) {
  {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, grace, [this] { return running_ == 0; });
  }
  cancel_and_join();
}

void StreamWorkers::cancel_and_join() noexcept {
  cancel_();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace harness::detail
