#pragma once
// Deadlines of the long-running warning: each running case gets one warning, `warn_after`
// (kLongRunningAfter in a run) after the start of its clock, and never another. A case may restart
// its clock (runner::restart_case_clock); the watch learns of it when the old deadline comes. Time
// is passed in, so the logic runs on any clock.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "formats/formatter.hpp"

namespace runner::detail {

class LongRunningWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit LongRunningWatch(std::chrono::nanoseconds warn_after = kLongRunningAfter)
      : warn_after_(warn_after) {}

  void started(std::size_t id, TimePoint start);
  // The case's warning, if still pending, is dropped.
  void finished(std::size_t id);
  // The earliest pending warning time.
  std::optional<TimePoint> next_deadline() const;
  // Cases whose warning time has come, in the order of their deadlines; their deadlines are
  // dropped. `clock_start` gives a case's clock as it is now: a case whose clock restarted gets
  // a new deadline instead. Without it, clocks never restart.
  std::vector<std::size_t> take_due(TimePoint now,
                                    const std::function<TimePoint(std::size_t)>& clock_start = {});

 private:
  struct Pending {
    std::size_t id;
    TimePoint deadline;
  };
  std::chrono::nanoseconds warn_after_;
  std::vector<Pending> pending_;  // in ascending order of deadline
};

}  // namespace runner::detail
