// The registry of exit cleanups. CTest runs each test in a process of its own, which these need:
// running the cleanups and refusing acquisitions last for the rest of the process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "execution/exit_cleanups.hpp"
#include "runner/runner.hpp"

namespace runner::detail {
namespace {

TEST(ExitCleanup, AnExitRunsWhatIsStillRegisteredNewestFirst) {
  std::vector<std::string> ran;
  ExitCleanup first = ExitCleanup::acquire([&] { return [&] { ran.emplace_back("first"); }; });
  ExitCleanup released =
      ExitCleanup::acquire([&] { return [&] { ran.emplace_back("released"); }; });
  ExitCleanup second = ExitCleanup::acquire([&] { return [&] { ran.emplace_back("second"); }; });
  {
    ExitCleanup dropped =
        ExitCleanup::acquire([&] { return [&] { ran.emplace_back("dropped"); }; });
  }
  bool release_ran = false;
  released.release([&] { release_ran = true; });
  EXPECT_TRUE(release_ran);
  EXPECT_TRUE(ran.empty()) << "a normal release runs no cleanup";

  run_exit_cleanups();
  run_exit_cleanups();
  EXPECT_EQ(ran, (std::vector<std::string>{"second", "first"}));
}

TEST(ExitCleanup, MovedRegistrationStaysRegisteredOnce) {
  int runs = 0;
  ExitCleanup original = ExitCleanup::acquire([&] { return [&] { ++runs; }; });
  ExitCleanup moved(std::move(original));
  ExitCleanup assigned;
  assigned = std::move(moved);
  run_exit_cleanups();
  EXPECT_EQ(runs, 1);
}

TEST(ExitCleanup, NothingIsAcquiredOnceRefused) {
  refuse_acquisitions();
  bool acquired = false;
  EXPECT_THROW(ExitCleanup::acquire([&] {
                 acquired = true;
                 return ExitCleanup::Action{};
               }),
               Failure);
  EXPECT_FALSE(acquired);
}

}  // namespace
}  // namespace runner::detail
