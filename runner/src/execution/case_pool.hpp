#pragma once
// The threads that run cases. A thread is started only when a case finds none idle, up to the
// worker count, and is kept for later cases: starting a thread costs far more than a trivial case.
// While a pool thread runs a case it carries the case's name.
//
// Each thread waits for its cases in a place of its own, and the owner hands a case to one chosen
// idle thread: the one that became idle last, the likeliest still to be polling, so that the
// hand-over wakes nobody. A thread is idle as soon as its case has ended, before its result is
// taken, so that trivial cases keep a few threads busy while the rest sleep, and a start burst
// of trivial cases starts few threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "execution/case_execution.hpp"
#include "execution/channel.hpp"
#include "platform/platform.hpp"

namespace runner::detail {

// Starts a thread that runs `body`, or throws std::system_error as std::thread does when the
// system refuses one. Empty: platform::Thread::start, a thread with a stack of its own size;
// tests give one that refuses.
using ThreadStarter = std::function<platform::Thread(std::function<void()> body)>;

// Used by one owning thread: it starts the cases and receives their results.
class CasePool {
 public:
  // `context` must outlive the pool.
  CasePool(std::size_t size, CaseRunContext& context, ThreadStarter start_thread = {});
  CasePool(const CasePool&) = delete;
  CasePool& operator=(const CasePool&) = delete;
  // Lets every case already started run to its end, then joins every thread. A held case that
  // was never released does not run.
  ~CasePool();

  // Starts the case, whose CompletedCase the receive calls give. Ignored cases, and a case for
  // which a new thread is refused because a thread limit is reached, run on the calling thread
  // and are sent before this returns. Throws SpawnError when a thread is refused otherwise.
  // The caller starts no more cases at once than the pool's size; a case that finds every
  // thread busy and the pool at its size runs on the calling thread too.
  void start(const CaseDescriptor& descriptor);

  // A start in two steps, for a caller that writes something between choosing a case and
  // letting it run: an idle thread takes the case and its name at once, so that this work
  // overlaps the caller's, but runs it only on release_held(). A case that would not go to an
  // idle pool thread is started by release_held() instead. One case is held at a time.
  void start_held(const CaseDescriptor& descriptor);
  void release_held();

  // The results, in the order the cases ended.
  CompletedCase receive();
  // Nothing when the deadline passes first.
  std::optional<CompletedCase> receive_until(std::chrono::steady_clock::time_point deadline);

 private:
  struct Worker;

  void work(Worker& worker);
  // The thread that became idle last, if any.
  Worker* idle_worker();
  // An idle thread, a new one, or none when a thread limit refuses a new one.
  Worker* worker_for_case();
  void hand_over(Worker& worker, const CaseDescriptor& descriptor, bool release);
  // Sends the result; when memory runs short, its verdict without the captured output.
  void send(CompletedCase completed) noexcept;

  std::size_t size_;
  ThreadStarter start_thread_;
  CaseRunContext& context_;
  Channel<CompletedCase> results_;
  // The idle threads, the one idle last on top, each linking to the one idle before it: threads
  // push themselves, only the owner takes, so a taker never meets a node taken and put back.
  std::atomic<Worker*> idle_{nullptr};
  // The rest is the owning thread's only.
  std::vector<std::unique_ptr<Worker>> workers_;
  // The thread holding the case start_held handed it, until released.
  Worker* held_ = nullptr;
  // A held case the owner will start itself on release.
  const CaseDescriptor* deferred_ = nullptr;
};

}  // namespace runner::detail
