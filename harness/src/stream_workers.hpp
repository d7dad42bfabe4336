#pragma once
// The threads of one hook run that feed its input and drain its outputs: every one of them is
// stopped and joined on every way out.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace harness::detail {

class StreamWorkers {
 public:
  // `cancel` asks every thread to stop at once; it may be called more than once, must not
  // throw, and what it signals must outlive this object.
  explicit StreamWorkers(std::function<void()> cancel) noexcept : cancel_(std::move(cancel)) {}
  StreamWorkers(const StreamWorkers&) = delete;
  StreamWorkers& operator=(const StreamWorkers&) = delete;
  ~StreamWorkers();

  void start(std::function<void()> body);
  // Lets the threads finish by themselves for at most `grace`, then cancels the rest; joins all.
  void finish_within(std::chrono::milliseconds grace);

 private:
  void cancel_and_join() noexcept;

  std::function<void()> cancel_;
  std::mutex mutex_;
  std::condition_variable done_;
  int running_ = 0;  // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace harness::detail
