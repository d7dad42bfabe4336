#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness/harness.hpp"
#include "sandbox/directory.hpp"
#include "sandbox/sandbox_home.hpp"
#include "system/os_error.hpp"
#include "test_support.hpp"
#include "text/escape.hpp"

namespace {

namespace fs = std::filesystem;
using harness_test::read_file;
using harness_test::ScopedEnv;
using harness_test::ScratchDir;
using harness_test::write_file;

TEST(SandboxHomeName, IsTmpAndSixLettersOrDigits) {
  const harness::detail::NameSource names = harness::detail::random_home_names();
  const std::regex form(R"(\.tmp[A-Za-z0-9]{6})");
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string name = names();
    ASSERT_TRUE(std::regex_match(name, form)) << name;
    seen.insert(name);
  }
  EXPECT_GT(seen.size(), 490u);
  // Two sources never start alike: each is seeded afresh.
  EXPECT_NE(harness::detail::random_home_names()(), harness::detail::random_home_names()());
}

TEST(SandboxHome, IsAPrivateEmptyDirectoryInTmpdirRemovedOnRelease) {
  ScratchDir base;
  ScopedEnv tmpdir("TMPDIR", base.path().string());
  fs::path path;
  {
    const harness::SandboxHome home = harness::SandboxHome::create();
    path = home.path();
    EXPECT_EQ(path.parent_path(), base.path());
    EXPECT_TRUE(path.is_absolute());
    EXPECT_TRUE(fs::is_empty(path));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    write_file(path / "left", "by the hook");
    fs::create_directories(path / "a" / "b");
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(SandboxHome, RelativeTmpdirIsTakenFromTheCurrentDirectory) {
  ScratchDir base;
  fs::create_directory(base.path() / "rel");
  const fs::path before = fs::current_path();
  fs::current_path(base.path());
  {
    ScopedEnv tmpdir("TMPDIR", "rel");
    const harness::SandboxHome home = harness::SandboxHome::create();
    EXPECT_EQ(home.path().parent_path(), base.path() / "rel");
  }
  fs::current_path(before);
}

TEST(SandboxHome, MovedFromHomeDeletesNothing) {
  ScratchDir base;
  ScopedEnv tmpdir("TMPDIR", base.path().string());
  harness::SandboxHome first = harness::SandboxHome::create();
  const fs::path path = first.path();
  {
    const harness::SandboxHome second(std::move(first));
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(SandboxHome, UncreatableHomeFailsWithTheUnexpectedErrorText) {
  ScratchDir base;
  const fs::path missing = base.path() / "missing";
  ScopedEnv tmpdir("TMPDIR", missing.string());
  const runner::SourceLocation here = runner::SourceLocation::current();
  const auto failure =
      harness_test::thrown_by<runner::Failure>([&] { harness::SandboxHome::create(here); });
  if (!failure) return;
  const std::regex form(
      "unexpected error: cannot create directory \"" + missing.string() +
      R"(/\.tmp[A-Za-z0-9]{6}": No such file or directory \(os error 2, not found\))");
  EXPECT_TRUE(std::regex_match(failure->message(), form)) << failure->message();
  EXPECT_EQ(failure->where().line(), here.line());
}

// Names handed out in order, the last one for ever; counts what was asked.
struct ScriptedNames {
  std::vector<std::string> names;
  std::shared_ptr<unsigned> calls = std::make_shared<unsigned>(0);
  harness::detail::NameSource source() const {
    return [names = names, calls = calls] {
      const std::size_t index = std::min<std::size_t>((*calls)++, names.size() - 1);
      return names[index];
    };
  }
};

TEST(UniqueDir, PassesOverAnExistingNameAndLeavesItUntouched) {
  ScratchDir base;
  fs::create_directory(base.path() / ".tmpAAAAAA");
  write_file(base.path() / ".tmpAAAAAA" / "owner", "someone else");
  const ScriptedNames names{{".tmpAAAAAA", ".tmpBBBBBB"}};
  const fs::path created = harness::detail::create_unique_dir(base.path(), names.source());
  EXPECT_EQ(created, base.path() / ".tmpBBBBBB");
  EXPECT_EQ(*names.calls, 2u);
  EXPECT_EQ(read_file(base.path() / ".tmpAAAAAA" / "owner"), "someone else");
}

TEST(UniqueDir, AnExistingFileAlsoCountsAsTaken) {
  ScratchDir base;
  write_file(base.path() / ".tmpAAAAAA", "file");
  const ScriptedNames names{{".tmpAAAAAA", ".tmpBBBBBB"}};
  EXPECT_EQ(harness::detail::create_unique_dir(base.path(), names.source()),
            base.path() / ".tmpBBBBBB");
}

TEST(UniqueDir, GivesUpAfter65536TakenNames) {
  ScratchDir base;
  fs::create_directory(base.path() / ".tmpAAAAAA");
  const ScriptedNames names{{".tmpAAAAAA"}};
  const auto error = harness_test::thrown_by<harness::detail::OsError>(
      [&] { harness::detail::create_unique_dir(base.path(), names.source()); });
  if (error) {
    EXPECT_EQ(std::string(error->what()),
              "cannot create directory in \"" + base.path().string() +
                  "\": too many temporary files exist (already exists)");
  }
  EXPECT_EQ(*names.calls, 65536u);
}

TEST(UniqueDir, OtherErrorsEndAtOnce) {
  ScratchDir base;
  write_file(base.path() / "file", "");
  const ScriptedNames names{{".tmpAAAAAA"}};
  const auto error = harness_test::thrown_by<harness::detail::OsError>(
      [&] { harness::detail::create_unique_dir(base.path() / "file", names.source()); });
  if (error) {
    EXPECT_EQ(std::string(error->what()),
              "cannot create directory \"" + (base.path() / "file").string() +
                  "/.tmpAAAAAA\": Not a directory (os error 20, not a directory)");
  }
  EXPECT_EQ(*names.calls, 1u);
}

// Plants what a hook may leave (locked and unreadable directories, links out of the home) and
// removes the home; true when the home is gone and everything outside it survived.
// What went wrong removing a home full of locked folders and links out of it; empty when it is
// gone whole and nothing outside changed.
std::string removal_problems(const fs::path& base) {
  const fs::path outside = base / "outside";
  const fs::path home = base / "home";
  fs::create_directories(outside / "dir");
  write_file(outside / "dir" / "precious", "keep");
  write_file(outside / "file", "keep");
  fs::create_directories(home / "locked" / "inner");
  write_file(home / "locked" / "inner" / "file", "x");
  fs::create_directories(home / "unreadable" / "deeper");
  write_file(home / "readonly_file", "x");
  fs::create_directory_symlink(outside / "dir", home / "escape");
  fs::create_symlink(outside / "file", home / "file_link");
  fs::create_symlink(outside / "dir", home / "locked" / "escape_inside");
  fs::create_symlink(home / "nowhere", home / "dangling");
  ::chmod((home / "readonly_file").c_str(), 0400);
  ::chmod((home / "locked" / "inner").c_str(), 0000);
  ::chmod((home / "locked").c_str(), 0500);
  ::chmod((home / "unreadable").c_str(), 0000);
  ::chmod(home.c_str(), 0500);

  std::string problems;
  if (const auto reason = harness::detail::remove_tree(home)) {
    problems += "remove_tree says: " + *reason + "\n";
  }
  std::error_code error;
  if (fs::exists(fs::symlink_status(home, error))) problems += "the home is still there\n";
  if (read_file(outside / "dir" / "precious") != "keep") {
    problems += "a file in a linked folder outside changed\n";
  }
  if (read_file(outside / "file") != "keep") problems += "a linked file outside changed\n";
  if ((fs::status(outside / "dir").permissions() & fs::perms::owner_all) != fs::perms::owner_all) {
    problems += "the permissions of a linked folder outside changed\n";
  }
  return problems;
}

TEST(RemoveTree, RemovesLockedDirectoriesAndNeverFollowsLinks) {
  ScratchDir base;
  EXPECT_EQ(removal_problems(base.path()), "");
}

// Runs `problems_in` on a scratch folder owned by an ordinary user, in a child that drops to that
// user: root ignores permissions, and an unprivileged suite sees them as CI users do. Empty when
// the child found no problem.
std::string problems_as_unprivileged_user(std::string (*problems_in)(const fs::path&)) {
  ScratchDir base;
  constexpr uid_t kNobody = 65534;
  if (::chown(base.path().c_str(), kNobody, kNobody) != 0) return "cannot hand the scratch over\n";
  const pid_t child = ::fork();
  if (child < 0) return "cannot fork\n";
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    std::string problems;
    try {
      problems = problems_in(base.path());
    } catch (...) {
      problems = "an exception\n";
    }
    // Said on stderr, which the test's report shows, before the status fails the test.
    if (!problems.empty()) {
      [[maybe_unused]] const ssize_t ignored =
          ::write(STDERR_FILENO, problems.data(), problems.size());
    }
    ::_exit(problems.empty() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return "cannot wait for the child\n";
  if (!WIFEXITED(status)) return "the child was ended by a signal\n";
  if (WEXITSTATUS(status) != 0) return "the child found problems (above)\n";
  return "";
}

TEST(RemoveTree, WorksForAnUnprivilegedOwnerToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "already unprivileged: covered by the test above";
  EXPECT_EQ(problems_as_unprivileged_user(removal_problems), "");
}

// A chain far deeper than any path may name, with a file, a locked folder and a link out of the
// home on its way, removed on a thread whose stack would not hold one frame per level.
TEST(RemoveTree, RemovesADeepChainWithLittleStack) {
  constexpr int kDepth = 20000;
  ScratchDir base;
  const fs::path outside = base.path() / "outside";
  fs::create_directory(outside);
  write_file(outside / "kept", "keep");
  const fs::path home = base.path() / "home";
  fs::create_directory(home);
  int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (int level = 0; level < kDepth; ++level) {
    if (level % 1000 == 0) {
      ASSERT_EQ(::symlinkat(outside.c_str(), dir, "escape"), 0);
      const int file = ::openat(dir, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(file, 0);
      ::close(file);
      ASSERT_EQ(::mkdirat(dir, "locked", 0), 0);
    }
    ASSERT_EQ(::mkdirat(dir, "d", 0700), 0);
    const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
    ASSERT_GE(dir, 0);
  }
  ::close(dir);

  pthread_attr_t attributes;
  ASSERT_EQ(::pthread_attr_init(&attributes), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attributes, std::size_t{256} * 1024), 0);
  pthread_t thread;
  auto remove = [](void* path) -> void* {
    harness::detail::remove_tree(*static_cast<const fs::path*>(path));
    return nullptr;
  };
  ASSERT_EQ(::pthread_create(&thread, &attributes, remove, const_cast<fs::path*>(&home)), 0);
  ::pthread_join(thread, nullptr);
  ::pthread_attr_destroy(&attributes);

  EXPECT_FALSE(fs::exists(fs::symlink_status(home)));
  EXPECT_EQ(read_file(outside / "kept"), "keep");
}

// A home holding one folder, `sub`, beside a folder outside it that holds a file to keep.
struct HomeBesideOutside {
  HomeBesideOutside() {
    fs::create_directory(outside);
    write_file(outside / "kept", "keep");
    fs::create_directories(home / "sub");
  }
  ScratchDir base;
  const fs::path outside = base.path() / "outside";
  const fs::path home = base.path() / "home";
};

// A hook still running while its home is deleted may move a folder out of the home after the
// walk went down into it. Climbing back through "..", the walk then finds a folder that is not
// the one it came from, and stops there: nothing outside is deleted, and the move is named.
TEST(RemoveTree, AFolderMovedOutWhileBeingEmptiedIsNeverFollowedOut) {
  const HomeBesideOutside tree;
  const fs::path& home = tree.home;
  const fs::path& outside = tree.outside;
  write_file(home / "sub" / "file", "x");
  harness::detail::RemovalProbe probe;
  probe.before_leaving = [&](const fs::path& folder) {
    EXPECT_EQ(folder, home / "sub");
    fs::rename(folder, outside / "sub");
  };
  EXPECT_EQ(harness::detail::remove_tree(home, probe),
            "cannot remove \"" + (home / "sub").string() +
                "\": it was moved away while it was being removed");
  // The moved folder, emptied before it left, is not deleted from its new place.
  EXPECT_TRUE(fs::is_directory(outside / "sub"));
  EXPECT_EQ(read_file(outside / "kept"), "keep");
}

// The same move far below the top of a deep chain: the walk lets go of the folders high above the
// one it is in, and climbs back to them through "..", which must be the folder it came down from.
TEST(RemoveTree, AFolderMovedOutOfADeepChainIsNeverFollowedOut) {
  const HomeBesideOutside tree;
  const fs::path& home = tree.home;
  const fs::path& outside = tree.outside;
  fs::path folder = home / "sub";
  for (int level = 0; level < 40; ++level) folder /= "d";
  fs::create_directories(folder);
  write_file(folder / "file", "x");
  harness::detail::RemovalProbe probe;
  probe.before_leaving = [&](const fs::path& left) {
    if (left == home / "sub") fs::rename(left, outside / "sub");
  };
  EXPECT_EQ(harness::detail::remove_tree(home, probe),
            "cannot remove \"" + (home / "sub").string() +
                "\": it was moved away while it was being removed");
  EXPECT_TRUE(fs::is_directory(outside / "sub"));
  EXPECT_EQ(read_file(outside / "kept"), "keep");
}

// A folder swapped for a link to a folder outside after the walk looked at it: opening it without
// following links is the last defence, and the folder outside is never entered.
TEST(RemoveTree, AFolderSwappedForALinkBeforeItIsOpenedIsNeverEntered) {
  const HomeBesideOutside tree;
  const fs::path& home = tree.home;
  const fs::path& outside = tree.outside;
  harness::detail::RemovalProbe probe;
  probe.before_opening = [&](const fs::path& folder) {
    EXPECT_EQ(folder, home / "sub");
    fs::remove(folder);
    fs::create_directory_symlink(outside, folder);
  };
  EXPECT_EQ(harness::detail::remove_tree(home, probe),
            "cannot remove \"" + (home / "sub").string() +
                "\": Not a directory (os error 20, not a directory)");
  EXPECT_EQ(read_file(outside / "kept"), "keep");
  EXPECT_TRUE(fs::is_symlink(home / "sub"));
}

// A folder that cannot be opened stays, and is named; every other entry of the home still goes.
// Ten folders, of which the first one the walk opens turns into a file: nine are left to delete
// after it, whatever order the system lists them in.
TEST(RemoveTree, AFolderThatCannotBeOpenedIsNamedAndTheRestStillGoes) {
  ScratchDir base;
  const fs::path home = base.path() / "home";
  for (int i = 0; i < 10; ++i) {
    fs::create_directories(home / ("d" + std::to_string(i)));
    write_file(home / ("d" + std::to_string(i)) / "file", "x");
  }
  std::optional<fs::path> unopenable;
  harness::detail::RemovalProbe probe;
  probe.before_opening = [&](const fs::path& folder) {
    if (unopenable) return;
    unopenable = folder;
    fs::remove_all(folder);
    write_file(folder, "no folder");
  };
  const std::optional<std::string> reason = harness::detail::remove_tree(home, probe);
  ASSERT_TRUE(unopenable);
  EXPECT_EQ(reason, "cannot remove \"" + unopenable->string() +
                        "\": Not a directory (os error 20, not a directory)");
  std::vector<fs::path> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(home))
    left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{*unopenable});
}

// A hook still running while its home is deleted swaps a folder it locked (mode 000) for a link
// to a file outside, after the walk checked the folder and before it gives the folder's owner
// access to it. The access is given to the folder that was checked, never through the name
// again: the file outside keeps its mode, and the link stays, named.
std::string locked_folder_swap_problems(const fs::path& base) {
  const fs::path outside = base / "outside_file";
  const fs::path home = base / "home";
  write_file(outside, "keep");
  ::chmod(outside.c_str(), 0644);
  fs::create_directories(home / "locked");
  ::chmod((home / "locked").c_str(), 0);
  bool swapped = false;
  harness::detail::RemovalProbe probe;
  probe.before_unlocking = [&](const fs::path& folder) {
    if (folder != home / "locked") return;
    fs::remove(folder);
    fs::create_symlink(outside, folder);
    swapped = true;
  };
  const std::optional<std::string> reason = harness::detail::remove_tree(home, probe);
  std::string problems;
  if (!swapped) problems += "the walk never gave the locked folder's owner access\n";
  struct stat info {};
  if (::stat(outside.c_str(), &info) != 0 || (info.st_mode & 07777) != 0644) {
    problems += "the mode of the file outside changed to " + std::to_string(info.st_mode & 07777) +
                " (decimal)\n";
  }
  const std::string expected = "cannot remove " + text::quoted((home / "locked").string()) + ": " +
                               harness::detail::describe_errno(ENOTDIR);
  if (reason != expected) problems += "remove_tree says: " + reason.value_or("nothing") + "\n";
  return problems;
}

TEST(RemoveTree, ALockedFolderSwappedForALinkAfterItsCheckLeavesTheFileOutsideAsItWas) {
  ScratchDir base;
  EXPECT_EQ(locked_folder_swap_problems(base.path()), "");
}

TEST(RemoveTree, ALockedFolderSwappedForALinkLeavesTheFileOutsideForAnUnprivilegedOwnerToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "already unprivileged: covered by the test above";
  EXPECT_EQ(problems_as_unprivileged_user(locked_folder_swap_problems), "");
}

// The home itself cannot be removed (here something appears in it once it was emptied): the
// reason names the home, not a path inside it.
TEST(RemoveTree, AHomeThatCannotBeRemovedIsNamedItself) {
  ScratchDir base;
  const fs::path home = base.path() / "home";
  fs::create_directories(home / "sub");
  harness::detail::RemovalProbe probe;
  probe.before_removing = [&](const fs::path& folder) {
    if (folder == home) write_file(home / "late", "x");
  };
  EXPECT_EQ(harness::detail::remove_tree(home, probe),
            "cannot remove " + text::quoted(home.string()) + ": " +
                harness::detail::describe_errno(ENOTEMPTY));
  EXPECT_FALSE(fs::exists(home / "sub"));
}

// With few descriptors left the walk goes as far as they let it, and names the first real reason
// something stayed: a folder it could not open, never the "not empty" that followed from it.
// Each row leaves `free` descriptors to a removal of home/a/b/file, in a child that lowers its
// limit; the walk holds the folder that holds the home and the folder it is in, and lets go of
// the folders above when it needs their descriptors. (The rows count a listing read through the
// folder's own descriptor, as with getdents64; a listing through a stream of a duplicate needs one
// more.)
TEST(RemoveTree, WithFewDescriptorsTheFolderThatCouldNotBeOpenedIsNamed) {
  struct Row {
    int free;
    std::string stays;  // relative to the scratch folder; empty when everything goes
  };
  const std::vector<Row> rows = {{0, "home"}, {1, "home"}, {2, "home/a"}, {3, ""}};
  for (const Row& row : rows) {
    ScratchDir base;
    const fs::path home = base.path() / "home";
    fs::create_directories(home / "a" / "b");
    write_file(home / "a" / "b" / "file", "x");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      constexpr rlim_t kLimit = 64;
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = kLimit;
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
      std::vector<int> taken;
      for (int fd = 0; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
      for (int i = 0; i < row.free && !taken.empty(); ++i) {
        ::close(taken.back());
        taken.pop_back();
      }
      const std::string said = harness::detail::remove_tree(home).value_or("nothing");
      [[maybe_unused]] const ssize_t ignored = ::write(report[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(report[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got = 0; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
      said.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string expected =
        row.stays.empty() ? "nothing"
                          : "cannot remove " + text::quoted((base.path() / row.stays).string()) +
                                ": " + harness::detail::describe_errno(EMFILE);
    EXPECT_EQ(said, expected) << row.free << " free descriptors";
    EXPECT_EQ(fs::exists(home), !row.stays.empty()) << row.free << " free descriptors";
  }
}

TEST(RemoveTree, IgnoresWhatIsNotThere) {
  ScratchDir base;
  EXPECT_EQ(harness::detail::remove_tree(base.path() / "missing"), std::nullopt);
  EXPECT_EQ(harness::detail::remove_tree({}), std::nullopt);
  write_file(base.path() / "plain", "x");
  EXPECT_EQ(harness::detail::remove_tree(base.path() / "plain"), std::nullopt);
  EXPECT_FALSE(fs::exists(base.path() / "plain"));
}

TEST(RemoveTree, ALinkAsTheHomeItselfIsRemovedNotFollowed) {
  ScratchDir base;
  fs::create_directory(base.path() / "target");
  write_file(base.path() / "target" / "kept", "x");
  fs::create_directory_symlink(base.path() / "target", base.path() / "home");
  EXPECT_EQ(harness::detail::remove_tree(base.path() / "home"), std::nullopt);
  EXPECT_FALSE(fs::exists(fs::symlink_status(base.path() / "home")));
  EXPECT_EQ(read_file(base.path() / "target" / "kept"), "x");
}

}  // namespace
