/*
 * Keeps one deadline per running case, sorted, so that the next warning is always at the front;
 * take_due() is where restarted clocks are noticed.
 */
#include "execution/long_running_watch.hpp"

#include <algorithm>

namespace runner::detail {

void LongRunningWatch::started(std::size_t id, TimePoint start) {
  const TimePoint deadline = start + warn_after_;
  const auto later = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& pending) {
    // Strictly later, so cases with equal deadlines keep the order in which they were added.
    return pending.deadline > deadline;
  });
  pending_.insert(later, {id, deadline});
}

void LongRunningWatch::finished(std::size_t id) {
  std::erase_if(pending_, [id](const Pending& pending) { return pending.id == id; });
}

std::optional<LongRunningWatch::TimePoint> LongRunningWatch::next_deadline() const {
  if (pending_.empty()) return std::nullopt;
  return pending_.front().deadline;
}

std::vector<std::size_t> LongRunningWatch::take_due(
    TimePoint now, const std::function<TimePoint(std::size_t)>& clock_start) {
  std::vector<std::size_t> due;
  while (!pending_.empty() && pending_.front().deadline <= now) {
    const Pending pending = pending_.front();
    pending_.erase(pending_.begin());
    if (clock_start) {
      const TimePoint start = clock_start(pending.id);
      // With a 60-second limit, a case started at 0 and restarted at 50 comes up at 60, but 50 +
      // 60 = 110 is later, so it is queued again for 110.
      if (start + warn_after_ > pending.deadline) {
        started(pending.id, start);
        continue;
      }
    }
    due.push_back(pending.id);
  }
  return due;
}

}  // namespace runner::detail
