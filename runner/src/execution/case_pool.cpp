#include "execution/case_pool.hpp"

#include <atomic>
#include <optional>
#include <system_error>
#include <utility>

#include "execution/adaptive_poll.hpp"
#include "platform/platform.hpp"

namespace runner::detail {

// One pool thread's place. The owner writes it without a lock and takes the lock only to wake
// a thread that said it sleeps: a hand-over to a polling thread costs no system call. The
// thread says so under the lock before its last look, so either the owner sees that it sleeps,
// or the thread's last look sees what the owner wrote (both sides seq_cst).
struct CasePool::Worker {
  // Until `ready()` holds or the pool closes; whether `ready()` holds.
  template <typename Ready>
  bool wait(AdaptivePoll& poll, Ready ready) {
    if (!poll.poll([&] { return ready() || closing.load(); })) {
      std::unique_lock lock(mutex);
      sleeping.store(true);
      changed.wait(lock, [&] { return ready() || closing.load(); });
      sleeping.store(false);
    }
    return ready();
  }

  // After a change the thread waits for.
  void wake() {
    if (!sleeping.load()) return;
    { const std::lock_guard lock(mutex); }
    changed.notify_one();
  }

  std::mutex mutex;
  std::condition_variable changed;
  // The case handed over; none while idle. Cleared by the thread itself once the case ended.
  std::atomic<const CaseDescriptor*> assigned{nullptr};
  std::atomic<bool> released{false};  // `assigned` may run
  std::atomic<bool> closing{false};
  std::atomic<bool> sleeping{false};
  Worker* next_idle = nullptr;             // written by the thread before it pushes itself idle
  std::optional<platform::Thread> thread;  // the owner's only
};

CasePool::CasePool(std::size_t size, CaseRunContext& context, ThreadStarter start_thread)
    : size_(size == 0 ? 1 : size), start_thread_(std::move(start_thread)), context_(context) {}

CasePool::~CasePool() {
  for (const std::unique_ptr<Worker>& worker : workers_) {
    worker->closing.store(true);
    worker->wake();
  }
  for (const std::unique_ptr<Worker>& worker : workers_) worker->thread->join();
}

void CasePool::start(const CaseDescriptor& descriptor) {
  Worker* worker = !context_.run_tests || descriptor.ignore ? nullptr : worker_for_case();
  if (worker == nullptr) {
    send(run_case(descriptor, context_));
    return;
  }
  hand_over(*worker, descriptor, true);
}

void CasePool::start_held(const CaseDescriptor& descriptor) {
  held_ = !context_.run_tests || descriptor.ignore ? nullptr : idle_worker();
  if (held_ == nullptr) {
    deferred_ = &descriptor;
    return;
  }
  hand_over(*held_, descriptor, false);
}

void CasePool::release_held() {
  if (const CaseDescriptor* deferred = std::exchange(deferred_, nullptr)) {
    start(*deferred);
    return;
  }
  Worker* worker = std::exchange(held_, nullptr);
  if (worker == nullptr) return;
  worker->released.store(true);
  worker->wake();
}

CompletedCase CasePool::receive() { return results_.receive(); }

std::optional<CompletedCase> CasePool::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  return results_.receive_until(deadline);
}

CasePool::Worker* CasePool::idle_worker() {
  Worker* top = idle_.load(std::memory_order_acquire);
  while (top != nullptr &&
         !idle_.compare_exchange_weak(top, top->next_idle, std::memory_order_acquire)) {
  }
  return top;
}

CasePool::Worker* CasePool::worker_for_case() {
  if (Worker* worker = idle_worker()) return worker;
  // Only a caller that starts more cases than the pool's size finds it full.
  if (workers_.size() >= size_) return nullptr;
  // Room first: a thread that started must find its place.
  workers_.reserve(workers_.size() + 1);
  auto worker = std::make_unique<Worker>();
  Worker& started = *worker;
  try {
    auto body = [this, &started] { work(started); };
    started.thread.emplace(start_thread_ ? start_thread_(body) : platform::Thread::start(body));
  } catch (const std::system_error& error) {
    if (!platform::is_thread_limit_error(error.code().value())) {
      throw SpawnError("failed to spawn thread to run test: " +
                       platform::os_error_debug(error.code().value()));
    }
    return nullptr;
  }
  workers_.push_back(std::move(worker));
  return &started;
}

void CasePool::hand_over(Worker& worker, const CaseDescriptor& descriptor, bool release) {
  worker.released.store(release);
  worker.assigned.store(&descriptor);
  worker.wake();
}

void CasePool::work(Worker& worker) {
  // Each thread learns for itself how soon its cases and its releases come.
  AdaptivePoll case_poll;
  AdaptivePoll release_poll;
  for (;;) {
    if (!worker.wait(case_poll, [&] { return worker.assigned.load() != nullptr; })) return;
    const CaseDescriptor& descriptor = *worker.assigned.load();
    platform::set_current_thread_name(descriptor.name);
    // A held case that is never released does not run.
    if (!worker.wait(release_poll, [&] { return worker.released.load(); })) return;
    CompletedCase completed = run_case(descriptor, context_);
    // Idle again before the result is on its way: the owner may hand this thread the next case
    // as soon as it has taken this one.
    worker.released.store(false);
    worker.assigned.store(nullptr);
    Worker* top = idle_.load(std::memory_order_relaxed);
    do {
      worker.next_idle = top;
    } while (!idle_.compare_exchange_weak(top, &worker, std::memory_order_release,
                                          std::memory_order_relaxed));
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
