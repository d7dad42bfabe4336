/*
 * Checks how AdaptivePoll adapts its polling to earlier waits, using no threads or clock. The
 * number of times a wait calls its predicate shows its effort: one call means it gave up at once,
 * more than kBusyPolls means a full budget. Each test trains a fresh poll with failed or
 * successful waits and then measures a failing one.
 */
#include "execution/brief_poll.hpp"

#include <gtest/gtest.h>

namespace runner::detail {
namespace {

// How many times one wait asks whether the hand-over has come, when it never comes.
int checks_of_a_wait_that_blocks(AdaptivePoll& poll) {
  int checks = 0;
  EXPECT_FALSE(poll.poll([&] {
    ++checks;
    return false;
  }));
  return checks;
}

// The predicate holds from its fourth call on, so this succeeds only if the wait polls at least
// that often.
bool wait_that_ends_while_polling(AdaptivePoll& poll) {
  int checks = 0;
  return poll.poll([&] { return ++checks > 3; });
}

TEST(AdaptivePoll, APlaceWhoseWaitsBlockStopsPollingAndBlocksAtOnce) {
  AdaptivePoll poll;
  EXPECT_GT(checks_of_a_wait_that_blocks(poll), kBusyPolls);
  int checks = 0;
  // Only the last count matters; the waits before it use up the budget.
  for (int wait = 0; wait < 5; ++wait) checks = checks_of_a_wait_that_blocks(poll);
  EXPECT_EQ(1, checks);
}

TEST(AdaptivePoll, APlaceThatBlocksAtOnceProbesNowAndThenAndRecoversOnASoonHandOver) {
  AdaptivePoll poll;
  for (int wait = 0; wait < 8; ++wait) checks_of_a_wait_that_blocks(poll);
  int polled_waits = 0;
  for (int wait = 0; wait < 64; ++wait) polled_waits += checks_of_a_wait_that_blocks(poll) > 1 ? 1 : 0;
  // Two polled waits in 64 pin the probe rate at one in 32 on average.
  EXPECT_EQ(2, polled_waits);
  // A probe that finds the hand-over restores the full budget.
  bool recovered = false;
  // Most waits here may give up at once, so the loop runs until a probe lasts long enough to see
  // the hand-over.
  for (int wait = 0; wait < 64 && !recovered; ++wait) recovered = wait_that_ends_while_polling(poll);
  ASSERT_TRUE(recovered);
  EXPECT_GT(checks_of_a_wait_that_blocks(poll), kBusyPolls);
}

TEST(AdaptivePoll, SoonHandOversKeepTheFullBudget) {
  AdaptivePoll poll;
  for (int wait = 0; wait < 100; ++wait) ASSERT_TRUE(wait_that_ends_while_polling(poll));
  EXPECT_GT(checks_of_a_wait_that_blocks(poll), kBusyPolls);
}

}  // namespace
}  // namespace runner::detail
