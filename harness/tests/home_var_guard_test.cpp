#include <gtest/gtest.h>

#include <cstdlib>

#include "harness/harness.hpp"
#include "test_support.hpp"

namespace {

using harness_test::ScopedEnv;

std::optional<std::string> kve_home() {
  const char* value = std::getenv("KVE_HOME");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(HomeVarGuard, PointsKveHomeAtTheHomeAndRestoresWhatWasThere) {
  struct GuardCase {
    const char* label;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  const GuardCase cases[] = {
      {"set", "/old/home", "/old/home"},
      {"empty", "", ""},
      {"absent", std::nullopt, std::nullopt},
      {"not_utf8", "/old/\xFF\xFE", std::nullopt},
  };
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
  try {
    const harness::HomeVarGuard guard(std::string("/tmp/a\0b", 8), here);
    FAIL();
  } catch (const runner::Failure& failure) {
    EXPECT_EQ(failure.message(),
              "failed to set environment variable `\"KVE_HOME\"` to `\"/tmp/a\\0b\"`: Invalid argument "
              "(os error 22, invalid input)");
    EXPECT_EQ(failure.where().line(), here.line());
  }
  EXPECT_EQ(kve_home(), "/old/home");
}

}  // namespace
