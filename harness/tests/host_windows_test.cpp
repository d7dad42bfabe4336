// The facts of the running suite on Windows: its target's name, its program and the temporary
// folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "contract/settings.hpp"
#include "system/host.hpp"

namespace {

namespace fs = std::filesystem;

TEST(WindowsHost, TargetAndSuffix) {
  EXPECT_EQ(harness::detail::launcher_setting(), "TARGET_LAUNCHER_X86_64_WINDOWS");
  EXPECT_EQ(harness::detail::executable_suffix(), ".exe");
  const std::optional<fs::path> self = harness::detail::current_exe();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->filename(), "host_windows_test.exe");
  EXPECT_TRUE(harness::detail::temp_dir().is_absolute());
}

}  // namespace
