// The registry of exit cleanups. Running the cleanups and refusing acquisitions last for the rest
// of the process, so each test does them in a child process of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "execution/exit_cleanups.hpp"
#include "own_process.hpp"
#include "runner/runner.hpp"

namespace runner::detail {
namespace {

// The callable given to acquire runs at once and returns the action to keep for exit; each action
// here appends its name to `ran`, so `ran` shows which actions ran and in what order.
void runs_what_is_still_registered_newest_first() {
  std::vector<std::string> ran;
  ExitCleanup first = ExitCleanup::acquire([&] { return [&] { ran.emplace_back("first"); }; });
  ExitCleanup released =
      ExitCleanup::acquire([&] { return [&] { ran.emplace_back("released"); }; });
  ExitCleanup second = ExitCleanup::acquire([&] { return [&] { ran.emplace_back("second"); }; });
  {
    // Leaving the scope ends this registration without running its action, so "dropped" must not
    // appear in `ran`.
    ExitCleanup dropped =
        ExitCleanup::acquire([&] { return [&] { ran.emplace_back("dropped"); }; });
  }
  bool release_ran = false;
  // release runs the callable it is given in place of the registered action, and the later exit
  // run skips this entry.
  released.release([&] { release_ran = true; });
  EXPECT_TRUE(release_ran);
  EXPECT_TRUE(ran.empty()) << "a normal release runs no cleanup";

  run_exit_cleanups();
  // The second call must find nothing left to run; otherwise `ran` would hold more than "second",
  // "first".
  run_exit_cleanups();
  EXPECT_EQ(ran, (std::vector<std::string>{"second", "first"}));
}

TEST(ExitCleanup, AnExitRunsWhatIsStillRegisteredNewestFirst) {
  in_a_process_of_its_own(runs_what_is_still_registered_newest_first);
}

// Passes one registration through move construction and move assignment: 0 runs would mean a move
// lost it, 2 that a moved-from object kept its own entry.
void moved_registration_stays_registered_once() {
  int runs = 0;
  ExitCleanup original = ExitCleanup::acquire([&] { return [&] { ++runs; }; });
  ExitCleanup moved(std::move(original));
  ExitCleanup assigned;
  assigned = std::move(moved);
  run_exit_cleanups();
  EXPECT_EQ(runs, 1);
}

TEST(ExitCleanup, MovedRegistrationStaysRegisteredOnce) {
  in_a_process_of_its_own(moved_registration_stays_registered_once);
}

void nothing_is_acquired_once_refused() {
  refuse_acquisitions();
  bool acquired = false;
  EXPECT_THROW(ExitCleanup::acquire([&] {
                 // Stays false only if the refusal comes before the callable is called, so nothing
                 // is obtained that no cleanup covers.
                 acquired = true;
                 return ExitCleanup::Action{};
               }),
               Failure);
  EXPECT_FALSE(acquired);
}

// Neither runs the exit cleanups nor refuses acquisitions, so it needs no child process.
TEST(ExitCleanup, ReleasingWhatHoldsNothingRunsNothing) {
  ExitCleanup original = ExitCleanup::acquire([] { return [] {}; });
  ExitCleanup moved(std::move(original));
  int releases = 0;
  original.release([&] { ++releases; });  // NOLINT(bugprone-use-after-move): moved-from is empty
  ExitCleanup never_registered;
  never_registered.release([&] { ++releases; });
  EXPECT_EQ(releases, 0) << "a moved-from or empty cleanup has nothing to release";
  moved.release([&] { ++releases; });
  EXPECT_EQ(releases, 1);
}

TEST(ExitCleanup, NothingIsAcquiredOnceRefused) {
  in_a_process_of_its_own(nothing_is_acquired_once_refused);
}

}  // namespace
}  // namespace runner::detail
