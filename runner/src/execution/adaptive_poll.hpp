#pragma once
// Handing a case to another thread and its result back costs two thread wake-ups, each far dearer
// than a trivial case. A thread about to block may first poll for a short while, so that a
// hand-over that comes soon finds it awake.
//
// Polling pays only where hand-overs come soon. Where a thread waits for a case that runs for
// milliseconds (a child process, say), every poll takes a core from the very work it waits for.
// So each waiting place learns from its own recent waits. It starts by blocking at once and
// polls now and then, on a probe; a wait that ends while polling keeps or restores the full
// budget, one that has to block cuts the budget, down to blocking at once again. A run of a few
// slow cases thus never polls at all, and a run of many short ones polls after a few waits.
// Budgets are times, not counts of polls: how fast a poll runs depends on the processor, how
// long a hand-over takes does not much. Polls never yield: on a busy machine a yield hands the
// core to another process for a whole time slice, far longer than the wake-up it was meant to
// spare.

#include <chrono>

namespace runner::detail {

// The full budget: a hand-over by a thread that writes a line or two in between fits well in it.
inline constexpr std::chrono::microseconds kFullPoll{50};
// A place that blocks at once polls again on every this many-th wait.
inline constexpr int kWaitsBetweenProbes = 8;

// The polling budget of one waiting place. Not shared between threads: each waiter has its own.
template <typename Clock>
class BasicAdaptivePoll {
 public:
  // Whether `ready` became true while polling; the caller blocks when it did not.
  template <typename Ready>
  bool poll(Ready ready) {
    const bool probe = budget_ == Clock::duration::zero();
    if (probe) {
      if (++waits_since_probe_ < kWaitsBetweenProbes) return ready();
      waits_since_probe_ = 0;
    }
    if (spin(ready, probe ? kFullPoll : budget_)) {
      budget_ = kFullPoll;
      return true;
    }
    // A failed probe changes nothing; short budgets cost a wake-up as much as no budget at all.
    if (!probe) budget_ = budget_ / 4 < kShortestPoll ? Clock::duration::zero() : budget_ / 4;
    return false;
  }

 private:
  static constexpr std::chrono::microseconds kShortestPoll{kFullPoll / 16};
  // Reading the clock costs far more than a poll.
  static constexpr int kPollsBetweenClockReads = 512;

  template <typename Ready>
  static bool spin(Ready& ready, typename Clock::duration budget) {
    const typename Clock::time_point until = Clock::now() + budget;
    do {
      for (int poll = 0; poll < kPollsBetweenClockReads; ++poll) {
        if (ready()) return true;
      }
    } while (Clock::now() < until);
    return ready();
  }

  typename Clock::duration budget_ = Clock::duration::zero();
  int waits_since_probe_ = 0;
};

using AdaptivePoll = BasicAdaptivePoll<std::chrono::steady_clock>;

}  // namespace runner::detail
