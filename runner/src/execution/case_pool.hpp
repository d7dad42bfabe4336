#pragma once
// The threads that run cases. A thread is started only when a case finds none idle, up to the
// worker count, and is kept for later cases: starting a thread costs far more than a trivial case.
// While a pool thread runs a case it carries the case's name.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "execution/case_execution.hpp"
#include "execution/channel.hpp"
#include "platform/platform.hpp"

namespace runner::detail {

// Starts a thread that runs `body`, or throws std::system_error as std::thread does when the
// system refuses one. Empty: platform::Thread::start, a thread with a stack of its own size;
// tests give one that refuses.
using ThreadStarter = std::function<platform::Thread(std::function<void()> body)>;

class CasePool {
 public:
  // `context` and `results` must outlive the pool.
  CasePool(std::size_t size, CaseRunContext& context, Channel<CompletedCase>& results,
           ThreadStarter start_thread = {});
  CasePool(const CasePool&) = delete;
  CasePool& operator=(const CasePool&) = delete;
  // Lets every case already started run to its end, then joins every thread. A held case that
  // was never released does not run.
  ~CasePool();

  // Starts the case, whose CompletedCase arrives on `results`. Ignored cases, and a case for
  // which a new thread is refused because a thread limit is reached, run on the calling thread
  // and are sent before this returns. Throws SpawnError when a thread is refused otherwise.
  // The caller starts no more cases at once than the pool's size.
  void start(const CaseDescriptor& descriptor);

  // A start in two steps, for a caller that writes something between choosing a case and
  // letting it run: an idle thread takes the case and its name at once, so that this work
  // overlaps the caller's, but runs it only on release_held(). A case that would not go to an
  // idle pool thread is started by release_held() instead. One case is held at a time.
  void start_held(const CaseDescriptor& descriptor);
  void release_held();

 private:
  void work();
  // Sends the result; when memory runs short, its verdict without the captured output.
  void send(CompletedCase completed) noexcept;
  // Waits while `descriptor` is held; false when the pool closes first.
  bool wait_for_release(const CaseDescriptor& descriptor, AdaptivePoll& poll);

  std::size_t size_;
  ThreadStarter start_thread_;
  CaseRunContext& context_;
  Channel<CompletedCase>& results_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable released_;
  std::deque<const CaseDescriptor*> pending_;  // guarded by mutex_
  bool closing_ = false;                       // guarded by mutex_
  // Set, under the lock, whenever pending_ holds a case or closing_ is set: idle threads poll it
  // before they block.
  std::atomic<bool> wake_{false};
  // The case handed to a thread but not yet released; changed under the lock.
  std::atomic<const CaseDescriptor*> held_{nullptr};
  // A held case the caller will start itself on release.
  const CaseDescriptor* deferred_ = nullptr;
  // Cases started on pool threads whose results are not yet on their way: a thread is started
  // only when more are in flight than there are threads.
  std::atomic<std::size_t> in_flight_{0};
  std::vector<platform::Thread> threads_;  // touched by the owning thread only
};

}  // namespace runner::detail
