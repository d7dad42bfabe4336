#pragma once
// A many-senders, one-receiver queue: case threads hand their results to the reporting thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "execution/adaptive_poll.hpp"

namespace runner::detail {

template <typename T>
class Channel {
 public:
  void send(T value) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(std::move(value));
      queued_.store(queue_.size(), std::memory_order_release);
    }
    ready_.notify_one();
  }

  T receive() {
    poll_.poll([this] { return queued_.load(std::memory_order_acquire) != 0; });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty(); });
    return take();
  }

  // Nothing when the deadline passes first.
  template <typename Clock, typename Duration>
  std::optional<T> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
    poll_.poll([this] { return queued_.load(std::memory_order_acquire) != 0; });
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return std::nullopt;
    return take();
  }

 private:
  T take() {
    T value = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), readable without the lock
  AdaptivePoll poll_;                   // the receiver's only
};

}  // namespace runner::detail
