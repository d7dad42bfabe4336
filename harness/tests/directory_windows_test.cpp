// The two moments of a removal at which a test can change the tree (RemovalProbe), on the
// Windows walk, which goes by path.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "directory.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using harness_test::read_file;
using harness_test::ScratchDir;
using harness_test::write_file;

std::vector<fs::path> sorted(std::vector<fs::path> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(WindowsRemovalProbe, EachFolderBeneathTheTopIsAnnouncedBeforeItIsOpenedAndLeft) {
  ScratchDir base;
  const fs::path home = base.path() / "home";
  fs::create_directories(home / "a" / "inner");
  fs::create_directories(home / "b");
  write_file(home / "a" / "inner" / "file", "x");
  write_file(home / "top_file", "x");
  std::vector<fs::path> opened;
  std::vector<fs::path> left;
  harness::detail::RemovalProbe probe;
  probe.before_opening = [&](const fs::path& folder) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    opened.push_back(folder);
  };
  probe.before_leaving = [&](const fs::path& folder) {
    EXPECT_TRUE(fs::is_empty(folder)) << folder;
    left.push_back(folder);
  };
  EXPECT_EQ(harness::detail::remove_tree(home, probe), std::nullopt);
  const std::vector<fs::path> folders = sorted({home / "a", home / "a" / "inner", home / "b"});
  EXPECT_EQ(sorted(opened), folders);
  EXPECT_EQ(sorted(left), folders);
  EXPECT_FALSE(fs::exists(home));
}

// The walk goes by path: a folder moved out of the home after it was emptied is no longer at
// the path the walk deletes, and stays where it went, as everything outside does.
TEST(WindowsRemovalProbe, AFolderMovedOutWhileBeingEmptiedStaysWhereItWent) {
  ScratchDir base;
  const fs::path outside = base.path() / "outside";
  const fs::path home = base.path() / "home";
  fs::create_directory(outside);
  write_file(outside / "kept", "keep");
  fs::create_directories(home / "sub");
  write_file(home / "sub" / "file", "x");
  harness::detail::RemovalProbe probe;
  probe.before_leaving = [&](const fs::path& folder) { fs::rename(folder, outside / "sub"); };
  EXPECT_EQ(harness::detail::remove_tree(home, probe), std::nullopt);
  EXPECT_TRUE(fs::is_directory(outside / "sub"));
  EXPECT_EQ(read_file(outside / "kept"), "keep");
  EXPECT_FALSE(fs::exists(home));
}

}  // namespace
