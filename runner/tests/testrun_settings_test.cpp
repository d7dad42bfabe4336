/*
 * Checks how the TESTRUN_ environment settings are read. The functions under test take the lookup
 * as a parameter, so the tests pass in small lambdas and leave the real environment alone. Most
 * lookups know exactly one name, which also shows that each function asks for the right one.
 */
#include "command_line/testrun_settings.hpp"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <variant>

namespace runner::detail {
namespace {

// An empty value stands for a variable that is not set, as does any other name. Both arguments are
// moved into the lambda, so it does not depend on the caller's strings.
EnvLookup only(std::string name, std::optional<std::string> value) {
  return [name = std::move(name), value = std::move(value)](std::string_view asked) {
    return asked == name ? value : std::nullopt;
  };
}

// A switch is on when set to anything but "0", the empty text included; TESTRUN_UNSTABLE only
// needs to be set.
TEST(TestrunSettings, SwitchesReadOneRule) {
  struct Row {
    std::optional<std::string> value;
    bool on;
  };
  const Row rows[] = {{std::nullopt, false}, {"0", false}, {"", true}, {"1", true}, {"no", true}};
  for (const Row& row : rows) {
    const std::string shown = row.value.value_or("<unset>");
    EXPECT_EQ(row.on, backtrace_switched_on(only("TESTRUN_BACKTRACE", row.value))) << shown;
    EXPECT_EQ(row.on, no_capture_switched_on(only("TESTRUN_NOCAPTURE", row.value))) << shown;
    EXPECT_EQ(row.on, shuffle_switched_on(only("TESTRUN_SHUFFLE", row.value))) << shown;
    // Differs from the switches above only for "0": the value turns those off, but the variable is
    // set, so this one is on.
    EXPECT_EQ(row.value.has_value(), unstable_switch_set(only("TESTRUN_UNSTABLE", row.value)))
        << shown;
  }
}

TEST(TestrunSettings, ABacktraceSettingThatCannotBeReadIsOff) {
  const EnvLookup failing = [](std::string_view) -> std::optional<std::string> {
    throw std::bad_alloc();
  };
  // The exception from the lookup must not get out; the answer is simply off.
  EXPECT_FALSE(backtrace_switched_on(failing));
}

TEST(TestrunSettings, ThreadsAndShuffleSeedAreReadByTheirNames) {
  // The text comes back as written, plus sign included; it is not turned into a number at this
  // stage.
  EXPECT_EQ(std::optional<std::string>("+2"), threads_setting(only("TESTRUN_THREADS", "+2")));
  EXPECT_EQ(std::nullopt, threads_setting(only("TESTRUN_THREAD", "2")));
  using Seed = std::variant<std::optional<std::uint64_t>, std::string>;
  EXPECT_EQ(Seed(std::optional<std::uint64_t>(12)),
            shuffle_seed_setting(only("TESTRUN_SHUFFLE_SEED", "+12")));
  // An unset seed is the first alternative holding no number, as opposed to the error text that an
  // unreadable value gives.
  EXPECT_EQ(Seed(std::optional<std::uint64_t>()), shuffle_seed_setting(only("OTHER", "1")));
  EXPECT_EQ(Seed(std::string("the setting TESTRUN_SHUFFLE_SEED is `x`, but it should be a number")),
            shuffle_seed_setting(only("TESTRUN_SHUFFLE_SEED", "x")));
}

}  // namespace
}  // namespace runner::detail
