#pragma once
// The one way a hook is ended before it is done, at its time limit and when the suite is
// interrupted alike: everything it started is asked to go, the hook gets a short while to, then
// whatever is left is killed. Where the system has no way to ask, the kill comes at once.

#include <chrono>
#include <optional>
#include <thread>

namespace harness::detail {

// How long a hook that was asked to end gets to go by itself before it is killed.
inline constexpr std::chrono::milliseconds kEndGrace{500};

class EndingSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // Ending starts now; `asked` is whether the gentle step could be taken.
  void begin(bool asked, Clock::time_point now) noexcept {
    kill_at_ = asked ? now + kEndGrace : now;
  }
  std::optional<Clock::time_point> kill_at() const noexcept { return kill_at_; }
  // Whether what is left must be killed now: the grace is over, or the hook has gone and only
  // what it started may be left. Answers true once; the kill is then the caller's.
  bool kill_due(Clock::time_point now, bool exited) noexcept {
    if (!kill_at_ || (!exited && now < *kill_at_)) return false;
    kill_at_.reset();
    return true;
  }

 private:
  std::optional<Clock::time_point> kill_at_;
};

// Ends `tree` (anything with ask_to_end, has_exited, kill and end_left that may be called from
// any thread) on the schedule above, waiting for it rather than reading its output: what the
// runner's exit cleanup does for a hook still running when the suite must go.
template <typename Tree>
void end_on_schedule(const Tree& tree) noexcept {
  EndingSchedule schedule;
  schedule.begin(tree.ask_to_end(), EndingSchedule::Clock::now());
  while (!schedule.kill_due(EndingSchedule::Clock::now(), tree.has_exited())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  tree.kill();
  (void)tree.end_left();
}

}  // namespace harness::detail
