#pragma once
// A many-senders, one-receiver queue: case threads hand their results to the reporting thread.
// The receiver takes everything sent so far in one go under the lock and then hands it out one by
// one without it, so a receiver that falls behind many senders takes the lock once per batch.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "execution/adaptive_poll.hpp"

namespace runner::detail {

template <typename T>
class Channel {
 public:
  void send(T value) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(std::move(value));
      queued_.store(true, std::memory_order_release);
    }
    ready_.notify_one();
  }

  T receive() {
    if (taken_.empty()) {
      poll_.poll([this] { return queued_.load(std::memory_order_acquire); });
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !queue_.empty(); });
      take_all();
    }
    return next();
  }

  // Nothing when the deadline passes first.
  template <typename Clock, typename Duration>
  std::optional<T> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
    if (taken_.empty()) {
      poll_.poll([this] { return queued_.load(std::memory_order_acquire); });
      std::unique_lock lock(mutex_);
      if (!ready_.wait_until(lock, deadline, [this] { return !queue_.empty(); }))
        return std::nullopt;
      take_all();
    }
    return next();
  }

 private:
  // Under the lock.
  void take_all() noexcept {
    taken_.swap(queue_);
    queued_.store(false, std::memory_order_release);
  }

  T next() {
    T value = std::move(taken_.front());
    taken_.pop_front();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;              // sent, not yet taken; guarded by mutex_
  std::atomic<bool> queued_{false};  // !queue_.empty(), readable without the lock
  std::deque<T> taken_;              // the receiver's only: taken, not yet handed out
  AdaptivePoll poll_;                // the receiver's only
};

}  // namespace runner::detail
