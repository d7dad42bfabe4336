#pragma once
// When each running case's measured work started: at the case's start, or later, when the case
// restarts its clock (runner::restart_case_clock) once it holds what it first had to wait for.
// Its reported time, its time limit and its long-running notice all count from there.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "runner/runner.hpp"

namespace runner::detail {

// The clocks of a run's selected cases, one per case. Set by each case's thread, read by the
// reporting thread for the long-running notice.
class CaseClocks {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // `cases` must outlive this object; a case is known by its place in it.
  explicit CaseClocks(std::span<const CaseDescriptor> cases);

  // The place of `descriptor` in the run's cases; none for a descriptor from elsewhere.
  std::optional<std::size_t> index_of(const CaseDescriptor& descriptor) const noexcept;
  void set(std::size_t index, TimePoint start) noexcept;
  // The clock stands still until the next set().
  void pause(std::size_t index) noexcept;
  // None while the case's clock is paused.
  std::optional<TimePoint> started(std::size_t index) const noexcept;

 private:
  std::span<const CaseDescriptor> cases_;
  std::unique_ptr<std::atomic<TimePoint::rep>[]> starts_;
};

// The clock of the case that runs on the calling thread, started when this is made; while it
// lives, runner::restart_case_clock() restarts it (and the case's entry in `clocks`, if any).
class CaseClockScope {
 public:
  CaseClockScope(CaseClocks* clocks, const CaseDescriptor& descriptor) noexcept;
  CaseClockScope(const CaseClockScope&) = delete;
  CaseClockScope& operator=(const CaseClockScope&) = delete;
  ~CaseClockScope();

  CaseClocks::TimePoint started() const noexcept { return started_; }
  // The clock of the calling thread's case restarts now; nothing outside a case.
  static void restart_current() noexcept;
  // The clock of the calling thread's case stands still for the long-running notice until it
  // restarts; nothing outside a case.
  static void pause_current() noexcept;

 private:
  CaseClocks* clocks_;
  std::optional<std::size_t> index_;
  CaseClocks::TimePoint started_;
  CaseClockScope* previous_;
};

}  // namespace runner::detail
