// The two moments of a removal at which a test can change the tree (RemovalProbe), on the
// Windows walk, which goes by handle; and a tree deeper than any path.

#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/directory.hpp"
#include "test_support.hpp"
#include "test_support_windows.hpp"
#include "text/escape.hpp"

namespace {

namespace fs = std::filesystem;
using harness_test::read_file;
using harness_test::ScratchDir;
using harness_test::under_wine;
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

// A folder moved out of the home after it was emptied is no longer what its name in the home
// names: it stays where it went, as everything outside does, and the removal says why.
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
  const std::optional<std::string> reason = harness::detail::remove_tree(home, probe);
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, "cannot remove " + text::quoted((home / "sub").string()) +
                         ": it was moved away while it was being removed");
  EXPECT_TRUE(fs::is_directory(outside / "sub"));
  EXPECT_EQ(read_file(outside / "kept"), "keep");
}

// A hook's process that outlives it swaps a folder the walk has opened for another one, as it
// would for a junction to a folder outside (Wine makes no junctions: a folder renamed into the
// place stands for one). The walk goes on in the folder it opened, wherever that went, and never
// enters what now stands at the name: the outside folder keeps its file. A walk by path would
// list and delete `home\a\inner` again by name, and so the outside folder's.
TEST(WindowsRemovalProbe, AFolderSwappedAfterItWasOpenedLeadsNowhereElse) {
  ScratchDir base;
  const fs::path home = base.path() / "home";
  const fs::path victim = base.path() / "victim";
  fs::create_directories(home / "a" / "inner");
  write_file(home / "a" / "inner" / "file", "x");
  fs::create_directories(victim / "inner");
  write_file(victim / "inner" / "keep.txt", "keep");
  bool swapped = false;
  harness::detail::RemovalProbe probe;
  probe.before_opening = [&](const fs::path& folder) {
    if (folder != home / "a" / "inner" || swapped) return;
    std::error_code error;
    fs::rename(home / "a", base.path() / "moved_a", error);
    if (error) return;  // Windows may refuse while the walk holds it: then nothing was swapped
    fs::rename(victim, home / "a", error);
    swapped = !error;
  };
  const std::optional<std::string> reason = harness::detail::remove_tree(home, probe);
  if (!swapped) {
    EXPECT_EQ(reason, std::nullopt);
    EXPECT_EQ(read_file(victim / "inner" / "keep.txt"), "keep");
    return;
  }
  EXPECT_EQ(read_file(home / "a" / "inner" / "keep.txt"), "keep");
  // The folder that now stands at `a` is not the one that was emptied: it stays, and is named.
  // (What the walk had opened is emptied where it went on Windows; Wine deletes a file through
  // the name it was opened by, so there the moved folder's file stays too.)
  ASSERT_TRUE(reason);
  std::string named = "cannot remove " + text::quoted((home / "a").string());
  named.pop_back();  // the closing quote: what stayed is `a` or something beneath it
  EXPECT_TRUE(reason->starts_with(named)) << *reason;
}

// Creates `name` inside the folder `parent` holds, as a hook may, relative to it: no path, and
// so no path limit, is involved.
HANDLE create_folder_in(HANDLE parent, const std::wstring& name) {
  UNICODE_STRING unicode{};
  unicode.Buffer = const_cast<wchar_t*>(name.c_str());
  unicode.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = parent;
  attributes.ObjectName = &unicode;
  IO_STATUS_BLOCK io{};
  HANDLE created = nullptr;
  const NTSTATUS status = ::NtCreateFile(
      &created, FILE_LIST_DIRECTORY | FILE_ADD_SUBDIRECTORY | FILE_ADD_FILE | SYNCHRONIZE,
      &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_CREATE,
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return status < 0 ? nullptr : created;
}

// A tree whose deepest path is longer than the longest path the system takes (32,767 units):
// it is deleted whole, "however deep", since the walk goes by handle.
TEST(WindowsRemoval, ATreeDeeperThanAnyPathIsDeleted) {
  if (under_wine()) {
    // Wine finds a file it deletes, or asks about by its whole name, through its host's path,
    // which ends at 4096 bytes, about 16 levels down in this tree: what holds on Windows was read.
    GTEST_SKIP() << "Wine reaches no file through a host path past 4096 bytes";
  }
  ScratchDir base;
  const fs::path home = base.path() / "home";
  fs::create_directory(home);
  constexpr std::size_t kLevels = 140;
  constexpr std::size_t kNameLength = 240;
  HANDLE parent = ::CreateFileW(home.c_str(), FILE_LIST_DIRECTORY | FILE_ADD_SUBDIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(parent, INVALID_HANDLE_VALUE) << ::GetLastError();
  std::size_t depth = 0;
  for (; depth < kLevels; ++depth) {
    const HANDLE child = create_folder_in(
        parent, std::wstring(kNameLength, static_cast<wchar_t>(L'a' + depth % 26)));
    ::CloseHandle(parent);
    parent = child;
    if (child == nullptr) break;
  }
  if (parent != nullptr) ::CloseHandle(parent);
  ASSERT_EQ(depth, kLevels);
  ASSERT_GT(home.native().size() + kLevels * (kNameLength + 1), std::size_t{32767});
  EXPECT_EQ(harness::detail::remove_tree(home), std::nullopt);
  EXPECT_FALSE(fs::exists(home));
}

}  // namespace
