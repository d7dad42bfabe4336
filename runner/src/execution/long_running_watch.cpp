#include "execution/long_running_watch.hpp"

#include <algorithm>

namespace runner::detail {

void LongRunningWatch::started(std::size_t id, TimePoint start) {
  pending_.push_back({id, start + warn_after_});
}

void LongRunningWatch::finished(std::size_t id) {
  std::erase_if(pending_, [id](const Pending& pending) { return pending.id == id; });
}

std::optional<LongRunningWatch::TimePoint> LongRunningWatch::next_deadline() const {
  if (pending_.empty()) return std::nullopt;
  return pending_.front().deadline;
}

std::vector<std::size_t> LongRunningWatch::take_due(TimePoint now) {
  std::vector<std::size_t> due;
  while (!pending_.empty() && pending_.front().deadline <= now) {
    due.push_back(pending_.front().id);
    pending_.erase(pending_.begin());
  }
  return due;
}

}  // namespace runner::detail
