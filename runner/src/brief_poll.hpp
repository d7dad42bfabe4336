#pragma once
// Handing a case to another thread and its result back costs two thread wake-ups, each far dearer
// than a trivial case. A thread about to block first polls for a short while, at last giving
// way to others between polls, so that a hand-over that comes soon finds it awake.

#include <thread>

namespace runner::detail {

// Some microseconds of plain polls (tens at most), then polls that give way to other threads.
inline constexpr int kBusyPolls = 20000;
inline constexpr int kYieldingPolls = 100;

// Whether `ready` became true within the polls.
template <typename Ready>
bool poll_briefly(Ready ready) {
  for (int poll = 0; poll < kBusyPolls; ++poll) {
    if (ready()) return true;
  }
  for (int poll = 0; poll < kYieldingPolls; ++poll) {
    if (ready()) return true;
    std::this_thread::yield();
  }
  return ready();
}

}  // namespace runner::detail
