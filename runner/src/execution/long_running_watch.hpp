#pragma once
// Deadlines of the long-running warning: each running case gets one warning, `warn_after` (60
// seconds in a run) after its start, and never another. Time is passed in, so the logic runs on
// any clock.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace runner::detail {

class LongRunningWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kWarnAfter{60};

  explicit LongRunningWatch(std::chrono::nanoseconds warn_after = kWarnAfter)
      : warn_after_(warn_after) {}

  void started(std::size_t id, TimePoint start);
  // The case's warning, if still pending, is dropped.
  void finished(std::size_t id);
  // The earliest pending warning time.
  std::optional<TimePoint> next_deadline() const;
  // Cases whose warning time has come, in the order they started; their deadlines are dropped.
  std::vector<std::size_t> take_due(TimePoint now);

 private:
  struct Pending {
    std::size_t id;
    TimePoint deadline;
  };
  std::chrono::nanoseconds warn_after_;
  std::vector<Pending> pending_;  // in start order, so deadlines ascend
};

}  // namespace runner::detail
