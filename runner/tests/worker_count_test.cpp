/*
 * Checks how settle_worker_count picks one count from an option, a setting text and a hardware
 * figure. One table drives the test: a row holds the three inputs and either the count or the
 * exact message expected, and the loop checks that the result is of the same kind before comparing
 * it.
 */
#include "command_line/worker_count.hpp"

#include <gtest/gtest.h>

namespace runner::detail {
namespace {

TEST(SettleWorkerCount, OptionThenSettingThenHardwareThenOne) {
  // The first row pairs option 3 with the setting "bad" and still expects 3: a given option wins,
  // and the unusable setting raises no message.
  struct Row {
    std::optional<std::size_t> option;
    // Absent and empty differ: nullopt falls through to the hardware figure, while "" is refused.
    std::optional<std::string> setting;
    unsigned hardware;
    std::variant<std::size_t, std::string> expected;  // count, or the message
  } rows[] = {
      {3, "bad", 8, std::size_t{3}},
      {std::nullopt, "5", 8, std::size_t{5}},
      {std::nullopt, "+2", 8, std::size_t{2}},
      {std::nullopt, "+", 8, "TESTRUN_THREADS is `+`, should be a positive integer"},
      {std::nullopt, "++2", 8, "TESTRUN_THREADS is `++2`, should be a positive integer"},
      {std::nullopt, "+0", 8, "TESTRUN_THREADS is `+0`, should be a positive integer"},
      {std::nullopt, " 2", 8, "TESTRUN_THREADS is ` 2`, should be a positive integer"},
      {std::nullopt, std::nullopt, 8, std::size_t{8}},
      {std::nullopt, std::nullopt, 0, std::size_t{1}},
      {std::nullopt, "0", 8, "TESTRUN_THREADS is `0`, should be a positive integer"},
      {std::nullopt, "", 8, "TESTRUN_THREADS is ``, should be a positive integer"},
      {std::nullopt, "-2", 8, "TESTRUN_THREADS is `-2`, should be a positive integer"},
      {std::nullopt, "4 ", 8, "TESTRUN_THREADS is `4 `, should be a positive integer"},
      {std::nullopt, "two", 8, "TESTRUN_THREADS is `two`, should be a positive integer"},
      {std::nullopt, "99999999999999999999999", 8,
       "TESTRUN_THREADS is `99999999999999999999999`, should be a positive integer"},
  };
  for (const auto& row : rows) {
    const auto settled = settle_worker_count(row.option, row.setting, row.hardware);
    if (const auto* count = std::get_if<std::size_t>(&row.expected)) {
      // ASSERT rather than EXPECT, because std::get on the wrong alternative would throw.
      ASSERT_TRUE(std::holds_alternative<std::size_t>(settled));
      EXPECT_EQ(*count, std::get<std::size_t>(settled));
    } else {
      ASSERT_TRUE(std::holds_alternative<SettingProblem>(settled));
      EXPECT_EQ(std::get<std::string>(row.expected), std::get<SettingProblem>(settled).message);
    }
  }
}

}  // namespace
}  // namespace runner::detail
