/*
 * Runs a scripted fake hook in place of quiln and checks what the suite hands to it and what it
 * makes of the outcome. A test writes a script file, builds a HookCommand for a scratch home and
 * runs it; the result carries the exit status and both output streams, while the fake hook's
 * record folder shows the arguments, environment and input that arrived. Settings travel through
 * environment variables, so the fixture pins them for the length of a test, and a test that needs
 * another value overrides it before the run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "contract/settings.hpp"
#include "harness/harness.hpp"
#include "test_support.hpp"

namespace {

using harness_test::kEnvelope;
using harness_test::lines_of;
using harness_test::read_file;
using harness_test::ScopedEnv;
using harness_test::ScratchDir;
using harness_test::thrown_by;
using harness_test::write_file;

// Runs the fake hook as quiln, scripted, in a home of its own.
class HookRun : public testing::Test {
 protected:
  // The script file is overwritten on each call, so one test can run several scripts in turn.
  // Without an input, set_stdin is not called at all, which is not the same as giving an empty
  // string.
  harness::HookRunResult run_script(const std::string& script,
                                    const std::optional<std::string>& input = kEnvelope) {
    write_file(script_path(), script);
    harness::HookCommand command = harness::hook_command(home_.path());
    if (input) command.set_stdin(*input);
    return command.run();
  }

  std::filesystem::path script_path() const { return scratch_.path() / "script"; }
  std::filesystem::path record_dir() const { return scratch_.path() / "record"; }

  // Must stay above the members below: members are initialized in order of declaration, and
  // script_ calls script_path(), which reads scratch_. home_variable_ needs home_ in the same way.
  // Destruction runs backwards, so the variables are restored before the folders go.
  ScratchDir scratch_;
  ScratchDir home_;
  // As a case does: the hook inherits the suite's KVE_HOME, which the guard points at the home.
  std::unique_ptr<harness::HomeVarGuard> home_variable_ =
      std::make_unique<harness::HomeVarGuard>(home_.path());
  ScopedEnv quiln_{"BUILT_EXE_quiln", FAKE_HOOK_PATH};
  ScopedEnv script_{"FAKE_HOOK_SCRIPT", script_path().string()};
  // This and the two settings below are removed, so that values from the developer's own shell
  // cannot change how the hook is started or how long it is waited for.
  ScopedEnv launcher_{harness::detail::launcher_setting(), std::nullopt};
  ScopedEnv grace_{"AUTO_PICK_OUTPUT_GRACE_MS", std::nullopt};
  ScopedEnv time_limit_{"AUTO_PICK_HOOK_TIMEOUT_MS", std::nullopt};
};

TEST_F(HookRun, HookReceivesExactlyItsArgumentsEnvironmentAndInput) {
  if (harness_test::on_windows())
    GTEST_SKIP() << "POSIX descriptors and exact-case names; Windows: hook_run_windows_test";
  // Removed variables stay away even when the suite has them; a later change wins.
  ScopedEnv handoff("QUILN_HANDOFF_CHILD", "1");
  ScopedEnv guard("KVE_TRAMPOLINE_GUARD", "1");
  ScopedEnv commune("QUILN_ECHO_COMMUNE", "1");
  ScopedEnv resume("QUILN_SKIP_RESUME", "1");
  ScopedEnv team("CLAUDE_CODE_TEAM_NAME", "team");
  // Must not reach the hook: HOME is expected to be the sandbox home there.
  ScopedEnv home("HOME", "/suite/home");
  ScopedEnv lower("quiln_handoff_child", "kept on POSIX");  // names compare exactly here
  ScopedEnv kept("SUITE_ONLY", "inherited");

  // The input is read before the record is made, so that the record can hold it.
  write_file(script_path(), "read-stdin\nrecord " + record_dir().string() + "\nout done\n");
  harness::HookCommand command = harness::hook_command(home_.path());
  command.set_env("QUILN_SESSION_ID", "00000000-0000-4000-8000-000000000000");
  command.set_env("KVE_TRAMPOLINE_GUARD", "1");
  // A second call replaces the input and does not add to it: the record must hold kEnvelope alone.
  command.set_stdin("replaced");
  command.set_stdin(kEnvelope);
  const harness::HookRunResult result = command.run();

  EXPECT_TRUE(result.status.success());
  EXPECT_EQ(result.stdout_bytes, "done");
  EXPECT_EQ(result.stderr_bytes, "");
  // The record has one argument to a line, beginning with the program's own path.
  EXPECT_EQ(read_file(record_dir() / "args"),
            std::string(FAKE_HOOK_PATH) + "\nplugin-session-start\n");
  EXPECT_EQ(read_file(record_dir() / "stdin"), kEnvelope);
  // Only the three standard streams may be open in the hook. An inherited copy of a pipe's writing
  // end, for example, would keep that stream from reaching its end.
  EXPECT_EQ(read_file(record_dir() / "fds"), "0\n1\n2\n");
  EXPECT_EQ(read_file(record_dir() / "cwd"), std::filesystem::current_path().string() + "\n");

  const std::vector<std::string> env = lines_of(read_file(record_dir() / "env"));
  const auto has = [&](const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  const std::string home_path = home_.path().string();
  EXPECT_TRUE(has("KVE_HOME=" + home_path));
  EXPECT_TRUE(has("HOME=" + home_path));
  EXPECT_TRUE(has("USERPROFILE=" + home_path));
  EXPECT_TRUE(has("QUILN_SESSION_ID=00000000-0000-4000-8000-000000000000"));
  EXPECT_TRUE(has("KVE_TRAMPOLINE_GUARD=1"));
  EXPECT_TRUE(has("SUITE_ONLY=inherited"));
  EXPECT_TRUE(has("quiln_handoff_child=kept on POSIX"));
  // The "=" makes each prefix match a whole name. The comparison is exact, so quiln_handoff_child,
  // which must be kept, does not count as QUILN_HANDOFF_CHILD.
  for (const char* removed : {"QUILN_HANDOFF_CHILD=", "QUILN_ECHO_COMMUNE=", "QUILN_SKIP_RESUME=",
                              "CLAUDE_CODE_TEAM_NAME="}) {
    EXPECT_FALSE(std::any_of(env.begin(), env.end(), [&](const std::string& entry) {
      return entry.starts_with(removed);
    })) << removed;
  }

  // Nothing more and nothing less than the suite's environment with the changes.
  std::vector<std::string> expected = command.environment();
  // Only this side is sorted here: the fake hook's record has to be in sorted order already for
  // the two to be equal.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(env, expected);
}

// Starts no hook: environment() alone shows what the changes add up to.
TEST_F(HookRun, EnvironmentChangesApplyInOrderAndTheLastWins) {
  ScopedEnv twice("TWICE", "suite");
  harness::HookCommand command = harness::hook_command(home_.path());
  command.set_env("TWICE", "first");
  command.set_env("TWICE", "second");
  // Removing and setting the same name work in both orders: GONE_LATER is removed and then set,
  // REMOVED_LAST set and then removed, and the later step decides.
  command.remove_env("GONE_LATER");
  command.set_env("GONE_LATER", "back");
  command.set_env("REMOVED_LAST", "x");
  command.remove_env("REMOVED_LAST");
  const std::vector<std::string> env = command.environment();
  const auto count = [&](std::string_view prefix) {
    return std::count_if(env.begin(), env.end(),
                         [&](const std::string& e) { return e.starts_with(prefix); });
  };
  // The suite's value and two changes must leave a single entry. With duplicates, which one counts
  // would depend on how the hook looks the name up.
  EXPECT_EQ(count("TWICE="), 1);
  EXPECT_NE(std::find(env.begin(), env.end(), "TWICE=second"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "GONE_LATER=back"), env.end());
  EXPECT_EQ(count("REMOVED_LAST="), 0);
}

TEST_F(HookRun, ExitStatusIsTheCodeOrTheSignal) {
  if (harness_test::on_windows())
    GTEST_SKIP() << "no signals on Windows; its exit codes: hook_run_windows_test";
  struct StatusCase {
    std::string script;
    std::uint32_t code;
    // Set only when a signal ended the hook; code is then 0.
    std::optional<int> signal;
    std::string diagnostic;
  };
  const StatusCase cases[] = {
      {"exit 0\n", 0, std::nullopt, "ExitStatus(ExitStatus(0))"},
      {"exit 1\n", 1, std::nullopt, "ExitStatus(ExitStatus(1))"},
      {"exit 255\n", 255, std::nullopt, "ExitStatus(ExitStatus(255))"},
      {"signal 9\n", 0, 9, "ExitStatus(ExitStatus(signal 9))"},
      {"signal 15\n", 0, 15, "ExitStatus(ExitStatus(signal 15))"},
      {"signal 11\n", 0, 11, "ExitStatus(ExitStatus(signal 11))"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.script);
    const harness::HookRunResult result = run_script(c.script);
    EXPECT_EQ(result.status.code, c.code);
    EXPECT_EQ(result.status.signal, c.signal);
    // The code alone does not tell: "signal 9" yields code 0 and is still no success, so both
    // fields have to be checked.
    EXPECT_EQ(result.status.success(), c.code == 0 && !c.signal);
    EXPECT_EQ(result.status.diagnostic(), c.diagnostic);
  }
}

TEST_F(HookRun, ExitCodeRendersUnsigned) {
  harness::ExitStatus status;
  // Above the largest signed 32-bit value, so a signed rendering would print -1073741819.
  status.code = 3221225477u;
  EXPECT_EQ(status.diagnostic(), "ExitStatus(ExitStatus(3221225477))");
  EXPECT_FALSE(status.success());
}

TEST_F(HookRun, HookThatNeverReadsALargeEnvelopeYieldsANormalResult) {
  // SIGPIPE ignored, as in the suite (test_main.cpp): the write to the closed input fails, and
  // the hook's result is its own.
  const std::string envelope(8 << 20, 'e');
  // The first script stays for 100 ms and prints; the second ends at once. The write of 8 MiB can
  // thus fail while the hook still runs or after it is gone, and neither may change the exit code
  // of 4.
  for (const char* script : {"skip-stdin\nsleep-ms 100\nout done\nexit 4\n", "exit 4\n"}) {
    SCOPED_TRACE(script);
    const harness::HookRunResult result = run_script(script, envelope);
    EXPECT_EQ(result.status.code, 4u);
    EXPECT_EQ(result.stdout_bytes, std::string(script).starts_with("skip") ? "done" : "");
  }
}

// The hook must see the end of its input at once. Were it to inherit the suite's own input,
// read-stdin could wait on a terminal.
TEST_F(HookRun, InputNeverGivenReachesTheHookAsAnEmptyStream) {
  const harness::HookRunResult result =
      run_script("read-stdin\nrecord " + record_dir().string() + "\n", std::nullopt);
  EXPECT_TRUE(result.status.success());
  EXPECT_EQ(read_file(record_dir() / "stdin"), "");
}

TEST_F(HookRun, LargeFloodOnBothStreamsDoesNotStall) {
  // 64 MiB is far more than a pipe holds, so the two streams must be read side by side. A run that
  // read stdout to its end first would wait forever, with the hook blocked on a full stderr. The
  // result is not const because its stdout is moved out below.
  harness::HookRunResult result = run_script("flood-out 64\nflood-err 64\nout end\nerr end\n");
  EXPECT_TRUE(result.status.success());
  constexpr std::size_t kFlood = std::size_t{64} << 20;
  // The flood plus the three bytes of "end", so nothing was lost or added at the tail either.
  ASSERT_EQ(result.stdout_bytes.size(), kFlood + 3);
  ASSERT_EQ(result.stderr_bytes.size(), kFlood + 3);
  EXPECT_EQ(result.stdout_bytes.view().substr(0, 1024), std::string(1023, 'x') + "\n");
  EXPECT_EQ(result.stdout_bytes.view().substr(kFlood), "end");
  EXPECT_EQ(result.stderr_bytes.view().substr(kFlood), "end");
  // Judged where it was read: decoding valid output copies nothing.
  const char* const captured_at = result.stdout_bytes.data();
  // Takes the bytes over: result.stdout_bytes must not be used after this, and the address was
  // noted before it for that reason.
  const harness::DecodedText out = harness::decode(std::move(result.stdout_bytes));
  EXPECT_EQ(out.data(), captured_at);
  EXPECT_EQ(out.size(), kFlood + 3);
}

TEST_F(HookRun, BackgroundHolderOfTheOutputIsCutOffAfterTheGrace) {
  ScopedEnv grace("AUTO_PICK_OUTPUT_GRACE_MS", "200");
  const auto start = std::chrono::steady_clock::now();
  const harness::HookRunResult result =
      run_script("out before\nerr warned\nbackground-hold 6\nexit 2\n");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Between the grace of 0.2 s and the 6 s of the holder, with room for a slow machine: a run that
  // waited for the holder could not pass.
  EXPECT_LT(elapsed, std::chrono::seconds(4));
  EXPECT_EQ(result.status.code, 2u);
  EXPECT_EQ(result.stdout_bytes, "before");
  EXPECT_EQ(result.stderr_bytes, "warned");
}

TEST_F(HookRun, OutputWrittenBeforeTheHookEndsIsKeptWithinTheGrace) {
  // A short-lived holder closes its copies in time: the run waits for the streams' end.
  ScopedEnv grace("AUTO_PICK_OUTPUT_GRACE_MS", "3000");
  // The holder keeps the streams for 1 s, well within the grace of 3 s, and is already started
  // when "kept" is written.
  const harness::HookRunResult result = run_script("background-hold 1\nout kept\n");
  EXPECT_TRUE(result.status.success());
  EXPECT_EQ(result.stdout_bytes, "kept");
}

TEST_F(HookRun, StartFailuresFailTheCase) {
  if (harness_test::on_windows())
    GTEST_SKIP() << "POSIX errno texts; Windows: hook_run_windows_test";
  const std::filesystem::path not_executable = scratch_.path() / "quiln";
  write_file(not_executable, "#!/bin/sh\n");
  // No execute bit for anyone, so that the start is refused even when the tests run as root.
  std::filesystem::permissions(
      not_executable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                          std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  struct StartCase {
    std::optional<std::string> quiln;
    std::optional<std::string> launcher;
    std::string message;
  };
  // A launcher that is set but empty is not the same as none: it is taken as a program with an
  // empty name. With a launcher, the message names its first word only, without the flag and
  // without quiln, since that is the program that could not be started.
  const StartCase cases[] = {
      {not_executable.string(), std::nullopt,
       "failed to run quiln plugin-session-start: cannot start \"" + not_executable.string() +
           "\": Permission denied (os error 13, permission denied)"},
      {FAKE_HOOK_PATH, "",
       "failed to run quiln plugin-session-start: cannot start \"\": No such file or directory "
       "(os error 2, not found)"},
      {FAKE_HOOK_PATH, "no-such-launcher-anywhere --flag",
       "failed to run quiln plugin-session-start: cannot start \"no-such-launcher-anywhere\": No "
       "such file or directory (os error 2, not found)"},
  };
  for (const StartCase& c : cases) {
    ScopedEnv quiln("BUILT_EXE_quiln", c.quiln);
    ScopedEnv launcher(harness::detail::launcher_setting(), c.launcher);
    harness::HookCommand command = harness::hook_command(home_.path());
    command.set_stdin(kEnvelope);
    SCOPED_TRACE(c.message);
    // Passed to run() so that the failure points at the caller's line and not at one inside the
    // harness.
    const runner::SourceLocation here = runner::SourceLocation::current();
    const auto failure = thrown_by<runner::Failure>([&] { command.run(here); });
    // There is no message to compare without a failure; the remaining cases still run.
    if (!failure) continue;
    EXPECT_EQ(failure->message(), c.message);
    EXPECT_EQ(failure->where().line(), here.line());
  }
}

TEST_F(HookRun, TimeLimitEndsAHungHookAndFailsWithWhatItPrinted) {
  const ScopedEnv limit("AUTO_PICK_HOOK_TIMEOUT_MS", "300");
  const runner::SourceLocation here = runner::SourceLocation::current();
  // The doubled backslash leaves \n for the fake hook to turn into a line feed, while the plain \n
  // ends the script's line. The output is thus "early" with a line feed, and the message adds its
  // own before "stderr:", which gives the empty line expected below. Both sleeps last 60 s, far
  // past the limit.
  write_file(script_path(), "out early\\n\nerr warned\nbackground-hold 60\nsleep-ms 60000\n");
  harness::HookCommand command = harness::hook_command(home_.path());
  command.set_stdin(kEnvelope);
  const auto started = std::chrono::steady_clock::now();
  const auto failure = thrown_by<runner::Failure>([&] { command.run(here); });
  // Stops the test here, since the lines below read the failure.
  ASSERT_TRUE(failure);
  // On Windows a process the hook started naming another parent is outside its job, and cannot
  // be known to be gone.
  const std::string ended =
      harness_test::on_windows() ? "the processes of its job" : "everything it started";
  EXPECT_EQ(failure->message(),
            "quiln plugin-session-start did not finish within 300 ms (AUTO_PICK_HOOK_TIMEOUT_MS) "
            "and was ended with " +
                ended + "; got stdout:\nearly\n\nstderr:\nwarned");
  EXPECT_EQ(failure->where().line(), here.line());
  // The background child held the output too; ended with the hook, it does not hold the run
  // for the grace of 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST_F(HookRun, HookWithinTheTimeLimitYieldsANormalResult) {
  // A leading plus sign does not make the value fail the run.
  const ScopedEnv limit("AUTO_PICK_HOOK_TIMEOUT_MS", "+30000");
  const harness::HookRunResult result = run_script("out done\nexit 3\n");
  EXPECT_EQ(result.status.code, 3u);
  EXPECT_EQ(result.stdout_bytes, "done");
}

TEST_F(HookRun, LauncherStartsTheHookWithItsArguments) {
  if (harness_test::on_windows())
    GTEST_SKIP() << "`env` is a POSIX launcher; Windows: hook_run_windows_test";
  write_file(script_path(), "record " + record_dir().string() + "\n");
  struct LauncherCase {
    std::string launcher;
    std::string args;  // as the fake hook records them
  };
  const std::string hook = FAKE_HOOK_PATH;
  // The launcher is split at each single space, so two spaces in a row pass an empty argument, as
  // in the last case. Where the fake hook is itself the launcher, it records what a launcher is
  // given: its own words, then the hook's path and argument. It starts nothing, so the record
  // stays its own.
  const LauncherCase cases[] = {
      // A launcher given by bare name comes from PATH; env then starts the hook by its path.
      {"env", hook + "\nplugin-session-start\n"},
      {"env A=1", hook + "\nplugin-session-start\n"},
      {hook + " extra", hook + "\nextra\n" + hook + "\nplugin-session-start\n"},
      {hook + "  extra", hook + "\n\nextra\n" + hook + "\nplugin-session-start\n"},
  };
  for (const LauncherCase& c : cases) {
    SCOPED_TRACE(c.launcher);
    ScopedEnv launcher(harness::detail::launcher_setting(), c.launcher);
    harness::HookCommand command = harness::hook_command(home_.path());
    command.set_stdin(kEnvelope);
    EXPECT_TRUE(command.run().status.success());
    // The cases share one record folder, so each run has to replace what the one before it wrote.
    EXPECT_EQ(read_file(record_dir() / "args"), c.args);
  }
}

TEST_F(HookRun, WhatTheHookLeavesInItsSandboxHomeGoesWithIt) {
  if (harness_test::on_windows())
    GTEST_SKIP() << "the fake hook plants no symbolic links on Windows";
  ScopedEnv tmpdir("TMPDIR", scratch_.path().string());
  const std::filesystem::path outside = scratch_.path() / "outside";
  std::filesystem::create_directories(outside);
  // Stands for the user's own files, reachable from the home through the planted link.
  write_file(outside / "precious", "keep");
  std::filesystem::path home_path;
  {
    const harness::SandboxHome home = harness::SandboxHome::create();
    // Kept outside the block, because the home is gone by the time its absence is checked.
    home_path = home.path();
    const harness::HomeVarGuard guard(home.path());
    // Two obstacles to removal: POSIX refuses to delete entries from a folder without write
    // permission, and a link to a folder must be removed as a link, not entered.
    write_file(script_path(), "plant-readonly-dir\nplant-link " + outside.string() +
                                  "\nplant-file deep/er/file text\\n\n");
    harness::HookCommand command = harness::hook_command(home.path());
    command.set_stdin(kEnvelope);
    ASSERT_TRUE(command.run().status.success());
    EXPECT_EQ(read_file(home.path() / "deep/er/file"), "text\n");
    // Makes sure that the link was really there; otherwise the check on "precious" would prove
    // nothing.
    EXPECT_TRUE(std::filesystem::is_symlink(home.path() / "escape"));
  }
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(home_path)));
  EXPECT_EQ(read_file(outside / "precious"), "keep");
}

TEST(TargetLauncher, NameCarriesTheTargetsArchitectureAndSystem) {
  if (harness_test::on_windows())
    GTEST_SKIP() << "the Linux target's name; Windows: host_windows_test";
  const std::string name = harness::detail::launcher_setting();
  EXPECT_TRUE(name.starts_with("TARGET_LAUNCHER_")) << name;
  EXPECT_TRUE(name.ends_with("_LINUX")) << name;
  // A name with UNKNOWN in the middle would still pass the checks of its beginning and its end.
  EXPECT_EQ(name.find("UNKNOWN"), std::string::npos) << name;
}

}  // namespace
