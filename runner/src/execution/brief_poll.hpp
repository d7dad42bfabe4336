#pragma once
// Handing a case to another thread and its result back costs two thread wake-ups, each far dearer
// than a trivial case. A thread about to block first polls for a short while, so that a
// hand-over that comes soon finds it awake.
//
// Polling pays only where hand-overs come soon. Where a thread waits for a case that runs for
// milliseconds (a child process, say), every poll takes a core from the very work it waits for.
// So each waiting place learns from its own recent waits: a wait that ended while polling keeps
// or restores the full budget; one that had to block cuts the budget, down to blocking at once,
// and a place that blocks at once tries polling again now and then, in case the cases got short.
// Polls never yield: on a busy machine a yield hands the core to another process for a whole
// time slice, far longer than the wake-up it was meant to spare.

namespace runner::detail {

// At full budget: some microseconds of plain polls (tens at most).
inline constexpr int kBusyPolls = 20000;

// The polling budget of one waiting place. Not shared between threads: each waiter has its own.
class AdaptivePoll {
 public:
  // Whether `ready` became true while polling; the caller blocks when it did not.
  template <typename Ready>
  bool poll(Ready ready) {
    int busy = busy_polls_;
    if (busy == 0) {
      if (++waits_since_probe_ < kWaitsBetweenProbes) return ready();
      waits_since_probe_ = 0;
      busy = kProbePolls;
    }
    if (spin(ready, busy)) {
      busy_polls_ = kBusyPolls;
      return true;
    }
    // Short budgets cost a wake-up as much as no budget at all: drop them.
    busy_polls_ = busy / 4 < kProbePolls ? 0 : busy / 4;
    return false;
  }

 private:
  static constexpr int kProbePolls = kBusyPolls / 16;
  static constexpr int kWaitsBetweenProbes = 32;

  template <typename Ready>
  static bool spin(Ready& ready, int busy) {
    for (int poll = 0; poll < busy; ++poll) {
      if (ready()) return true;
    }
    return ready();
  }

  int busy_polls_ = kBusyPolls;
  int waits_since_probe_ = 0;
};

}  // namespace runner::detail
