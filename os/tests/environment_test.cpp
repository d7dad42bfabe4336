/*
 * Checks that unusable variable names are refused and yield no value, that a set variable is read,
 * and that a relative path is joined to the current folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "os/current_dir.hpp"
#include "os/environment.hpp"

namespace {

TEST(Environment, UnusableNamesAreNeverLookedUp) {
  using namespace std::string_literals;
  EXPECT_TRUE(os::usable_env_name("PATH"));
  // The s suffix keeps the embedded null: "A\0B"s has three characters, where a plain literal
  // turned into a string would end after the A.
  for (const std::string& name : {""s, "A=B"s, "=C:"s, "A\0B"s}) {
    EXPECT_FALSE(os::usable_env_name(name)) << name;
    EXPECT_EQ(os::get_env(name), std::nullopt) << name;
  }
}

TEST(Environment, ASetVariableIsRead) {
  // Every test process has a PATH; a name nobody sets has no value.
  EXPECT_TRUE(os::get_env("PATH").has_value());
  EXPECT_EQ(os::get_env("OS_TEST_NEVER_SET_7F3A"), std::nullopt);
}

TEST(CurrentDir, ARelativePathStandsInTheCurrentFolder) {
  EXPECT_EQ(os::in_current_dir("tmp"), std::filesystem::current_path() / "tmp");
}

}  // namespace
