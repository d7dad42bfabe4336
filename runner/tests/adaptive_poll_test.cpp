#include "execution/adaptive_poll.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace runner::detail {
namespace {

// A clock that moves one microsecond each time it is read, so that a budget is a number of reads.
struct StepClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<StepClock>;
  // Part of what makes a clock; the poll never asks.
  [[maybe_unused]] static constexpr bool is_steady = true;
  static inline rep ticks = 0;
  static time_point now() { return time_point(std::chrono::microseconds(++ticks)); }
};

using Poll = BasicAdaptivePoll<StepClock>;

// How many times one wait asks whether the hand-over has come, when it never comes.
int checks_of_a_wait_that_blocks(Poll& poll) {
  int checks = 0;
  EXPECT_FALSE(poll.poll([&] {
    ++checks;
    return false;
  }));
  return checks;
}

bool wait_that_ends_while_polling(Poll& poll) {
  int checks = 0;
  return poll.poll([&] { return ++checks > 3; });
}

// The waits before the first probe block at once; the probe polls.
void reach_first_probe(Poll& poll) {
  for (int wait = 1; wait < kWaitsBetweenProbes; ++wait)
    EXPECT_EQ(1, checks_of_a_wait_that_blocks(poll));
}

// A full budget is many checks: one clock read per batch of polls, one microsecond per read.
constexpr int kChecksOfAFullBudget = static_cast<int>(kFullPoll.count());

TEST(AdaptivePoll, APlaceBlocksAtOnceUntilAProbeFindsAHandOverThatCameSoon) {
  Poll poll;
  reach_first_probe(poll);
  ASSERT_TRUE(wait_that_ends_while_polling(poll));
  // Now every wait polls at the full budget.
  EXPECT_GT(checks_of_a_wait_that_blocks(poll), kChecksOfAFullBudget);
}

TEST(AdaptivePoll, APlaceWhoseWaitsBlockStopsPollingAndProbesNowAndThen) {
  Poll poll;
  reach_first_probe(poll);
  ASSERT_TRUE(wait_that_ends_while_polling(poll));
  EXPECT_GT(checks_of_a_wait_that_blocks(poll), kChecksOfAFullBudget);
  int checks = 0;
  for (int wait = 0; wait < 5; ++wait) checks = checks_of_a_wait_that_blocks(poll);
  EXPECT_EQ(1, checks);
  int polled_waits = 0;
  for (int wait = 0; wait < 8 * kWaitsBetweenProbes; ++wait) {
    polled_waits += checks_of_a_wait_that_blocks(poll) > 1 ? 1 : 0;
  }
  // Each probe polls once; the failed one leaves the place blocking at once.
  EXPECT_EQ(8, polled_waits);
}

TEST(AdaptivePoll, SoonHandOversKeepTheFullBudget) {
  Poll poll;
  reach_first_probe(poll);
  for (int wait = 0; wait < 100; ++wait) ASSERT_TRUE(wait_that_ends_while_polling(poll));
  EXPECT_GT(checks_of_a_wait_that_blocks(poll), kChecksOfAFullBudget);
}

}  // namespace
}  // namespace runner::detail
