/*
 * Checks the bookkeeping that decides which running cases are due for a long-running warning. The
 * tests hand made-up time points to the watch, so nothing sleeps and machine speed has no effect.
 * A case enters with started and leaves either through finished or by being returned from
 * take_due, while next_deadline gives the earliest moment at which take_due may have something to
 * return.
 */
#include "execution/long_running_watch.hpp"

#include <gtest/gtest.h>

namespace runner::detail {
namespace {

using std::chrono::seconds;
using TimePoint = LongRunningWatch::TimePoint;

// The clock's epoch serves as second zero; only distances from it matter here.
const TimePoint t0{};

TEST(LongRunningWatch, WarnsEachCaseOnceSixtySecondsAfterItsStart) {
  LongRunningWatch watch;
  EXPECT_EQ(std::nullopt, watch.next_deadline());
  watch.started(0, t0);
  watch.started(1, t0 + seconds(10));
  EXPECT_EQ(t0 + seconds(60), watch.next_deadline());

  // The limit is inclusive: 59 s yields nothing, exactly 60 s yields case 0.
  EXPECT_TRUE(watch.take_due(t0 + seconds(59)).empty());
  EXPECT_EQ(std::vector<std::size_t>{0}, watch.take_due(t0 + seconds(60)));
  EXPECT_EQ(t0 + seconds(70), watch.next_deadline());
  EXPECT_TRUE(watch.take_due(t0 + seconds(65)).empty());
  EXPECT_EQ(std::vector<std::size_t>{1}, watch.take_due(t0 + seconds(500)));
  // Warned cases never come back, however long they keep running.
  EXPECT_TRUE(watch.take_due(t0 + seconds(5000)).empty());
  EXPECT_EQ(std::nullopt, watch.next_deadline());
}

TEST(LongRunningWatch, SeveralDueAtOneWakeComeInStartOrder) {
  LongRunningWatch watch;
  watch.started(4, t0);
  watch.started(2, t0 + seconds(1));
  watch.started(9, t0 + seconds(2));
  // The last case is due at 2 + 60 = 62 s. The ids are deliberately unsorted, so sorting by id
  // would fail here.
  EXPECT_EQ((std::vector<std::size_t>{4, 2, 9}), watch.take_due(t0 + seconds(62)));
}

TEST(LongRunningWatch, FinishedCasesAreNeverWarned) {
  LongRunningWatch watch;
  watch.started(0, t0);
  watch.started(1, t0 + seconds(5));
  watch.finished(0);
  EXPECT_EQ(t0 + seconds(65), watch.next_deadline());
  EXPECT_EQ(std::vector<std::size_t>{1}, watch.take_due(t0 + seconds(100)));
  watch.finished(1);  // already warned: nothing left to drop
  EXPECT_EQ(std::nullopt, watch.next_deadline());
}

TEST(LongRunningWatch, ARestartedClockMovesTheDeadline) {
  LongRunningWatch watch;
  watch.started(0, t0);
  watch.started(1, t0 + seconds(5));
  // Case 0 restarted its clock at 30 s, case 1 never did.
  const auto clock_start = [](std::size_t id) {
    return id == 0 ? t0 + seconds(30) : t0 + seconds(5);
  };
  // At 60 s case 0 reaches its first deadline, but its clock now starts at 30 s, so it is kept and
  // moves to 30 + 60 = 90 s. Case 1, due at 5 + 60 = 65 s, becomes the next.
  EXPECT_TRUE(watch.take_due(t0 + seconds(60), clock_start).empty());
  EXPECT_EQ(t0 + seconds(65), watch.next_deadline());
  EXPECT_EQ(std::vector<std::size_t>{1}, watch.take_due(t0 + seconds(65), clock_start));
  EXPECT_EQ(t0 + seconds(90), watch.next_deadline());
  EXPECT_EQ(std::vector<std::size_t>{0}, watch.take_due(t0 + seconds(90), clock_start));
  EXPECT_EQ(std::nullopt, watch.next_deadline());
}

TEST(LongRunningWatch, WarnTimeCanBeShortened) {
  LongRunningWatch watch(seconds(2));
  watch.started(3, t0);
  EXPECT_EQ(std::vector<std::size_t>{3}, watch.take_due(t0 + seconds(2)));
}

}  // namespace
}  // namespace runner::detail
