#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "harness/harness.hpp"
#include "test_support.hpp"

namespace {

using harness_test::ScopedEnv;

// Through the system, not the C library's copy, which Windows does not keep in step.
std::optional<std::string> kve_home() { return harness::detail::get_env("KVE_HOME"); }

TEST(HomeVarGuard, PointsKveHomeAtTheHomeAndRestoresWhatWasThere) {
  struct GuardCase {
    const char* label;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  std::vector<GuardCase> cases = {
      {"set", "/old/home", "/old/home"},
      {"empty", "", ""},
      {"absent", std::nullopt, std::nullopt},
      // An unpaired surrogate: not Unicode on Windows (UTF-16) nor on POSIX (these bytes).
      {"unpaired_surrogate", "/old/\xED\xA0\x80", std::nullopt},
  };
  // Windows keeps UTF-16 values: bytes that are no UTF-8 never reach its environment as such.
  if (!harness_test::on_windows()) cases.push_back({"not_utf8", "/old/\xFF\xFE", std::nullopt});
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv variable("KVE_HOME", c.before);
    {
      const harness::HomeVarGuard guard("/tmp/.tmpAb3xY9");
      EXPECT_EQ(kve_home(), "/tmp/.tmpAb3xY9");
    }
    EXPECT_EQ(kve_home(), c.after);
  }
}

TEST(HomeVarGuard, RestoresOnAFailuresWayOut) {
  ScopedEnv variable("KVE_HOME", "/old/home");
  try {
    const harness::HomeVarGuard guard("/tmp/.tmpAb3xY9");
    runner::fail("case failed");
  } catch (const runner::Failure& failure) {
    EXPECT_EQ(failure.message(), "case failed");
  }
  EXPECT_EQ(kve_home(), "/old/home");
}

TEST(HomeVarGuard, UnsettableValueFailsWithNameAndValueQuoted) {
  ScopedEnv variable("KVE_HOME", "/old/home");
  const runner::SourceLocation here = runner::SourceLocation::current();
  const auto failure = harness_test::thrown_by<runner::Failure>(
      [&] { const harness::HomeVarGuard guard(std::string("/tmp/a\0b", 8), here); });
  if (failure) {
    const std::string start =
        "failed to set environment variable `\"KVE_HOME\"` to `\"/tmp/a\\0b\"`: ";
    if (harness_test::on_windows()) {
      // The system's own text varies with its language; the code and kind do not.
      EXPECT_TRUE(failure->message().starts_with(start)) << failure->message();
      EXPECT_TRUE(failure->message().ends_with(" (os error 87, invalid input)"))
          << failure->message();
    } else {
      EXPECT_EQ(failure->message(), start + "Invalid argument (os error 22, invalid input)");
    }
    EXPECT_EQ(failure->where().line(), here.line());
  }
  EXPECT_EQ(kve_home(), "/old/home");
}

}  // namespace
