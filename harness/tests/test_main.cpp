// The main of every harness test: the process is set up as runner::run_main sets up the suite's,
// with the runner's own call, so that a write to a pipe whose reader is gone fails with an error
// here too instead of ending the test.

#include <gtest/gtest.h>

#include "platform/platform.hpp"

int main(int argc, char** argv) {
  runner::detail::platform::ignore_write_signals();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
