#pragma once
// For tests of what lasts for the rest of a process (the exit cleanups run, acquisitions
// refused): each runs in a child process of its own (a death test), so it stands alone whatever
// ran before it in the same program.

#include <gtest/gtest.h>

#include <cstdlib>

namespace runner::detail {

// Runs `body` in a child process, which passes by exiting with 0.
template <typename Body>
void in_a_process_of_its_own(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace runner::detail
