/*
 * Runs one scenario against both ways an ExitNotice can be requested: a child shell blocks on a
 * pipe, the test closes the write end to let it exit, and the notice's descriptor must turn
 * readable only then. The child must remain a zombie until the test itself reaps it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/exit_notice.hpp"

namespace {

using harness::detail::ExitNotice;

bool readable(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, timeout_ms) == 1 && (ready.revents & POLLIN) != 0;
}

// A child that exits with 3 once its input closes, so that the test decides when it ends.
pid_t start_child(int input) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  char sh[] = "/bin/sh", flag[] = "-c", script[] = "read line; exit 3";
  char* argv[] = {sh, flag, script, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, sh, &actions, nullptr, argv, envp);
  ::posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

class ExitNoticeSources : public testing::TestWithParam<ExitNotice::Source> {};

TEST_P(ExitNoticeSources, ReadableOnlyOnceTheChildExitedAndTheChildStaysUnreaped) {
  int ends[2];
  // O_CLOEXEC keeps the write end out of the child, which would otherwise hold its own input open
  // and never see it end; the dup2 copy on standard input survives the exec.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = start_child(ends[0]);
  ::close(ends[0]);
  ASSERT_GT(pid, 0);
  {
    const ExitNotice notice(pid, GetParam());
    // Only a requested waiting thread is checked by name; for process_descriptor, whatever
    // source() reports is accepted.
    if (GetParam() == ExitNotice::Source::waiting_thread) {
      EXPECT_EQ(notice.source(), ExitNotice::Source::waiting_thread);
    }
    EXPECT_FALSE(readable(notice.fd(), 50));
    ::close(ends[1]);
    EXPECT_TRUE(readable(notice.fd(), 30000));
    // Still there to be reaped, with its status: the notice only watched.
    siginfo_t info{};
    // WNOWAIT leaves the status for the waitpid below. With WNOHANG a child still running also
    // returns 0, so si_pid is what proves the exit.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, pid);
    EXPECT_EQ(info.si_status, 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

INSTANTIATE_TEST_SUITE_P(Sources, ExitNoticeSources,
                         testing::Values(ExitNotice::Source::process_descriptor,
                                         ExitNotice::Source::waiting_thread),
                         [](const testing::TestParamInfo<ExitNotice::Source>& param_info) {
                           return param_info.param == ExitNotice::Source::process_descriptor
                                      ? "ProcessDescriptor"
                                      : "WaitingThread";
                         });

}  // namespace
