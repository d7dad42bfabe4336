/*
 * Checks that seconds_text writes a nanosecond count as decimal seconds, with no exponent and no
 * trailing zeros. One test compares fixed texts, the other parses the text back and expects the
 * same double.
 */
#include "formats/duration_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace runner::detail {
namespace {

using std::chrono::nanoseconds;

struct DurationCase {
  nanoseconds duration;
  std::string text;
};

TEST(SecondsText, WritesShortestExactPlainDecimal) {
  // The rows run from a single nanosecond, which needs all nine decimals, to whole seconds, which
  // get no decimal point: 1'500'000'000 ns gives 1.5 and 2'000'000'000 ns gives 2.
  const DurationCase cases[] = {
      {nanoseconds(0), "0"},
      {nanoseconds(1), "0.000000001"},
      {nanoseconds(12'000), "0.000012"},
      {nanoseconds(1'500'000'000), "1.5"},
      {nanoseconds(2'000'000'000), "2"},
      {nanoseconds(123'456'789), "0.123456789"},
      {nanoseconds(100'000'000), "0.1"},
      {nanoseconds(3'600'000'000'000), "3600"},
      // Far beyond any run: still no exponent.
      {nanoseconds(1'000'000'000'000'000'000), "1000000000"},
  };
  for (const auto& [duration, text] : cases) {
    EXPECT_EQ(seconds_text(duration), text) << duration.count() << " ns";
  }
}

TEST(SecondsText, ReadsBackAsTheSameDouble) {
  for (long long count : {7LL, 999LL, 1'234'567LL, 987'654'321'123LL, 5'000'000'001LL}) {
    const nanoseconds duration(count);
    const std::string text = seconds_text(duration);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_EQ(std::stod(text), std::chrono::duration<double>(duration).count()) << text;
  }
}

}  // namespace
}  // namespace runner::detail
