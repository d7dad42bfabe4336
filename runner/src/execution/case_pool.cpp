/*
 * Runs cases on threads started on demand and sends their outcomes to the results channel. start()
 * counts a case in in_flight_, adds a thread if the count exceeds those it has and size_ allows,
 * then queues the descriptor; work() takes it from the queue, waits while it is held, runs it and
 * sends the result. Each start_held() needs its release_held() before the next, as there is one
 * held_ and one deferred_. The queue changes under mutex_, while the atomics let threads poll
 * before they block.
 */
#include "execution/case_pool.hpp"

#include <system_error>
#include <utility>

#include "execution/adaptive_poll.hpp"
#include "platform/platform.hpp"

namespace runner::detail {

CasePool::CasePool(std::size_t size, CaseRunContext& context, Channel<CompletedCase>& results,
                   ThreadStarter start_thread)
    : size_(size == 0 ? 1 : size),
      start_thread_(std::move(start_thread)),
      context_(context),
      results_(results) {}

CasePool::~CasePool() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock, so that a worker between checking its condition and blocking cannot miss
    // the notification.
    closing_ = true;
    wake_.store(true, std::memory_order_release);
  }
  work_ready_.notify_all();
  released_.notify_all();
  for (platform::Thread& thread : threads_) thread.join();
}

void CasePool::start(const CaseDescriptor& descriptor) {
  if (!context_.run_tests || descriptor.ignore) {
    send(run_case(descriptor, context_));
    return;
  }
  // The count includes this case: with 2 threads and 2 cases in flight it becomes 3, and a third
  // thread is started if size_ allows.
  const std::size_t in_flight = in_flight_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (in_flight > threads_.size() && threads_.size() < size_) {
    // Room first: a thread that started must find its place.
    threads_.reserve(threads_.size() + 1);
    try {
      threads_.push_back(start_thread_ ? start_thread_([this] { work(); })
                                       : platform::Thread::start([this] { work(); }));
    } catch (const std::system_error& error) {
      // The case is not queued yet, so taking back the count is enough before running it here or
      // throwing.
      in_flight_.fetch_sub(1, std::memory_order_acq_rel);
      if (!platform::is_thread_limit_error(error.code().value())) {
        throw SpawnError("failed to spawn thread to run test: " +
                         platform::os_error_debug(error.code().value()));
      }
      send(run_case(descriptor, context_));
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

void CasePool::start_held(const CaseDescriptor& descriptor) {
  // With 4 threads and 3 cases in flight, start() raises the count to 4, which is not above 4, so
  // a held case starts no thread.
  const bool idle_thread_waits = in_flight_.load(std::memory_order_acquire) < threads_.size();
  if (!context_.run_tests || descriptor.ignore || !idle_thread_waits) {
    deferred_ = &descriptor;
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    // Must come before start() queues the case: a worker that took it earlier would find it not
    // held and run it at once.
    held_.store(&descriptor, std::memory_order_release);
  }
  start(descriptor);
}

void CasePool::release_held() {
  if (const CaseDescriptor* deferred = std::exchange(deferred_, nullptr)) {
    start(*deferred);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    held_.store(nullptr, std::memory_order_release);
  }
  released_.notify_all();
}

bool CasePool::wait_for_release(const CaseDescriptor& descriptor, AdaptivePoll& poll) {
  if (poll.poll([&] { return held_.load(std::memory_order_acquire) != &descriptor; })) return true;
  std::unique_lock lock(mutex_);
  released_.wait(lock,
                 [&] { return closing_ || held_.load(std::memory_order_relaxed) != &descriptor; });
  return held_.load(std::memory_order_relaxed) != &descriptor;
}

void CasePool::work() {
  // Each thread learns for itself how soon its work and its releases come.
  AdaptivePoll work_poll;
  AdaptivePoll release_poll;
  for (;;) {
    work_poll.poll([this] { return wake_.load(std::memory_order_acquire); });
    std::unique_lock lock(mutex_);
    work_ready_.wait(lock, [this] { return closing_ || !pending_.empty(); });
    // Empty here means the pool is closing; cases still queued are taken first.
    if (pending_.empty()) return;
    const CaseDescriptor& descriptor = *pending_.front();
    pending_.pop_front();
    wake_.store(closing_ || !pending_.empty(), std::memory_order_release);
    lock.unlock();

    platform::set_current_thread_name(descriptor.name);
    if (!wait_for_release(descriptor, release_poll)) {
      in_flight_.fetch_sub(1, std::memory_order_acq_rel);
      continue;
    }
    CompletedCase completed = run_case(descriptor, context_);
    // Lowered before the result goes out: a caller that starts its next case on receiving it must
    // find this thread counted as idle.
    in_flight_.fetch_sub(1, std::memory_order_acq_rel);
    send(std::move(completed));
  }
}

void CasePool::send(CompletedCase completed) noexcept {
  // Kept aside because the move may empty `completed` even when the send throws.
  const CaseDescriptor* descriptor = completed.descriptor;
  const CaseOutcome::Kind kind = completed.outcome.kind;
  const auto exec_time = completed.exec_time;
  try {
    results_.send(std::move(completed));
    return;
  } catch (...) {
  }
  // The output and the message are gone with the failed send; what is left needs no memory
  // but the channel's own.
  CompletedCase bare;
  bare.descriptor = descriptor;
  bare.outcome.kind =
      kind == CaseOutcome::Kind::failed_with_message ? CaseOutcome::Kind::failed : kind;
  bare.exec_time = exec_time;
  results_.send(std::move(bare));
}

}  // namespace runner::detail
