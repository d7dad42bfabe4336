// What only Windows does to variables: names compare without letter case, and a value may be no
// Unicode text.

#include <gtest/gtest.h>

#include <optional>

#include "harness/harness.hpp"
#include "system/environment.hpp"
#include "test_support.hpp"

namespace {

using harness_test::ScopedEnv;
using harness_test::ScratchDir;

TEST(WindowsEnvironment, NamesCompareWithoutLetterCase) {
  EXPECT_TRUE(harness::detail::env_names_equal("QUILN_HANDOFF_CHILD", "quiln_handoff_child"));
  EXPECT_TRUE(harness::detail::env_names_equal("Path", "PATH"));
  EXPECT_FALSE(harness::detail::env_names_equal("PATH", "PATHS"));
  ScopedEnv set("Auto_Pick_Case", "x");
  EXPECT_EQ(harness::detail::get_env("AUTO_PICK_CASE"), "x");
}

TEST(WindowsEnvironment, KveHomeThatIsNotUnicodeIsAbsentAfterTheGuard) {
  ScratchDir home;
  // An unpaired surrogate: a name Windows keeps, yet no Unicode text.
  ScopedEnv kve_home("KVE_HOME", "\xED\xA0\x80");
  ASSERT_EQ(harness::detail::get_env("KVE_HOME"), "\xED\xA0\x80");
  { const harness::HomeVarGuard guard(home.path()); }
  EXPECT_EQ(harness::detail::get_env("KVE_HOME"), std::nullopt);
}

}  // namespace
