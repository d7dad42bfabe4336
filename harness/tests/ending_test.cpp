#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "process/ending.hpp"

namespace {

using harness::detail::EndingSchedule;
using harness::detail::kEndGrace;
using std::chrono::milliseconds;

struct Moment {
  const char* what;
  bool asked;       // whether the gentle step could be taken
  milliseconds at;  // since the ending began
  bool exited;      // whether the hook has gone by then
  bool kill_due;
};

TEST(EndingSchedule, TheGraceIsTheDocumentedHalfSecond) {
  // The README and the time-limit message promise a hook 500 ms between the two signals.
  EXPECT_EQ(kEndGrace, milliseconds(500));
}

TEST(EndingSchedule, KillsAfterTheGraceOrOnceTheHookHasGone) {
  const Moment moments[] = {
      {"asked, still running within the grace", true, kEndGrace - milliseconds(1), false, false},
      {"asked, still running at the grace's end", true, kEndGrace, false, true},
      {"asked, gone within the grace", true, milliseconds(0), true, true},
      {"nothing to ask with: killed at once", false, milliseconds(0), false, true},
  };
  const EndingSchedule::Clock::time_point began{};
  for (const Moment& moment : moments) {
    EndingSchedule schedule;
    EXPECT_FALSE(schedule.kill_at()) << moment.what;
    EXPECT_FALSE(schedule.kill_due(began + kEndGrace * 10, true)) << "not begun: " << moment.what;
    schedule.begin(moment.asked, began);
    EXPECT_EQ(schedule.kill_at(), began + (moment.asked ? kEndGrace : milliseconds(0)))
        << moment.what;
    EXPECT_EQ(schedule.kill_due(began + moment.at, moment.exited), moment.kill_due) << moment.what;
    if (moment.kill_due) {
      EXPECT_FALSE(schedule.kill_at()) << "the kill is due once: " << moment.what;
      EXPECT_FALSE(schedule.kill_due(began + kEndGrace * 10, true)) << moment.what;
    }
  }
}

// A tree that records what it was asked to do, exited from the start or never.
struct RecordingTree {
  bool can_ask;
  bool gone;
  std::string* log;
  bool ask_to_end() const noexcept {
    *log += "ask ";
    return can_ask;
  }
  bool has_exited() const noexcept { return gone; }
  void kill() const noexcept { *log += "kill "; }
  bool end_left() const noexcept {
    *log += "end_left";
    return true;
  }
};

TEST(EndingSchedule, TheExitCleanupAsksKillsAndEndsWhatIsLeftInThatOrder) {
  for (const bool can_ask : {true, false}) {
    std::string log;
    harness::detail::end_on_schedule(RecordingTree{can_ask, true, &log});
    EXPECT_EQ(log, "ask kill end_left") << can_ask;
  }
  // A hook that never goes is killed once its grace is over.
  std::string log;
  const auto started = std::chrono::steady_clock::now();
  harness::detail::end_on_schedule(RecordingTree{true, false, &log});
  EXPECT_GE(std::chrono::steady_clock::now() - started, kEndGrace);
  EXPECT_EQ(log, "ask kill end_left");
}

}  // namespace
