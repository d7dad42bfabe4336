/*
 * Keeps start times in two places: a scope on the case's own thread, from which its run time is
 * measured, and a shared table of atomics that another thread can read. A thread-local pointer
 * leads the static restart and pause calls to the innermost scope, so they need no argument and
 * must run on the case's thread.
 */
#include "execution/case_clock.hpp"

#include <functional>

namespace runner::detail {
namespace {

thread_local CaseClockScope* current_clock = nullptr;

// No clock starts at the far end of time: the mark of a paused one.
constexpr auto kPaused = CaseClocks::TimePoint::max().time_since_epoch().count();

}  // namespace

// Entries begin at zero, which is not the paused mark: started() means something only after set().
CaseClocks::CaseClocks(std::span<const CaseDescriptor> cases)
    : cases_(cases), starts_(std::make_unique<std::atomic<TimePoint::rep>[]>(cases.size())) {}

std::optional<std::size_t> CaseClocks::index_of(const CaseDescriptor& descriptor) const noexcept {
  // std::less orders pointers into unrelated arrays too, where the built-in < promises no
  // consistent result.
  const std::less<const CaseDescriptor*> before;
  const CaseDescriptor* const first = cases_.data();
  if (before(&descriptor, first) || !before(&descriptor, first + cases_.size()))
    return std::nullopt;
  return static_cast<std::size_t>(&descriptor - first);
}

void CaseClocks::set(std::size_t index, TimePoint start) noexcept {
  // Relaxed is enough: the entry is a single value and no other data is published through it.
  starts_[index].store(start.time_since_epoch().count(), std::memory_order_relaxed);
}

void CaseClocks::pause(std::size_t index) noexcept {
  starts_[index].store(kPaused, std::memory_order_relaxed);
}

std::optional<CaseClocks::TimePoint> CaseClocks::started(std::size_t index) const noexcept {
  const TimePoint::rep start = starts_[index].load(std::memory_order_relaxed);
  if (start == kPaused) return std::nullopt;
  return TimePoint(TimePoint::duration(start));
}

CaseClockScope::CaseClockScope(CaseClocks* clocks, const CaseDescriptor& descriptor) noexcept
    : clocks_(clocks),
      index_(clocks != nullptr ? clocks->index_of(descriptor) : std::nullopt),
      started_(std::chrono::steady_clock::now()),
      previous_(current_clock) {
  if (index_) clocks_->set(*index_, started_);
  current_clock = this;
}

// Restores the enclosing scope, so nested scopes must end in reverse order on one thread.
CaseClockScope::~CaseClockScope() { current_clock = previous_; }

void CaseClockScope::restart_current() noexcept {
  CaseClockScope* clock = current_clock;
  if (clock == nullptr) return;
  clock->started_ = std::chrono::steady_clock::now();
  if (clock->index_) clock->clocks_->set(*clock->index_, clock->started_);
}

// Leaves `started_` alone: without a later restart, the reported time still includes the pause.
void CaseClockScope::pause_current() noexcept {
  CaseClockScope* clock = current_clock;
  if (clock != nullptr && clock->index_) clock->clocks_->pause(*clock->index_);
}

}  // namespace runner::detail

namespace runner {

void restart_case_clock() noexcept { detail::CaseClockScope::restart_current(); }

void pause_case_clock() noexcept { detail::CaseClockScope::pause_current(); }

}  // namespace runner
