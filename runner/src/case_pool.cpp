/*
 * Runs cases on at most size_ threads, added one at a time when no idle worker is free for a new
 * case. start queues a descriptor; a worker in work takes it, runs it outside the lock and sends
 * the result. mutex_ guards pending_, idle_ and closing_, but threads_ grows without it, so calls
 * to start must not overlap.
 */
#include "case_pool.hpp"

#include <system_error>

#include "brief_poll.hpp"
#include "platform.hpp"

namespace runner::detail {

CasePool::CasePool(std::size_t size, CaseRunContext& context, Channel<CompletedCase>& results)
    : size_(size == 0 ? 1 : size), context_(context), results_(results) {}

CasePool::~CasePool() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    wake_.store(true, std::memory_order_release);
  }
  work_ready_.notify_all();
  // work returns only once pending_ is empty, so joining waits until the queued cases have run.
  for (std::thread& thread : threads_) thread.join();
}

void CasePool::start(const CaseDescriptor& descriptor) {
  if (!context_.run_tests || descriptor.ignore) {
    results_.send(run_case(descriptor, context_));
    return;
  }
  bool needs_thread = false;
  {
    const std::lock_guard lock(mutex_);
    // Queued cases already claim idle workers: with 2 idle and 2 pending, a third case needs a new
    // thread.
    needs_thread = idle_ <= pending_.size() && threads_.size() < size_;
  }
  if (needs_thread) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error& error) {
      if (!platform::is_thread_limit_error(error.code().value())) {
        throw SpawnError("failed to spawn thread to run test: " + platform::os_error_debug(error.code().value()));
      }
      results_.send(run_case(descriptor, context_));
      return;
    }
  }
  {
    const std::lock_guard lock(mutex_);
    pending_.push_back(&descriptor);
    wake_.store(true, std::memory_order_release);
  }
  work_ready_.notify_one();
}

void CasePool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    if (pending_.empty() && !closing_) {
      lock.unlock();
      poll_briefly([this] { return wake_.load(std::memory_order_acquire); });
      lock.lock();
      work_ready_.wait(lock, [this] { return closing_ || !pending_.empty(); });
    }
    --idle_;
    if (pending_.empty()) return;
    const CaseDescriptor& descriptor = *pending_.front();
    pending_.pop_front();
    // Set again under the lock, so that idle workers do not end their poll for a case already
    // taken.
    wake_.store(closing_ || !pending_.empty(), std::memory_order_release);
    lock.unlock();

    platform::set_current_thread_name(descriptor.name);
    results_.send(run_case(descriptor, context_));
    lock.lock();
  }
}

}  // namespace runner::detail
