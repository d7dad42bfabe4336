// What only Windows does to a hook's run: case-blind variable names, the command line the hook
// parses back, batch files through cmd.exe, 32-bit exit codes and crashes, the hook's console and
// its job.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "contract/hints.hpp"
#include "contract/settings.hpp"
#include "harness/harness.hpp"
#include "process/process.hpp"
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
using harness_test::kEnvelope;
using harness_test::lines_of;
using harness_test::read_file;
using harness_test::ScopedEnv;
using harness_test::ScratchDir;
using harness_test::thrown_by;
using harness_test::under_wine;
using harness_test::write_file;

class WindowsHookRun : public testing::Test {
 protected:
  // Runs the fake hook as quiln with `script`; the environment and arguments it saw are kept.
  harness::HookRunResult run(harness::HookCommand command, const std::string& script) {
    write_file(script_path(), script);
    command.set_stdin(kEnvelope);
    return command.run();
  }
  std::string script_record() const { return "record " + record_dir().string() + "\n"; }
  std::vector<std::string> recorded_env() const {
    return lines_of(read_file(record_dir() / "env"));
  }

  fs::path script_path() const { return scratch_.path() / "script"; }
  fs::path record_dir() const { return scratch_.path() / "record"; }

  ScratchDir scratch_;
  ScratchDir home_;
  // As a case does: the hook inherits the suite's KVE_HOME, which the guard points at the home.
  std::unique_ptr<harness::HomeVarGuard> home_variable_ =
      std::make_unique<harness::HomeVarGuard>(home_.path());
  ScopedEnv quiln_{"BUILT_EXE_quiln", FAKE_HOOK_PATH};
  ScopedEnv script_{"FAKE_HOOK_SCRIPT", script_path().string()};
  ScopedEnv launcher_{harness::detail::launcher_setting(), std::nullopt};
};

bool has_name(const std::vector<std::string>& env, std::string_view name) {
  return std::any_of(env.begin(), env.end(), [&](const std::string& entry) {
    const std::size_t equals = entry.find('=', 1);
    return harness::detail::env_names_equal(entry.substr(0, equals), name);
  });
}

TEST_F(WindowsHookRun, RemovalTakesEveryLetterCaseAndALaterSetWins) {
  ScopedEnv lower("quiln_handoff_child", "1");
  ScopedEnv mixed("Kve_Trampoline_Guard", "1");
  {
    const harness::HookCommand command = harness::hook_command(home_.path());
    ASSERT_TRUE(run(command, script_record()).status.success());
    const std::vector<std::string> env = recorded_env();
    EXPECT_FALSE(has_name(env, "QUILN_HANDOFF_CHILD"));
    EXPECT_FALSE(has_name(env, "KVE_TRAMPOLINE_GUARD"));
  }
  harness::HookCommand command = harness::hook_command(home_.path());
  command.set_env("QUILN_HANDOFF_CHILD", "1");
  ASSERT_TRUE(run(command, script_record()).status.success());
  const std::vector<std::string> env = recorded_env();
  EXPECT_EQ(std::count(env.begin(), env.end(), "QUILN_HANDOFF_CHILD=1"), 1);
  EXPECT_FALSE(has_name(env, "KVE_TRAMPOLINE_GUARD"));
}

TEST_F(WindowsHookRun, ANameSetInAnotherCaseReplacesTheInheritedOne) {
  ScopedEnv inherited("Auto_Pick_Probe", "suite");
  harness::HookCommand command = harness::hook_command(home_.path());
  command.set_env("AUTO_PICK_PROBE", "hook");
  const std::vector<std::string> planned = command.environment();
  EXPECT_EQ(
      std::count_if(planned.begin(), planned.end(),
                    [](const std::string& entry) { return has_name({entry}, "auto_pick_probe"); }),
      1);
  ASSERT_TRUE(run(std::move(command), script_record()).status.success());
  const std::vector<std::string> env = recorded_env();
  EXPECT_NE(std::find(env.begin(), env.end(), "AUTO_PICK_PROBE=hook"), env.end());
  EXPECT_EQ(std::find(env.begin(), env.end(), "Auto_Pick_Probe=suite"), env.end());
}

TEST_F(WindowsHookRun, HomeVariablesAndInheritedOnesReachTheHook) {
  ScopedEnv kept("SUITE_ONLY", "inherited é");
  ASSERT_TRUE(run(harness::hook_command(home_.path()), script_record()).status.success());
  const std::vector<std::string> env = recorded_env();
  const std::string home = home_.path().string();
  for (const std::string& entry : {"KVE_HOME=" + home, "HOME=" + home, "USERPROFILE=" + home,
                                   std::string("SUITE_ONLY=inherited é")}) {
    EXPECT_NE(std::find(env.begin(), env.end(), entry), env.end()) << entry;
  }
  EXPECT_EQ(read_file(record_dir() / "args"),
            std::string(FAKE_HOOK_PATH) + "\nplugin-session-start\n");
  EXPECT_EQ(read_file(record_dir() / "stdin"), kEnvelope);
}

TEST_F(WindowsHookRun, EveryArgumentArrivesExactly) {
  const std::vector<std::string> arguments = {"plain",
                                              "",
                                              "two words",
                                              "tab\there",
                                              "quote\"inside",
                                              "\"",
                                              "\\\"",
                                              "trailing\\",
                                              "trailing space\\",
                                              "\\\\server\\share\\",
                                              "back\\\\slashes\\\\\"quoted\\\\",
                                              "é 中 \xF0\x9F\x98\x80",
                                              "  ",
                                              "a\\b c\\"};
  harness::detail::ProcessSpec spec;
  spec.program = FAKE_HOOK_PATH;
  spec.arguments = arguments;
  spec.environment = harness::HookCommand().environment();
  spec.stdin_bytes = "";
  write_file(script_path(), script_record());
  const harness::detail::ProcessResult result = harness::detail::run_process(spec);
  ASSERT_TRUE(result.status.success()) << result.stderr_bytes;
  std::string expected = std::string(FAKE_HOOK_PATH) + "\n";
  for (const std::string& argument : arguments) expected += argument + "\n";
  EXPECT_EQ(read_file(record_dir() / "args"), expected);
}

TEST_F(WindowsHookRun, ALauncherByBareNameComesFromPath) {
  const fs::path hook = FAKE_HOOK_PATH;
  ScopedEnv path("PATH",
                 hook.parent_path().string() + ";" + harness::detail::get_env("PATH").value_or(""));
  ScopedEnv launcher(harness::detail::launcher_setting(), hook.stem().string() + " extra");
  ASSERT_TRUE(run(harness::hook_command(home_.path()), script_record()).status.success());
  EXPECT_EQ(read_file(record_dir() / "args"),
            hook.stem().string() + "\nextra\n" + hook.string() + "\nplugin-session-start\n");
}

// The fake hook's path as cmd reads it in a batch file: a drive path with backslashes.
std::string fake_hook_for_cmd() {
  return fs::absolute(fs::path(FAKE_HOOK_PATH)).make_preferred().string();
}

TEST_F(WindowsHookRun, ABatchHookInAFolderCmdWouldMisreadRunsTheIntendedFile) {
  // Read as cmd's operators, "a&b\hook.bat" would start the decoy b\hook.bat in the current
  // folder, and "a^b" or "p%OS%q"-like names would name other folders.
  fs::create_directory(scratch_.path() / "b");
  write_file(scratch_.path() / "b" / "hook.bat", "@echo decoy\r\n");
  const CurrentDir inside(scratch_.path());
  const std::string folders[] = {"a&b", "a^b", "x (1) !OS! y;z,w=v", "UPPER"};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string file = folder == "UPPER" ? "HOOK.CMD" : "hook.bat";
    const fs::path hook =
        scratch_.path() / fs::path(std::u8string(folder.begin(), folder.end())) / file;
    fs::create_directory(hook.parent_path());
    write_file(hook, "@echo intended %*\r\n");
    ScopedEnv quiln("BUILT_EXE_quiln", hook.string());
    harness::HookCommand command = harness::hook_command(home_.path());
    command.set_stdin(kEnvelope);
    const harness::HookRunResult result = command.run();
    EXPECT_TRUE(result.status.success()) << result.stderr_bytes;
    EXPECT_EQ(result.stdout_bytes, "intended plugin-session-start\r\n");
  }
}

TEST_F(WindowsHookRun, ABatchLauncherHandsEveryArgumentOnIntact) {
  const fs::path wrapper = scratch_.path() / "wrap.cmd";
  write_file(wrapper, "@\"" + fake_hook_for_cmd() + "\" %*\r\n");
  const std::vector<std::string> extra = {"a^b",  "x&y",        "p|q",    "<in>",      "(x)",
                                          "!OS!", "semi;colon", "eq=ual", "C:\\dir\\", "é中"};
  std::string setting = wrapper.string();
  for (const std::string& argument : extra) setting += " " + argument;
  ScopedEnv launcher(harness::detail::launcher_setting(), setting);
  const harness::HookRunResult result = run(harness::hook_command(home_.path()), script_record());
  ASSERT_TRUE(result.status.success()) << result.stderr_bytes;
  std::string expected = fake_hook_for_cmd() + "\n";
  for (const std::string& argument : extra) expected += argument + "\n";
  expected += std::string(FAKE_HOOK_PATH) + "\nplugin-session-start\n";
  EXPECT_EQ(read_file(record_dir() / "args"), expected);
}

TEST_F(WindowsHookRun, PercentForABatchFileIsRefusedAndNothingStarts) {
  const fs::path marker = scratch_.path() / "ran";
  const std::string leaves_marker = "@echo ran> \"" + marker.string() + "\"\r\n";
  const fs::path hook = scratch_.path() / "p%OS%q" / "hook.bat";
  fs::create_directory(hook.parent_path());
  write_file(hook, leaves_marker);
  fs::create_directory(scratch_.path() / "pWindows_NTq");
  write_file(scratch_.path() / "pWindows_NTq" / "hook.bat", leaves_marker);
  const fs::path wrapper = scratch_.path() / "wrap.bat";
  write_file(wrapper, leaves_marker);
  struct RefusedCase {
    std::string quiln;
    std::optional<std::string> launcher;
    std::string reason;
  };
  const RefusedCase cases[] = {
      {hook.string(), std::nullopt, "the batch file's path holds `%`"},
      {FAKE_HOOK_PATH, wrapper.string() + " 100%", "argument 1 \"100%\" holds `%`"},
      {(scratch_.path() / "p%q.exe").string(), wrapper.string(),
       "argument 1 " + text::quoted((scratch_.path() / "p%q.exe").string()) + " holds `%`"},
  };
  write_file(scratch_.path() / "p%q.exe", "the quiln path is an argument here, never run");
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.reason);
    ScopedEnv quiln("BUILT_EXE_quiln", c.quiln);
    ScopedEnv launcher(harness::detail::launcher_setting(), c.launcher);
    harness::HookCommand command = harness::hook_command(home_.path());
    const auto failure = thrown_by<runner::Failure>([&] { command.run(); });
    if (failure) {
      const std::string& message = failure->message();
      EXPECT_TRUE(message.starts_with("failed to run quiln plugin-session-start: cannot start "))
          << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      EXPECT_TRUE(
          message.ends_with("which cmd expands as a variable; a batch file is not run with it"))
          << message;
    }
    EXPECT_FALSE(fs::exists(marker));
  }
}

// A path of exactly `length` characters for a file called `name` under `base`, its folders made
// through the extended-length form.
fs::path path_of_length(const fs::path& base, std::size_t length, const std::wstring& name) {
  fs::create_directories(base);
  std::wstring path = fs::absolute(base).make_preferred().wstring();
  const std::size_t last = length - name.size() - 1;  // the folders' part, without the last '\'
  while (path.size() < last) {
    std::size_t step = std::min<std::size_t>(100, last - path.size() - 1);
    if (last - path.size() - 1 - step == 1) --step;  // a gap of one no folder could fill
    path += L"\\" + std::wstring(step, L'd');
    EXPECT_TRUE(::CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr)) << ::GetLastError();
  }
  EXPECT_EQ(path.size(), last);
  path += L"\\" + name;
  EXPECT_EQ(path.size(), length);
  return fs::path(path);
}

void write_long(const fs::path& path, const std::string& bytes) {
  write_file(fs::path(L"\\\\?\\" + path.wstring()), bytes);
}

// A batch file that cmd.exe cannot open or name makes cmd print a line on stderr and exit with
// nothing on stdout, which three cases would take for a pass: the start fails instead.
TEST_F(WindowsHookRun, ABatchHookCmdCouldNotRunFailsTheStart) {
  const fs::path marker = scratch_.path() / "ran";
  const std::string leaves_marker = "@echo ran> \"" + marker.string() + "\"\r\n@echo ran\r\n";
  const fs::path held = scratch_.path() / "held.bat";
  write_file(held, leaves_marker);
  const fs::path too_long = path_of_length(scratch_.path() / "long", MAX_PATH, L"hook.bat");
  write_long(too_long, leaves_marker);
  struct RefusedCase {
    std::string quiln;
    DWORD sharing;  // of the test's own open handle on it
    std::string reason;
  };
  const RefusedCase cases[] = {
      {held.string(), 0, "(os error 32, "},
      {held.string(), FILE_SHARE_WRITE | FILE_SHARE_DELETE, "(os error 32, "},
      {too_long.string(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
       ": the batch file's full path is 260 characters long, and cmd.exe runs none from a path "
       "of 260 characters or more"},
      {"\\\\?\\" + too_long.string(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
       ": the batch file's full path is 260 characters long"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.quiln.substr(0, 60) + " " + std::to_string(c.sharing));
    const HeldFile holder(held, GENERIC_READ | GENERIC_WRITE, c.sharing);
    ASSERT_TRUE(holder.held()) << ::GetLastError();
    ScopedEnv quiln("BUILT_EXE_quiln", c.quiln);
    harness::HookCommand command = harness::hook_command(home_.path());
    command.set_stdin(kEnvelope);
    const auto failure = thrown_by<runner::Failure>([&] {
      const harness::HookRunResult result = command.run();
      ADD_FAILURE() << "started: status " << result.status.code << " stdout " << result.stdout_bytes
                    << " stderr " << result.stderr_bytes;
    });
    if (failure) {
      EXPECT_TRUE(failure->message().starts_with(
          "failed to run quiln plugin-session-start: cannot start " + text::quoted(c.quiln)))
          << failure->message();
      EXPECT_NE(failure->message().find(c.reason), std::string::npos) << failure->message();
    }
    EXPECT_FALSE(fs::exists(marker));
  }
}

// Named in an extended-length form that fits cmd's limit, or held by others who let it be read,
// a batch file runs as it would be named plainly.
TEST_F(WindowsHookRun, ABatchHookCmdCanRunStillRuns) {
  const fs::path plain = scratch_.path() / "hook.bat";
  write_file(plain, "@echo intended %*\r\n");
  const fs::path longest = path_of_length(scratch_.path() / "long", MAX_PATH - 1, L"hook.bat");
  write_long(longest, "@echo intended %*\r\n");
  struct RunCase {
    std::string quiln;
    DWORD sharing;  // of another open handle on it, with read and write access
  };
  const RunCase cases[] = {
      {"\\\\?\\" + fs::absolute(plain).string(), 0xFFFFFFFF},
      {"\\\\.\\" + fs::absolute(plain).string(), 0xFFFFFFFF},
      {plain.string(), FILE_SHARE_READ | FILE_SHARE_WRITE},
      {plain.string(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
      {longest.string(), 0xFFFFFFFF},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.quiln.substr(0, 60) + " " + std::to_string(c.sharing));
    std::optional<HeldFile> holder;
    if (c.sharing != 0xFFFFFFFF) {
      holder.emplace(plain, GENERIC_READ | GENERIC_WRITE, c.sharing);
      ASSERT_TRUE(holder->held()) << ::GetLastError();
    }
    ScopedEnv quiln("BUILT_EXE_quiln", c.quiln);
    harness::HookCommand command = harness::hook_command(home_.path());
    command.set_stdin(kEnvelope);
    const harness::HookRunResult result = command.run();
    EXPECT_TRUE(result.status.success()) << result.stderr_bytes;
    EXPECT_EQ(result.stdout_bytes, "intended plugin-session-start\r\n");
  }
}

// The `hint:` lines of what a run wrote beside its account of what the hook was sent.
std::string hints_of(const std::string& written) {
  std::string hints;
  std::istringstream lines(written);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("hint: ")) hints += line + "\n";
  }
  return hints;
}

// Found by the locator, refused by the system: the failure stays as it was, and a hint beside it
// says that the file is there and how long its path is.
TEST_F(WindowsHookRun, AProgramThatExistsButCannotBeStartedGetsAHint) {
  const fs::path program = path_of_length(scratch_.path() / "long", 270, L"quiln.exe");
  ASSERT_TRUE(::CopyFileW(fs::absolute(fs::path(FAKE_HOOK_PATH)).c_str(),
                          (L"\\\\?\\" + program.wstring()).c_str(), TRUE))
      << ::GetLastError();
  ScopedEnv quiln("BUILT_EXE_quiln", program.string());
  harness::HookCommand command = harness::hook_command(home_.path());
  command.set_stdin(kEnvelope);
  std::ostringstream written;
  std::streambuf* const kept = std::cerr.rdbuf(written.rdbuf());
  std::string message;
  try {
    const harness::HookRunResult result = command.run();
    // Where the system starts programs from such paths, there is nothing to hint at.
    std::cerr.rdbuf(kept);
    EXPECT_TRUE(result.status.success()) << result.stderr_bytes;
    GTEST_SKIP() << "this system starts a program from a path of 270 characters";
  } catch (const runner::Failure& failure) {
    message = failure.message();
  }
  std::cerr.rdbuf(kept);
  // The system answers "not found" or "invalid name" for such a path, and the failure says which.
  const std::string failed =
      "failed to run quiln plugin-session-start: cannot start " + text::quoted(program.string());
  EXPECT_TRUE(message == failed + ": " + harness::detail::describe_os_error(ERROR_FILE_NOT_FOUND) ||
              message == failed + ": " + harness::detail::describe_os_error(ERROR_INVALID_NAME))
      << message;
  EXPECT_EQ(hints_of(written.str()),
            "hint: " + text::quoted(program.string()) +
                " exists (a full path of 270 characters), yet the system could "
                "not start it from there; the system may refuse to start a "
                "program from a path of 260 characters or more: give it a "
                "shorter one\n"
                "hint: the path came from BUILT_EXE_quiln\n");
}

TEST_F(WindowsHookRun, AFailureToStartAProgramThatIsNotThereHasNoHint) {
  ScopedEnv launcher(harness::detail::launcher_setting(), "no-such-launcher-anywhere");
  harness::HookCommand command = harness::hook_command(home_.path());
  std::ostringstream written;
  std::streambuf* const kept = std::cerr.rdbuf(written.rdbuf());
  EXPECT_THROW(command.run(), runner::Failure);
  std::cerr.rdbuf(kept);
  // No word of a file that exists: only where the name came from.
  EXPECT_EQ(hints_of(written.str()),
            "hint: the path came from " + std::string(harness::detail::launcher_setting()) + "\n");
}

// A console of the test's own, as a suite started from a terminal has one; Wine gives a program
// started through pipes none. Console events reaching the test are counted, not obeyed.
class SharedConsole {
 public:
  SharedConsole() {
    ::FreeConsole();
    allocated_ = ::AllocConsole() != FALSE;
    ::SetConsoleCtrlHandler(count, TRUE);
  }
  SharedConsole(const SharedConsole&) = delete;
  SharedConsole& operator=(const SharedConsole&) = delete;
  ~SharedConsole() {
    ::SetConsoleCtrlHandler(count, FALSE);
    if (allocated_) ::FreeConsole();
  }
  bool allocated() const { return allocated_; }
  static int events() { return events_.load(); }

 private:
  static BOOL WINAPI count(DWORD) {
    events_.fetch_add(1);
    return TRUE;
  }
  static inline std::atomic<int> events_{0};
  bool allocated_ = false;
};

// After the hook's run the test raises an event of its own on its console: it arrives after any
// event the hook raised before, so once it is seen, a Ctrl+C of the hook's would have been
// counted. A Ctrl+Break tells itself apart from a Ctrl+C; handlers run newest first, and this one
// takes the Ctrl+Break and passes on the rest.
std::atomic<bool> break_seen{false};

BOOL WINAPI take_break(DWORD event) {
  if (event != CTRL_BREAK_EVENT) return FALSE;
  break_seen.store(true);
  return TRUE;
}

// Waits, bounded so that a system that never delivers the test's own event fails rather than
// hangs, until `arrived` holds.
template <typename Arrived>
bool arrives(const Arrived& arrived) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!arrived() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return arrived();
}

TEST_F(WindowsHookRun, ACtrlCTheHookRaisesOnTheConsoleStaysWithTheHook) {
  const SharedConsole console;
  if (!console.allocated()) GTEST_SKIP() << "no console could be made: " << ::GetLastError();
  // A process started with Ctrl+C ignored would never see the hook's: take it in again.
  ASSERT_TRUE(::SetConsoleCtrlHandler(nullptr, FALSE));
  const int before = SharedConsole::events();
  const harness::HookRunResult result =
      run(harness::hook_command(home_.path()), "console-ctrl-c\nsleep-ms 200\nout survived\n");
  EXPECT_TRUE(result.status.success()) << result.stderr_bytes;
  EXPECT_EQ(result.stdout_bytes, "survived");
  // Group 0: every process of the test's console, which is the test alone.
  break_seen.store(false);
  ASSERT_TRUE(::SetConsoleCtrlHandler(take_break, TRUE));
  const bool raised = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) != FALSE;
  const bool seen = raised && arrives([] { return break_seen.load(); });
  ::SetConsoleCtrlHandler(take_break, FALSE);
  if (raised) {
    ASSERT_TRUE(seen) << "the test's own Ctrl+Break never arrived";
    EXPECT_EQ(SharedConsole::events(), before);
    return;
  }
  // Wine raises no Ctrl+Break: the test's own Ctrl+C is counted with the rest, so a Ctrl+C of the
  // hook's is seen when it arrives before the test stops waiting for the first event.
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
  ASSERT_TRUE(arrives([&] { return SharedConsole::events() > before; }))
      << "the test's own Ctrl+C never arrived";
  EXPECT_EQ(SharedConsole::events(), before + 1);
}

// A console of its own: nothing the hook raises on its console can reach the suite.
TEST_F(WindowsHookRun, TheHooksConsoleHoldsNoSuiteProcess) {
  const SharedConsole console;
  if (!console.allocated()) GTEST_SKIP() << "no console could be made: " << ::GetLastError();
  const harness::HookRunResult result =
      run(harness::hook_command(home_.path()), "console-processes\n");
  ASSERT_TRUE(result.status.success()) << result.stderr_bytes;
  ASSERT_TRUE(result.stdout_bytes.view().starts_with("console ")) << result.stdout_bytes;
  std::istringstream ids(std::string(result.stdout_bytes.view().substr(8)));
  std::vector<DWORD> listed;
  for (DWORD id = 0; ids >> id;) listed.push_back(id);
  EXPECT_FALSE(listed.empty()) << result.stdout_bytes;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), ::GetCurrentProcessId()), 0)
      << result.stdout_bytes;
}

// The job forbids leaving it: a child that asks to is refused and never starts.
TEST_F(WindowsHookRun, AChildCannotBreakAwayFromTheJob) {
  const harness::HookRunResult result =
      run(harness::hook_command(home_.path()), "start-child breakaway\n");
  ASSERT_TRUE(result.status.success()) << result.stderr_bytes;
  EXPECT_EQ(result.stdout_bytes, "refused 5\n");
}

// Whatever the hook left running is gone, not merely told to end, when the run returns, so the
// home is deleted after the last process that could hold a file in it.
TEST_F(WindowsHookRun, EveryProcessOfTheJobIsGoneWhenTheRunReturns) {
  // Under Wine the child may be handed the hook's output even so.
  ScopedEnv grace("AUTO_PICK_OUTPUT_GRACE_MS", "200");
  for (const char* script : {"start-child plain\n", "start-child plain\nexit 3\n"}) {
    SCOPED_TRACE(script);
    const harness::HookRunResult result = run(harness::hook_command(home_.path()), script);
    ASSERT_TRUE(result.stdout_bytes.view().starts_with("started ")) << result.stdout_bytes;
    const DWORD id =
        static_cast<DWORD>(std::stoul(std::string(result.stdout_bytes.view().substr(8))));
    const HANDLE child = ::OpenProcess(SYNCHRONIZE, FALSE, id);
    if (child == nullptr) continue;  // gone, its id already free
    EXPECT_EQ(::WaitForSingleObject(child, 0), WAIT_OBJECT_0) << "process " << id << " still runs";
    ::CloseHandle(child);
  }
}

// The child a fake hook's `start-child under-parent` or `start-child under PID` reported: its id
// and the parent the system lists for it.
struct StartedChild {
  DWORD id = 0;
  DWORD parent = 0;
};

std::optional<StartedChild> started_child(std::string_view out) {
  std::istringstream line{std::string(out)};
  std::string started;
  std::string under;
  StartedChild child;
  if (!(line >> started >> child.id >> under >> child.parent) || started != "started" ||
      under != "under") {
    return std::nullopt;
  }
  return child;
}

// Whether the process with this id has gone: ended, or its id held by no process.
bool is_gone(DWORD id) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// A copy of the fake hook that the test ends by its id once it is done with it, if it still runs
// then. A process that took the id of one that ended runs another program and is left alone.
class EndedAfterwards {
 public:
  explicit EndedAfterwards(DWORD id)
      : process_(::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)) {
    std::wstring image(MAX_PATH, L'\0');
    DWORD size = MAX_PATH;
    if (process_ != nullptr &&
        (!::QueryFullProcessImageNameW(process_, 0, image.data(), &size) ||
         fs::path(image.substr(0, size)).filename() != fs::path(FAKE_HOOK_PATH).filename())) {
      ::CloseHandle(process_);
      process_ = nullptr;
    }
  }
  EndedAfterwards(const EndedAfterwards&) = delete;
  EndedAfterwards& operator=(const EndedAfterwards&) = delete;
  ~EndedAfterwards() {
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 1);
    ::CloseHandle(process_);
  }

 private:
  HANDLE process_;
};

// A process of the test's own, started before any hook: a child of the suite, as a process a
// hook started naming the suite would be. The fake hook, holding for 30 s.
class OwnProcess {
 public:
  OwnProcess() {
    const std::wstring program = fs::absolute(fs::path(FAKE_HOOK_PATH)).wstring();
    std::wstring line = L"\"" + program + L"\" --hold 30";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &started)) {
      ADD_FAILURE() << "cannot start " << FAKE_HOOK_PATH << ": " << ::GetLastError();
      return;
    }
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
    id_ = started.dwProcessId;
  }
  OwnProcess(const OwnProcess&) = delete;
  OwnProcess& operator=(const OwnProcess&) = delete;
  ~OwnProcess() {
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 1);
    ::CloseHandle(process_);
  }
  DWORD id() const { return id_; }
  bool runs() const {
    return process_ != nullptr && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

// A process the hook starts naming the suite as its parent is outside the hook's job, yet it is a
// child of the suite created after the hook that the suite did not start: it is gone when the
// run returns, whether the hook waits for it or not.
TEST_F(WindowsHookRun, AChildNamingTheSuiteAsItsParentIsGoneWhenTheRunReturns) {
  for (const char* script : {"start-child under-parent\n", "start-child under-parent\nexit 3\n"}) {
    SCOPED_TRACE(script);
    const harness::HookRunResult result = run(harness::hook_command(home_.path()), script);
    const std::optional<StartedChild> child = started_child(result.stdout_bytes.view());
    ASSERT_TRUE(child) << result.stdout_bytes << result.stderr_bytes;
    const EndedAfterwards cleanup(child->id);
    EXPECT_EQ(child->parent, ::GetCurrentProcessId());
    EXPECT_TRUE(is_gone(child->id)) << "process " << child->id << " still runs";
    EXPECT_EQ(result.stderr_bytes, "");
  }
}

// At the time limit such a child is ended with the hook's job. The message says no more than the
// job: a process named as another's child cannot be known to be gone.
TEST_F(WindowsHookRun, ATimeLimitEndsAChildNamingTheSuiteAndClaimsOnlyTheJob) {
  ScopedEnv limit("AUTO_PICK_HOOK_TIMEOUT_MS", "300");
  write_file(script_path(), "start-child under-parent\nsleep-ms 60000\n");
  harness::HookCommand command = harness::hook_command(home_.path());
  command.set_stdin(kEnvelope);
  const auto failure = thrown_by<runner::Failure>([&] { command.run(); });
  ASSERT_TRUE(failure);
  const std::string& message = failure->message();
  const std::string before =
      "quiln plugin-session-start did not finish within 300 ms (AUTO_PICK_HOOK_TIMEOUT_MS) and "
      "was ended with the processes of its job; got stdout:\n";
  ASSERT_TRUE(message.starts_with(before)) << message;
  const std::optional<StartedChild> child = started_child(message.substr(before.size()));
  ASSERT_TRUE(child) << message;
  const EndedAfterwards cleanup(child->id);
  EXPECT_EQ(message, before + "started " + std::to_string(child->id) + " under " +
                         std::to_string(child->parent) + "\n\nstderr:\n");
  EXPECT_EQ(child->parent, ::GetCurrentProcessId());
  EXPECT_TRUE(is_gone(child->id)) << "process " << child->id << " still runs";
}

// Only a process the suite saw a hook cause is ended. A child of the suite's own that was there
// before the hook stays, and so does what the hook started naming that one as its parent: it is
// neither in the hook's job nor the suite's child, and the suite cannot tell it is the hook's.
TEST_F(WindowsHookRun, ASuitesOwnProcessAndAChildNamingItAreLeftAlone) {
  const OwnProcess own;
  ASSERT_TRUE(own.runs());
  const harness::HookRunResult result = run(harness::hook_command(home_.path()),
                                            "start-child under " + std::to_string(own.id()) + "\n");
  const std::optional<StartedChild> child = started_child(result.stdout_bytes.view());
  ASSERT_TRUE(child) << result.stdout_bytes << result.stderr_bytes;
  const EndedAfterwards cleanup(child->id);
  EXPECT_EQ(child->parent, own.id());
  EXPECT_TRUE(own.runs());
  EXPECT_FALSE(is_gone(child->id));
}

// A hook of another run, started while this one's is running, is a child of the suite created
// after this hook; it is the suite's own, and this run's end never takes it for a stray. The
// steps are ordered by files the hooks write and wait for.
TEST_F(WindowsHookRun, AHookStartedWhileAnotherRunsIsNeverTakenForItsStray) {
  const fs::path first_script = scratch_.path() / "first";
  const fs::path second_script = scratch_.path() / "second";
  write_file(first_script, "start-child under-parent\nplant-file first-started x\nwait-for " +
                               (home_.path() / "second-started").string() + "\n");
  write_file(second_script, "plant-file second-started x\nwait-for " +
                                (home_.path() / "first-over").string() + "\nout alive\n");
  struct Run {
    harness::HookCommand command;
    std::optional<harness::HookRunResult> result;
    std::string failure;
  };
  Run first{harness::hook_command(home_.path()), {}, {}};
  Run second{harness::hook_command(home_.path()), {}, {}};
  first.command.set_env("FAKE_HOOK_SCRIPT", first_script.string());
  second.command.set_env("FAKE_HOOK_SCRIPT", second_script.string());
  const auto run_in_thread = [](Run& one) {
    one.command.set_stdin(kEnvelope);
    return std::thread([&one] {
      try {
        one.result = one.command.run();
      } catch (const runner::Failure& failure) {
        one.failure = failure.message();
      }
    });
  };
  std::thread first_thread = run_in_thread(first);
  const bool first_started = arrives([&] { return fs::exists(home_.path() / "first-started"); });
  std::optional<std::thread> second_thread;
  if (first_started) second_thread = run_in_thread(second);
  first_thread.join();
  write_file(home_.path() / "first-over", "");
  if (second_thread) second_thread->join();
  ASSERT_TRUE(first_started);

  ASSERT_TRUE(first.result) << first.failure;
  const std::optional<StartedChild> child = started_child(first.result->stdout_bytes.view());
  ASSERT_TRUE(child) << first.result->stdout_bytes << first.result->stderr_bytes;
  const EndedAfterwards cleanup(child->id);
  EXPECT_TRUE(is_gone(child->id)) << "process " << child->id << " still runs";
  ASSERT_TRUE(second.result) << second.failure;
  EXPECT_TRUE(second.result->status.success()) << second.result->status.code;
  EXPECT_EQ(second.result->stdout_bytes, "alive");
}

TEST_F(WindowsHookRun, ExitCodesAreUnsigned32Bit) {
  struct StatusCase {
    std::string script;
    std::uint32_t code;
    std::string diagnostic;
  };
  const StatusCase cases[] = {
      {"exit 0\n", 0, "ExitStatus(ExitStatus(0))"},
      {"exit 1\n", 1, "ExitStatus(ExitStatus(1))"},
      {"exit 3221225477\n", 3221225477u, "ExitStatus(ExitStatus(3221225477))"},
      {"exit 4294967295\n", 4294967295u, "ExitStatus(ExitStatus(4294967295))"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.script);
    const harness::HookRunResult result = run(harness::hook_command(home_.path()), c.script);
    EXPECT_EQ(result.status.code, c.code);
    EXPECT_FALSE(result.status.signal);
    EXPECT_EQ(result.status.success(), c.code == 0);
    EXPECT_EQ(result.status.diagnostic(), c.diagnostic);
  }
}

// A hook that crashes ends with its exception's status, named in the account and the hints. On
// Windows its job makes it end at once (no error dialog or debugger the machine is set up with
// holds it; without a time limit the suite would wait for one for ever). Wine 8 honours no such
// limit: it starts its debugger, which ends the hook about a second later and may hold its
// output a while longer (the short grace here), and it ends a process that runs out of stack
// with status 1, without the exception, so that case is Windows' alone. The time each run took
// is printed.
TEST_F(WindowsHookRun, ACrashingHookEndsWithItsExceptionNamed) {
  struct CrashCase {
    std::string how;
    std::uint32_t code;
    std::string named;
    bool wine_shows;
  };
  const CrashCase cases[] = {
      {"access-violation", 0xC0000005u, "3221225477 = 0xC0000005 (access violation)", true},
      {"stack-overflow", 0xC00000FDu, "3221225725 = 0xC00000FD (stack overflow)", false},
      {"illegal-instruction", 0xC000001Du, "3221225501 = 0xC000001D (illegal instruction)", true},
  };
  ScopedEnv grace("AUTO_PICK_OUTPUT_GRACE_MS", "300");
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.how);
    if (!c.wine_shows && under_wine()) continue;
    const auto start = std::chrono::steady_clock::now();
    std::optional<harness::HookRunResult> result;
    EXPECT_NO_THROW(result = run(harness::hook_command(home_.path()), "crash " + c.how + "\n"));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::cout << c.how << ": the run took " << took.count() << " ms\n";
    if (!result) continue;
    EXPECT_EQ(result->status.code, c.code);
    EXPECT_EQ(harness::detail::exit_status_hints(result->status, ""),
              "hint: the hook exited with status " + c.named +
                  "\nhint: the message shows stderr only; stdout was empty\n");
    const std::string summary =
        harness::detail::hook_summary_text(result->status, result->timing, "", "");
    EXPECT_TRUE(summary.starts_with("hook: exited with status " + c.named + " after ")) << summary;
  }
}

TEST_F(WindowsHookRun, StartFailuresCarryTheSystemsCodeAndKind) {
  const fs::path not_a_program = scratch_.path() / "quiln.exe";
  write_file(not_a_program, "not a program");
  struct StartCase {
    std::optional<std::string> quiln;
    std::optional<std::string> launcher;
    std::string start;  // the message up to the system's text
    std::string end;    // from the error's code on
  };
  const StartCase cases[] = {
      {FAKE_HOOK_PATH, "",
       "failed to run quiln plugin-session-start: cannot start \"\": ", "(os error 2, not found)"},
      {FAKE_HOOK_PATH, "no-such-launcher-anywhere --flag",
       "failed to run quiln plugin-session-start: cannot start \"no-such-launcher-anywhere\": ",
       "(os error 2, not found)"},
      {not_a_program.string(), std::nullopt,
       "failed to run quiln plugin-session-start: cannot start ",
       "(os error 193, executable file format error)"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.start);
    ScopedEnv quiln("BUILT_EXE_quiln", c.quiln);
    ScopedEnv launcher(harness::detail::launcher_setting(), c.launcher);
    harness::HookCommand command = harness::hook_command(home_.path());
    const auto failure = thrown_by<runner::Failure>([&] { command.run(); });
    if (failure) {
      EXPECT_TRUE(failure->message().starts_with(c.start)) << failure->message();
      EXPECT_TRUE(failure->message().ends_with(c.end)) << failure->message();
    }
  }
}

TEST_F(WindowsHookRun, LargeFloodAndAHolderLeftBehindDoNotStall) {
  ScopedEnv grace("AUTO_PICK_OUTPUT_GRACE_MS", "300");
  const auto start = std::chrono::steady_clock::now();
  const harness::HookRunResult result = run(harness::hook_command(home_.path()),
                                            "flood-out 8\nerr warned\nbackground-hold 8\nexit 2\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_EQ(result.status.code, 2u);
  EXPECT_EQ(result.stdout_bytes.size(), std::size_t{8} << 20);
  EXPECT_EQ(result.stderr_bytes, "warned");
}

// Past the grace the case judges what was read: with none at all, everything the stand-in wrote
// before it exited is still read, run after run, and no ended stream is read again.
TEST_F(WindowsHookRun, NoGraceStillKeepsWhatTheStandInWrote) {
  const fs::path quiln_exe = fs::path(FAKE_HOOK_PATH).parent_path() / "quiln.exe";
  ASSERT_TRUE(fs::is_regular_file(quiln_exe)) << "build quiln beside " << FAKE_HOOK_PATH;
  ScopedEnv quiln("BUILT_EXE_quiln", quiln_exe.string());
  ScopedEnv grace("AUTO_PICK_OUTPUT_GRACE_MS", "0");
  for (int run = 0; run < 100; ++run) {
    SCOPED_TRACE(run);
    harness::HookCommand command = harness::hook_command(home_.path());
    command.set_stdin(kEnvelope);
    const harness::HookRunResult result = command.run();
    ASSERT_TRUE(result.status.success()) << result.stderr_bytes;
    ASSERT_NE(result.stdout_bytes.view().find("<kve-live-auto-pick>"), std::string_view::npos)
        << result.stdout_bytes;
    ASSERT_TRUE(result.stdout_bytes.view().ends_with("\n")) << result.stdout_bytes;
    ASSERT_EQ(result.stderr_bytes, "");
  }
}

TEST_F(WindowsHookRun, AnUnpairedSurrogateInTheProgramIsNamedWithItsSetting) {
  const std::string program = scratch_.path().string() + "\\q\xED\xB0\x80.exe";
  ScopedEnv quiln("BUILT_EXE_quiln", program);
  const auto failure = thrown_by<runner::Failure>([&] { harness::hook_command(home_.path()); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(),
            "quiln binary must be built: the program " + text::quoted(program) +
                " from BUILT_EXE_quiln holds an unpaired surrogate (U+DC00), which the suite "
                "cannot pass on: it hands paths to the hook and writes them in messages as UTF-8 "
                "text; give BUILT_EXE_quiln a path that is valid Unicode");
}

}  // namespace
