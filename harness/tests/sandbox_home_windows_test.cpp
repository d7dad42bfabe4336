// What only Windows does to the sandbox home: a temporary folder with a wide-character, prefixed or
// unpaired name, and deletion of read-only leftovers, deep trees and hard links to files outside.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harness/harness.hpp"
#include "sandbox/directory.hpp"
#include "sandbox/sandbox_home.hpp"
#include "system/environment.hpp"
#include "system/host.hpp"
#include "system/os_error.hpp"
#include "test_support.hpp"
#include "test_support_windows.hpp"
#include "text/escape.hpp"

namespace {

namespace fs = std::filesystem;
using harness_test::CurrentDir;
using harness_test::HeldFile;
using harness_test::read_file;
using harness_test::ScopedEnv;
using harness_test::ScratchDir;
using harness_test::thrown_by;
using harness_test::write_file;

TEST(WindowsSandboxHome, LivesInTheTempFolderEvenWithANonAsciiName) {
  ScratchDir base;
  const fs::path temp = base.path() / fs::path(u8"tëmp 中");
  fs::create_directory(temp);
  ScopedEnv tmp("TMP", temp.string());
  ScopedEnv temp_variable("TEMP", temp.string());
  fs::path path;
  {
    const harness::SandboxHome home = harness::SandboxHome::create();
    path = home.path();
    EXPECT_EQ(path.parent_path(), temp);
    EXPECT_TRUE(fs::is_directory(path));
    const harness::HomeVarGuard guard(home.path());
    EXPECT_EQ(harness::detail::get_env("KVE_HOME"), path.string());
    harness::write_live_record(home.path(), "phase33-test-clear",
                               "00000000-0000-4000-8000-000000000000");
    EXPECT_TRUE(fs::is_regular_file(path / "quilnery" / "phase33-test-clear" / "info.json"));
  }
  EXPECT_FALSE(fs::exists(path));
}

// Windows allows an unpaired surrogate in a name; a path that holds one cannot be passed on as
// UTF-8 text. The case fails with a message that names the setting and shows the unit, never
// with the library's conversion error, which names neither.
TEST(WindowsSandboxHome, AnUnpairedSurrogateInTheTempFolderIsNamedWithItsSetting) {
  ScratchDir base;
  // "t" followed by a lone high surrogate, in the form the harness reads it back in.
  const std::string folder = base.path().string() + "\\t\xED\xA0\x80";
  ScopedEnv tmp("TMP", folder);
  ScopedEnv temp("TEMP", base.path().string());
  const auto failure = thrown_by<runner::Failure>([] { harness::SandboxHome::create(); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(),
            "unexpected error: the temporary folder " + text::quoted(folder) +
                " from TMP holds an unpaired surrogate (U+D800), which the suite cannot pass on: "
                "it hands paths to the hook and writes them in messages as UTF-8 text; give TMP a "
                "path that is valid Unicode");
  EXPECT_NE(failure->message().find("t\\xED\\xA0\\x80\""), std::string::npos);
}

TEST(WindowsSandboxHome, ReadOnlyLeftoversAreDeleted) {
  ScratchDir base;
  const fs::path home = base.path() / "home";
  fs::create_directories(home / "locked" / "inner");
  write_file(home / "locked" / "inner" / "file", "x");
  write_file(home / "readonly_file", "x");
  for (const fs::path& path : {home / "locked" / "inner" / "file", home / "readonly_file",
                               home / "locked" / "inner", home / "locked"}) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  EXPECT_EQ(harness::detail::remove_tree(home), std::nullopt);
  EXPECT_FALSE(fs::exists(home));
}

// Branches, files at every depth and a chain as deep as a plain path allows: the walk must come
// back up through every level and delete each folder once it is empty.
TEST(WindowsSandboxHome, NestedBranchesAndADeepChainAreDeleted) {
  ScratchDir base;
  const fs::path home = base.path() / "home";
  fs::path chain = home;
  for (int level = 0; level < 60; ++level) {
    chain /= "d";
    fs::create_directories(chain);
    write_file(chain / "f", "x");
  }
  for (const char* branch : {"a", "b", "c"}) {
    fs::create_directories(home / branch / "x" / "y");
    write_file(home / branch / "x" / "y" / "f", "x");
    write_file(home / branch / "g", "x");
  }
  EXPECT_EQ(harness::detail::remove_tree(home), std::nullopt);
  EXPECT_FALSE(fs::exists(home));
  EXPECT_TRUE(fs::exists(base.path()));
}

// Made with the extended-length form, as a hook may make it: a plain path stops at 260.
std::wstring deep_tree(const fs::path& home, std::size_t depth, std::size_t name_length) {
  std::wstring path = L"\\\\?\\" + fs::absolute(home).make_preferred().wstring();
  for (std::size_t level = 0; level < depth; ++level) {
    path += L"\\" + std::wstring(name_length, static_cast<wchar_t>(L'a' + level % 26));
    EXPECT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)) << ::GetLastError();
    // A read-only file on every level, so deletion has to open each one up too.
    const std::wstring file = path + L"\\leftover";
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_READONLY, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  return path;
}

TEST(WindowsSandboxHome, ATreeDeeperThan1000CharactersIsRemoved) {
  ScratchDir base;
  ScopedEnv tmp("TMP", base.path().string());
  ScopedEnv temp("TEMP", base.path().string());
  fs::path path;
  {
    const harness::SandboxHome home = harness::SandboxHome::create();
    path = home.path();
    const std::wstring deepest = deep_tree(path, 12, 100);
    ASSERT_GT(deepest.size(), 1200u);
    ASSERT_NE(::GetFileAttributesW((deepest + L"\\leftover").c_str()), INVALID_FILE_ATTRIBUTES);
    // The live record is written through the same form, however deep the home lies.
    harness::write_live_record(fs::path(deepest.substr(4)), "phase33-test-clear",
                               "00000000-0000-4000-8000-000000000000");
    EXPECT_NE(
        ::GetFileAttributesW((deepest + L"\\quilnery\\phase33-test-clear\\info.json").c_str()),
        INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(WindowsSandboxHome, AHomeNamedByARelativeOrSlashedPathIsRemovedToo) {
  ScratchDir base;
  const CurrentDir inside(base.path());
  for (const fs::path& home :
       {fs::path("relative"), fs::path(base.path().generic_string() + "/slashed")}) {
    SCOPED_TRACE(home.string());
    fs::create_directory(home);
    deep_tree(home, 4, 100);
    EXPECT_EQ(harness::detail::remove_tree(home), std::nullopt);
    EXPECT_FALSE(fs::exists(home));
  }
}

TEST(WindowsSandboxHome, ProgramsOfTheHarnessDeclareThemselvesLongPathAware) {
  const HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no application manifest";
  const HGLOBAL loaded = ::LoadResource(nullptr, found);
  ASSERT_NE(loaded, nullptr);
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                             ::SizeofResource(nullptr, found));
  EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos)
      << manifest;
}

TEST(WindowsSandboxHome, TakenNamesArePassedOver) {
  ScratchDir base;
  fs::create_directory(base.path() / ".tmpAAAAAA");
  int calls = 0;
  const fs::path created = harness::detail::create_unique_dir(base.path(), [&calls] {
    return ++calls == 1 ? std::string(".tmpAAAAAA") : std::string(".tmpBBBBBB");
  });
  EXPECT_EQ(created, base.path() / ".tmpBBBBBB");
  EXPECT_EQ(calls, 2);
}

// The read-only attribute belongs to the file, not to its name: deleting a hard link in the home
// leaves the file outside as it was.
TEST(WindowsSandboxHome, AHardLinkToAReadOnlyFileOutsideLeavesThatFileAlone) {
  ScratchDir base;
  const fs::path outside = base.path() / "outside.txt";
  write_file(outside, "kept");
  ASSERT_TRUE(::SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_READONLY));
  const fs::path home = base.path() / "home";
  fs::create_directories(home / "sub");
  ASSERT_TRUE(::CreateHardLinkW((home / "link.txt").c_str(), outside.c_str(), nullptr))
      << ::GetLastError();
  ASSERT_TRUE(::CreateHardLinkW((home / "sub" / "link2.txt").c_str(), outside.c_str(), nullptr))
      << ::GetLastError();
  write_file(home / "own.txt", "x");
  ASSERT_TRUE(::SetFileAttributesW((home / "own.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(harness::detail::remove_tree(home), std::nullopt);
  EXPECT_FALSE(fs::exists(home));
  ASSERT_TRUE(fs::exists(outside));
  EXPECT_EQ(read_file(outside), "kept");
  EXPECT_NE(::GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  ::SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// What cannot be deleted is passed over, the rest goes, and the first reason is given back.
TEST(WindowsSandboxHome, WhatStaysIsNamedWithTheSystemsReason) {
  ScratchDir base;
  const fs::path home = base.path() / "home";
  fs::create_directories(home / "a" / "b");
  write_file(home / "a" / "b" / "held", "x");
  write_file(home / "a" / "free", "x");
  write_file(home / "z", "x");
  std::optional<std::string> reason;
  {
    const HeldFile holder(home / "a" / "b" / "held", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(holder.held());
    reason = harness::detail::remove_tree(home);
  }
  EXPECT_EQ(reason, "cannot remove " + text::quoted((home / "a" / "b" / "held").string()) + ": " +
                        harness::detail::describe_os_error(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(fs::exists(home / "a" / "b" / "held"));
  EXPECT_FALSE(fs::exists(home / "a" / "free"));
  EXPECT_FALSE(fs::exists(home / "z"));
  EXPECT_EQ(harness::detail::remove_tree(home), std::nullopt);
  EXPECT_FALSE(fs::exists(home));
  EXPECT_EQ(harness::detail::remove_tree(home), std::nullopt);  // nothing there: nothing stays
}

// TMP and TEMP in an extended-length or device form name the folder as they are; no drive is put
// in front of them.
TEST(WindowsSandboxHome, APrefixedTemporaryFolderIsUsedAsItIs) {
  ScratchDir base;
  const std::string full = fs::absolute(base.path()).make_preferred().string();
  for (const std::string& temp : {"\\\\?\\" + full, "\\\\.\\" + full}) {
    SCOPED_TRACE(temp);
    ScopedEnv tmp("TMP", temp);
    ScopedEnv temp_variable("TEMP", temp);
    EXPECT_EQ(harness::detail::temp_dir(), fs::path(temp));
    fs::path path;
    {
      const harness::SandboxHome home = harness::SandboxHome::create();
      path = home.path();
      EXPECT_EQ(path.parent_path(), fs::path(temp));
      EXPECT_TRUE(fs::is_directory(base.path() / path.filename()));
    }
    EXPECT_FALSE(fs::exists(base.path() / path.filename()));
  }
}

}  // namespace
