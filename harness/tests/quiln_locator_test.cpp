/*
 * Checks how locate_quiln chooses the program to run and how split_launcher cuts a launcher
 * setting into pieces. Settings and the suite's own path come in through LocateInputs, so no test
 * has to change the real environment. A BUILT_EXE_quiln setting decides alone; without it the
 * search goes by the suite's folder, and a launcher setting then wraps the path that was found.
 * Failures are compared by their whole message. Two tests change the working folder, which the
 * whole process shares, and put it back.
 */
#include <gtest/gtest.h>

#include <map>

#include "contract/quiln_locator.hpp"
#include "system/os_error.hpp"
#include "test_support.hpp"
#include "text/escape.hpp"

namespace {

namespace fs = std::filesystem;
using harness::detail::locate_quiln;
using harness::detail::LocatedProgram;
using harness::detail::LocateInputs;
using harness_test::ScratchDir;
using harness_test::write_file;

constexpr const char* kLauncher = "TARGET_LAUNCHER_X86_64_LINUX";

LocateInputs inputs_with(const std::map<std::string, std::string>& variables,
                         std::optional<fs::path> self_exe) {
  LocateInputs inputs;
  for (const auto& [name, value] : variables) inputs.variable_names.push_back(name);
  // The map is captured by copy because callers pass a temporary that is gone before the inputs
  // are used. The lookup is exact, letter case included, on every platform.
  inputs.variable = [variables](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  inputs.self_exe = std::move(self_exe);
  inputs.launcher_variable = kLauncher;
  // With no suffix the files are called plain "quiln" on Windows as well, so the same layout
  // serves both platforms.
  inputs.executable_suffix = "";
  return inputs;
}

// Success gives "(located)", which matches no expected message, so a search that wrongly succeeds
// shows up as a readable mismatch.
std::string failure_of(const LocateInputs& inputs) {
  try {
    locate_quiln(inputs, runner::SourceLocation::current());
  } catch (const runner::Failure& failure) {
    return failure.message();
  }
  return "(located)";
}

// How the system says that nothing stands at a path: POSIX knows one code for it; Windows tells
// a missing file (2) from a missing folder on the way (3), in its own words.
std::string not_found(bool folder_missing) {
  if (!harness_test::on_windows()) return "No such file or directory (os error 2, not found)";
  return harness::detail::describe_os_error(folder_missing ? 3 : 2);
}

// Each test gets a fresh tree with three candidates: bin/quiln, bin/deps/quiln, and built-quiln
// outside bin, which can be reached only through a setting.
class Locate : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_ / "deps");
    write_file(bin_ / "quiln", "");
    write_file(bin_ / "deps" / "quiln", "");
    write_file(elsewhere_, "");
  }
  // Must stay the first member, since the initialisers of the two paths below read it.
  ScratchDir scratch_;
  fs::path bin_ = scratch_.path() / "bin";
  fs::path elsewhere_ = scratch_.path() / "built-quiln";
};

TEST_F(Locate, SettingIsTakenUnchanged) {
  // bin/quiln stands beside the suite here, so getting built-quiln back shows that the setting
  // wins over the fallback.
  const LocatedProgram located =
      locate_quiln(inputs_with({{"BUILT_EXE_quiln", elsewhere_.string()}}, bin_ / "suite"),
                   runner::SourceLocation::current());
  EXPECT_EQ(located.program, elsewhere_.string());
  EXPECT_FALSE(located.search_path);
  EXPECT_TRUE(located.arguments.empty());
}

TEST_F(Locate, SettingIsReadAsUtf8) {
  const fs::path built = scratch_.path() / fs::path(u8"quiln-caf\u00e9-\u4e2d");
  write_file(built, "");
  // The bytes come from u8string() because string() would use the narrow encoding of the platform,
  // which need not be UTF-8 on Windows.
  const std::u8string text = built.u8string();
  const std::string setting(text.begin(), text.end());
  const LocatedProgram located =
      locate_quiln(inputs_with({{"BUILT_EXE_quiln", setting}}, bin_ / "suite"),
                   runner::SourceLocation::current());
  EXPECT_EQ(located.program, setting);
}

TEST_F(Locate, SettingToNothingHasNoFallbackAndShowsTheSystemsText) {
  struct MissingCase {
    std::string setting;
    bool folder_missing;
  };
  // The suite path passed below has bin/quiln beside it, so a fallback would end in "(located)".
  // An empty setting still counts as set, and on Windows it is reported with code 3, like a
  // missing folder.
  const MissingCase cases[] = {
      {(scratch_.path() / "missing").string(), false},
      {(scratch_.path() / "no-folder" / "quiln").string(), true},
      {"", true},
  };
  for (const MissingCase& c : cases) {
    const std::string message =
        failure_of(inputs_with({{"BUILT_EXE_quiln", c.setting}}, bin_ / "suite"));
    EXPECT_EQ(message, "quiln binary must be built: cannot find " + text::quoted(c.setting) + ": " +
                           not_found(c.folder_missing));
    // The C runtime's words and numbers are not the system's on Windows.
    if (harness_test::on_windows()) {
      EXPECT_EQ(message.find("No such file"), std::string::npos) << message;
    }
  }
}

TEST_F(Locate, BareNameSettingMeansTheCurrentDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(bin_);
  const LocatedProgram located = locate_quiln(
      inputs_with({{"BUILT_EXE_quiln", "quiln"}}, std::nullopt), runner::SourceLocation::current());
  EXPECT_EQ(located.program, "quiln");
  EXPECT_FALSE(located.search_path);
  // The scratch root holds no quiln, so the same bare name that was found in bin must now fail.
  fs::current_path(scratch_.path());
  EXPECT_EQ(failure_of(inputs_with({{"BUILT_EXE_quiln", "quiln"}}, std::nullopt)),
            "quiln binary must be built: cannot find \"quiln\": " + not_found(false));
  fs::current_path(before);
}

TEST_F(Locate, FallsBackBesideTheSuiteAndAboveDeps) {
  struct FallbackCase {
    fs::path self_exe;
    fs::path program;
  };
  fs::create_directories(scratch_.path() / "Deps");
  write_file(scratch_.path() / "Deps" / "quiln", "");
  // A suite in a folder named exactly "deps" looks one level up: bin/deps/suite gives bin/quiln
  // although bin/deps/quiln exists. "Deps" does not match, so its suite takes the quiln beside it.
  const FallbackCase cases[] = {
      {bin_ / "suite", bin_ / "quiln"},
      {bin_ / "deps" / "suite", bin_ / "quiln"},
      {scratch_.path() / "Deps" / "suite", scratch_.path() / "Deps" / "quiln"},
  };
  for (const FallbackCase& c : cases) {
    EXPECT_EQ(locate_quiln(inputs_with({}, c.self_exe), runner::SourceLocation::current()).program,
              c.program.string());
  }
}

TEST_F(Locate, LinkToARegularFileCounts) {
  if (harness_test::on_windows())
    GTEST_SKIP() << "this C++ library makes no symbolic links on Windows";
  fs::create_directories(scratch_.path() / "linked");
  fs::create_symlink(elsewhere_, scratch_.path() / "linked" / "quiln");
  // The path returned is that of the link, not of the file it points to.
  EXPECT_EQ(locate_quiln(inputs_with({}, scratch_.path() / "linked" / "suite"),
                         runner::SourceLocation::current())
                .program,
            (scratch_.path() / "linked" / "quiln").string());
}

TEST_F(Locate, DirectoryInQuilnsPlaceMustBeBuilt) {
  fs::create_directories(scratch_.path() / "dir" / "quiln");
  // A folder called quiln ends the search with its own message; it is not treated as if nothing
  // were there.
  EXPECT_EQ(
      failure_of(inputs_with({}, scratch_.path() / "dir" / "suite")),
      "quiln binary must be built: " + text::quoted((scratch_.path() / "dir" / "quiln").string()) +
          " is not a regular file");
}

TEST_F(Locate, WithoutACandidateTheLocatorMessageNamesTheSettings) {
  const std::string base =
      "cannot locate quiln: `BUILT_EXE_quiln` is not set and no quiln stands beside the suite";
  struct MessageCase {
    std::map<std::string, std::string> variables;
    std::optional<fs::path> self_exe;
    std::string message;
  };
  // In the second case PATH lacks the prefix and "BUILT_EXE_" has nothing after it, so neither is
  // listed, and the folder "empty" is never created. In the last case BUILT_EXE_QUILN does not
  // supply the program even on Windows, because the lookup in inputs_with is exact; only the list
  // differs.
  const MessageCase cases[] = {
      {{}, std::nullopt, base + "; BUILT_EXE_ settings are provided only to integration suites"},
      {{{"PATH", "/bin"}, {"BUILT_EXE_", "x"}},
       scratch_.path() / "empty" / "suite",
       base + "; BUILT_EXE_ settings are provided only to integration suites"},
      {{{"BUILT_EXE_fake_hook", "/a"}},
       std::nullopt,
       base + "; BUILT_EXE_ settings exist only for: \"fake_hook\""},
      // Where names ignore letter case (Windows), BUILT_EXE_QUILN is quiln's own setting.
      {{{"BUILT_EXE_zeta", "/z"}, {"BUILT_EXE_alpha", "/a"}, {"BUILT_EXE_QUILN", "/q"}},
       std::nullopt,
       base + (harness_test::on_windows()
                   ? "; BUILT_EXE_ settings exist only for: \"alpha\", \"zeta\""
                   : "; BUILT_EXE_ settings exist only for: \"QUILN\", \"alpha\", \"zeta\"")},
  };
  for (const MessageCase& c : cases)
    EXPECT_EQ(failure_of(inputs_with(c.variables, c.self_exe)), c.message);
}

TEST_F(Locate, LauncherPrefixesTheQuilnPath) {
  struct LauncherCase {
    std::string value;
    std::string program;
    std::vector<std::string> arguments;
  };
  const std::string quiln = elsewhere_.string();
  // The first piece becomes the program, and the quiln path follows the remaining pieces. Two
  // blanks leave an empty argument between them, a tab does not split, and an empty value still
  // counts as a launcher, giving an empty program name.
  const LauncherCase cases[] = {
      {"qemu-x86_64", "qemu-x86_64", {quiln}},       {"wine64 --x", "wine64", {"--x", quiln}},
      {"wine64  --x", "wine64", {"", "--x", quiln}}, {"", "", {quiln}},
      {"/opt/run\targ", "/opt/run\targ", {quiln}},
  };
  for (const LauncherCase& c : cases) {
    SCOPED_TRACE(c.value);
    const LocatedProgram located =
        locate_quiln(inputs_with({{"BUILT_EXE_quiln", quiln}, {kLauncher, c.value}}, std::nullopt),
                     runner::SourceLocation::current());
    EXPECT_EQ(located.program, c.program);
    EXPECT_EQ(located.arguments, c.arguments);
    // A launcher may be a bare name to look up in PATH, unlike a quiln path used directly, where
    // this flag is false.
    EXPECT_TRUE(located.search_path);
  }
}

// A bare name means the current folder; the launcher must not be left to look it up in PATH.
TEST_F(Locate, LauncherGetsTheCheckedPathOfABareName) {
  const fs::path previous = fs::current_path();
  fs::current_path(bin_);
  // The destructor puts the folder back even when locate_quiln throws, and it runs before the
  // fixture's scratch folder is destroyed.
  const struct Restore {
    fs::path dir;
    ~Restore() { fs::current_path(dir); }
  } restore{previous};
  const LocatedProgram located =
      locate_quiln(inputs_with({{"BUILT_EXE_quiln", "quiln"}, {kLauncher, "env"}}, std::nullopt),
                   runner::SourceLocation::current());
  EXPECT_EQ(located.program, "env");
  // The bare "quiln" gains a leading "." folder, "./quiln" on POSIX, so it can no longer be taken
  // for a name to search for.
  EXPECT_EQ(located.arguments, std::vector<std::string>{(fs::path(".") / "quiln").string()});
}

TEST_F(Locate, LauncherThatIsNotTextIsIgnored) {
  // The byte 0xFF never occurs in UTF-8. The result is the plain quiln path, as if no launcher
  // were set.
  const LocatedProgram located = locate_quiln(
      inputs_with({{"BUILT_EXE_quiln", elsewhere_.string()}, {kLauncher, "run\xFF"}}, std::nullopt),
      runner::SourceLocation::current());
  EXPECT_EQ(located.program, elsewhere_.string());
  EXPECT_TRUE(located.arguments.empty());
}

TEST(SplitLauncher, SplitsAtEverySingleBlank) {
  struct SplitCase {
    std::string value;
    std::vector<std::string> pieces;
  };
  // A text with n blanks gives n + 1 pieces: "a  b" has two and gives "a", "" and "b", and the
  // empty text gives one empty piece. Tabs and line feeds are not blanks here.
  const SplitCase cases[] = {
      {"a", {"a"}},      {"a b", {"a", "b"}}, {"a  b", {"a", "", "b"}}, {"", {""}},
      {" a", {"", "a"}}, {"a ", {"a", ""}},   {"a\tb\nc", {"a\tb\nc"}},
  };
  for (const SplitCase& c : cases)
    EXPECT_EQ(harness::detail::split_launcher(c.value), c.pieces) << c.value;
}

}  // namespace
