/*
 * Runs one child to its end and hands back its wait status together with what it wrote on both
 * outputs. run_child makes three pipes, spawns the program on their far ends, writes the whole
 * input and closes that pipe, then polls both outputs until each has ended, and only then waits
 * for the child. Any system call it checks and cannot recover from ends the calling process with
 * status 2 through die.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// POSIX has the program declare it; glibc's <unistd.h> does too, but only with _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace bench {
namespace {

[[noreturn]] void die(const char* what, int error) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(error));
  std::exit(2);
}

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe2", errno);
  return {fds[0], fds[1]};
}

// The list borrows the strings' own storage, so the texts must outlive it and stay unchanged while
// it is in use. The closing null is how the spawned program finds the end: two texts give three
// entries.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  list.reserve(texts.size() + 1);
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

ChildResult run_child(const ChildSpec& spec) {
  const Pipe input = make_pipe();
  const Pipe output = make_pipe();
  const Pipe error = make_pipe();
  if (spec.output_pipe_size > 0) {
    ::fcntl(output.read, F_SETPIPE_SZ, spec.output_pipe_size);
    ::fcntl(error.read, F_SETPIPE_SZ, spec.output_pipe_size);
  }

  // The pipe ends carry O_CLOEXEC, so only these duplicates stay open in the new program. It
  // therefore holds no copy of input.write, and closing that end here gives it end of input.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, error.write, STDERR_FILENO);

  std::vector<std::string> argv_texts{spec.program};
  argv_texts.insert(argv_texts.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<std::string> env_texts = spec.environment;
  const std::vector<char*> argv = pointers(argv_texts);
  const std::vector<char*> envp = pointers(env_texts);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, so that return value is what
  // die prints.
  if (spawned != 0) die(spec.program.c_str(), spawned);
  ::close(input.read);
  ::close(output.write);
  ::close(error.write);

  // The input fits in the pipe, so this write never waits for the child.
  if (::write(input.write, spec.input.data(), spec.input.size()) < 0 && errno != EPIPE) {
    die("write", errno);
  }
  ::close(input.write);

  ChildResult result;
  pollfd fds[2] = {{output.read, POLLIN, 0}, {error.read, POLLIN, 0}};
  std::uint64_t* counts[2] = {&result.out_bytes, &result.err_bytes};
  std::string* texts[2] = {&result.out, &result.err};
  static char buffer[1 << 16];
  int open_streams = 2;
  while (open_streams > 0) {
    // Waiting on both outputs at once keeps the child from stalling on a full pipe while this side
    // blocks reading the other.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      die("poll", errno);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(fds[i].fd);
        // poll passes over a negative descriptor, so a finished stream cannot wake the loop again.
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      *counts[i] += static_cast<std::uint64_t>(got);
      if (spec.keep_output) texts[i]->append(buffer, static_cast<std::size_t>(got));
    }
  }
  while (::waitpid(pid, &result.wait_status, 0) < 0) {
    if (errno != EINTR) die("waitpid", errno);
  }
  return result;
}

}  // namespace bench
