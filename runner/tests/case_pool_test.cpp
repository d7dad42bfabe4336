#include "execution/case_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "execution/output_capture.hpp"
#include "platform/platform.hpp"

namespace runner::detail {
namespace {

// Case bodies are plain functions, so what they observe is kept here.
std::mutex seen_mutex;
std::set<std::thread::id> seen_threads;
std::atomic<int> finished{0};

// Both cases wait here until both have arrived. Not std::latch: the atomic waits under it have
// been seen to hang in the Windows build of the standard library.
class Rendezvous {
 public:
  explicit Rendezvous(int expected) : waiting_for_(expected) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--waiting_for_ == 0) {
      all_arrived_.notify_all();
      return;
    }
    all_arrived_.wait(lock, [this] { return waiting_for_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  int waiting_for_;
};
Rendezvous* rendezvous = nullptr;
// Set by a test just before it releases a held case; a held case that ran early finds it unset.
std::atomic<bool> released{false};

void records_its_thread() {
  const std::lock_guard lock(seen_mutex);
  seen_threads.insert(std::this_thread::get_id());
}
void waits_for_the_other_case() {
  records_its_thread();
  rendezvous->arrive_and_wait();
}
void finishes_slowly() {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ++finished;
}
void must_not_run() { ADD_FAILURE() << "a case ran that must not"; }
void runs_only_after_release() {
  EXPECT_TRUE(released.load()) << "a held case ran before its release";
  ++finished;
}

CaseDescriptor make(std::string_view name, void (*run)()) {
  CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.run = run;
  return descriptor;
}

class CasePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen_threads.clear();
    finished = 0;
    released = false;
  }

  StandardStreamRedirect redirect_;
  CaseRunContext context_;
};

TEST_F(CasePoolTest, OneWorkerRunsEveryCaseOnTheSameThreadOfItsOwn) {
  const CaseDescriptor cases[] = {make("a", records_its_thread), make("b", records_its_thread),
                                  make("c", records_its_thread)};
  CasePool pool(1, context_);
  for (const CaseDescriptor& descriptor : cases) {
    pool.start(descriptor);
    const CompletedCase completed = pool.receive();
    EXPECT_EQ(&descriptor, completed.descriptor);
    EXPECT_EQ(CaseOutcome::Kind::ok, completed.outcome.kind);
  }
  ASSERT_EQ(1u, seen_threads.size());
  EXPECT_NE(std::this_thread::get_id(), *seen_threads.begin());
}

TEST_F(CasePoolTest, CasesStartedTogetherRunAtOnceOnDifferentThreads) {
  Rendezvous both(2);
  rendezvous = &both;
  const CaseDescriptor cases[] = {make("a", waits_for_the_other_case),
                                  make("b", waits_for_the_other_case)};
  CasePool pool(2, context_);
  pool.start(cases[0]);
  pool.start(cases[1]);
  std::set<const CaseDescriptor*> done = {pool.receive().descriptor, pool.receive().descriptor};
  EXPECT_EQ(2u, done.size());
  EXPECT_EQ(2u, seen_threads.size());
  EXPECT_FALSE(seen_threads.contains(std::this_thread::get_id()));
}

// A starter that refuses every thread with `code`, as std::thread does when the system refuses.
ThreadStarter refusing_with(std::errc code) {
  return [code](const std::function<void()>&) -> platform::Thread {
    throw std::system_error(std::make_error_code(code));
  };
}

// A thread limit (EAGAIN) does not stop the run: the case runs on the calling thread and is
// sent before start returns, and so is the next one.
TEST_F(CasePoolTest, ACaseWhoseThreadALimitRefusesRunsOnTheCallingThread) {
  const CaseDescriptor cases[] = {make("a", records_its_thread), make("b", records_its_thread)};
  CasePool pool(2, context_, refusing_with(std::errc::resource_unavailable_try_again));
  for (const CaseDescriptor& descriptor : cases) {
    pool.start(descriptor);
    const std::optional<CompletedCase> completed =
        pool.receive_until(std::chrono::steady_clock::now());
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(&descriptor, completed->descriptor);
    EXPECT_EQ(CaseOutcome::Kind::ok, completed->outcome.kind);
  }
  EXPECT_EQ(std::set{std::this_thread::get_id()}, seen_threads);
}

// Any other refusal ends the run: SpawnError with the system's error, and the case does not run.
TEST_F(CasePoolTest, AThreadRefusedForAnotherReasonThrowsSpawnError) {
  const CaseDescriptor refused = make("refused", must_not_run);
  CasePool pool(1, context_, refusing_with(std::errc::operation_not_permitted));
  try {
    pool.start(refused);
    ADD_FAILURE() << "start did not throw";
  } catch (const SpawnError& error) {
    EXPECT_EQ(std::string("failed to spawn thread to run test: ") +
                  platform::os_error_debug(static_cast<int>(std::errc::operation_not_permitted)),
              error.what());
  }
  EXPECT_FALSE(pool.receive_until(std::chrono::steady_clock::now()).has_value());
}

TEST_F(CasePoolTest, IgnoredCasesAreSentBeforeStartReturnsWithoutRunning) {
  CaseDescriptor ignored = make("ignored", must_not_run);
  ignored.ignore = true;
  CasePool pool(1, context_);
  pool.start(ignored);
  const std::optional<CompletedCase> completed =
      pool.receive_until(std::chrono::steady_clock::now());
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(CaseOutcome::Kind::ignored, completed->outcome.kind);
}

// One thread at a time is enough for cases started one after another, whatever the size.
TEST_F(CasePoolTest, AThreadIdleAgainTakesTheNextCaseWithoutANewThread) {
  const CaseDescriptor cases[] = {make("a", records_its_thread), make("b", records_its_thread),
                                  make("c", records_its_thread)};
  CasePool pool(4, context_);
  for (const CaseDescriptor& descriptor : cases) {
    pool.start(descriptor);
    EXPECT_EQ(&descriptor, pool.receive().descriptor);
  }
  EXPECT_EQ(1u, seen_threads.size());
}

TEST_F(CasePoolTest, ClosingWaitsForEveryStartedCase) {
  const CaseDescriptor cases[] = {make("a", finishes_slowly), make("b", finishes_slowly),
                                  make("c", finishes_slowly)};
  {
    CasePool pool(2, context_);
    for (const CaseDescriptor& descriptor : cases) pool.start(descriptor);
  }
  EXPECT_EQ(3, finished.load());
}

TEST_F(CasePoolTest, AHeldCaseRunsOnlyOnceReleased) {
  const CaseDescriptor first = make("first", records_its_thread);
  const CaseDescriptor held = make("held", runs_only_after_release);
  CasePool pool(1, context_);
  pool.start(first);
  pool.receive();
  pool.start_held(held);
  released = true;
  pool.release_held();
  EXPECT_EQ(&held, pool.receive().descriptor);
  EXPECT_EQ(1, finished.load());
}

// The held case's body fails the test if it runs, also after the pool has closed.
TEST_F(CasePoolTest, AHeldCaseNeverReleasedNeverRuns) {
  const CaseDescriptor first = make("first", records_its_thread);
  const CaseDescriptor held = make("held", must_not_run);
  {
    CasePool pool(1, context_);
    pool.start(first);
    pool.receive();
    pool.start_held(held);
  }
  EXPECT_EQ(1u, seen_threads.size());
}

// Without an idle thread (the first case, an ignored case) the whole start waits for release.
TEST_F(CasePoolTest, AHeldCaseWithoutAnIdleThreadStartsOnRelease) {
  CaseDescriptor ignored = make("ignored", must_not_run);
  ignored.ignore = true;
  const CaseDescriptor first = make("first", runs_only_after_release);
  CasePool pool(1, context_);
  for (const CaseDescriptor* descriptor : {&first, static_cast<const CaseDescriptor*>(&ignored)}) {
    released = false;
    pool.start_held(*descriptor);
    // An ignored case is completed on the calling thread, so an early start would show here.
    EXPECT_FALSE(pool.receive_until(std::chrono::steady_clock::now()).has_value());
    released = true;
    pool.release_held();
    EXPECT_EQ(descriptor, pool.receive().descriptor);
  }
  EXPECT_EQ(1, finished.load());
}

}  // namespace
}  // namespace runner::detail
