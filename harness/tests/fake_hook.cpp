// A stand-in for a misbehaving hook program, driven by the script file named by FAKE_HOOK_SCRIPT.
//
// Without FAKE_HOOK_SCRIPT it reads standard input to its end, prints nothing and exits 0.
// The script runs line by line; blank lines and lines starting with '#' are skipped; arguments are
// separated by one blank; a TEXT argument is the rest of the line and understands \n \r \t \\ and
// \xHH (any byte).
//
//   read-stdin                  read standard input to its end (kept for `record`)
//   skip-stdin                  close standard input at once, unread
//   out TEXT / err TEXT         write TEXT to standard output / error, no newline added
//   flood-out MIB / flood-err MIB   write MIB mebibytes of 1 KiB 'x' lines to that stream
//   record DIR                  write DIR/args, DIR/env (sorted), DIR/stdin, DIR/cwd, DIR/fds
//   plant-readonly-dir          $KVE_HOME/locked/inner/file, with locked 0500 and inner 0000
//   plant-link TARGET           symbolic link $KVE_HOME/escape -> TARGET
//   plant-file RELPATH TEXT     $KVE_HOME/RELPATH (parents created) holding TEXT
//   background-hold SECONDS     fork a child that keeps stdout and stderr open for SECONDS
//   sleep-ms N                  sleep N milliseconds
//   exit CODE                   exit at once with CODE (the end of the script exits 0)
//   signal N                    raise signal N against itself
//
// When the script says neither read-stdin nor skip-stdin, standard input is read to its end before
// the first command that writes output (out, err, flood-out, flood-err, record), so the writer on
// the other side always sees its bytes consumed.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_hook_script.hpp"

extern char** environ;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::string line = "fake_hook: " + message + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(125);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      die(std::string("write failed: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_all_stdin() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

long to_number(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(copy.c_str(), &end, 10);
  if (copy.empty() || *end != '\0' || errno != 0) die("not a number: " + copy);
  return value;
}

std::filesystem::path kve_home() {
  const char* home = std::getenv("KVE_HOME");
  if (home == nullptr) die("KVE_HOME is not set");
  return home;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) die("cannot write " + path.string());
}

void flood(int fd, long mebibytes) {
  std::string chunk;
  for (int line = 0; line < 64; ++line) chunk += std::string(1023, 'x') + '\n';
  for (long i = 0; i < mebibytes * 16; ++i) write_all(fd, chunk);
}

std::string open_fds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) die("cannot list /proc/self/fd");
  const int own = ::dirfd(dir);
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds) text += std::to_string(fd) + "\n";
  return text;
}

void record(const std::filesystem::path& dir, int argc, char** argv, const std::string& input) {
  std::string args;
  for (int i = 0; i < argc; ++i) args += std::string(argv[i]) + "\n";
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  std::sort(variables.begin(), variables.end());
  std::string env;
  for (const auto& variable : variables) env += variable + "\n";

  const std::string fds = open_fds();
  std::filesystem::create_directories(dir);
  write_file(dir / "args", args);
  write_file(dir / "env", env);
  write_file(dir / "stdin", input);
  write_file(dir / "cwd", std::filesystem::current_path().string() + "\n");
  write_file(dir / "fds", fds);
}

void background_hold(long seconds) {
  const pid_t child = ::fork();
  if (child < 0) die("fork failed");
  if (child == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::_Exit(0);
  }
}

[[noreturn]] void raise_signal(int number) {
  ::signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(number);
  die("signal " + std::to_string(number) + " did not end the process");
}

}  // namespace

int main(int argc, char** argv) {
  const char* script_path = std::getenv("FAKE_HOOK_SCRIPT");
  if (script_path == nullptr) {
    read_all_stdin();
    return 0;
  }
  std::vector<fake_hook::Command> commands;
  {
    // Closed before anything runs, so `record` lists only the descriptors the hook was given.
    std::ifstream script_file(script_path, std::ios::binary);
    if (!script_file) die(std::string("cannot read script ") + script_path);
    std::stringstream script;
    script << script_file.rdbuf();
    commands = fake_hook::parse_script(script.str());
  }

  bool stdin_settled = std::any_of(commands.begin(), commands.end(), [](const fake_hook::Command& c) {
    return c.verb == "read-stdin" || c.verb == "skip-stdin";
  });
  std::string input;
  const auto before_output = [&] {
    if (!stdin_settled) {
      input = read_all_stdin();
      stdin_settled = true;
    }
  };

  for (const fake_hook::Command& command : commands) {
    const std::string& verb = command.verb;
    if (verb == "read-stdin") {
      input += read_all_stdin();
    } else if (verb == "skip-stdin") {
      ::close(STDIN_FILENO);
    } else if (verb == "out" || verb == "err") {
      before_output();
      write_all(verb == "out" ? STDOUT_FILENO : STDERR_FILENO, fake_hook::unescape(command.rest, die));
    } else if (verb == "flood-out" || verb == "flood-err") {
      before_output();
      flood(verb == "flood-out" ? STDOUT_FILENO : STDERR_FILENO, to_number(command.rest));
    } else if (verb == "record") {
      before_output();
      record(command.rest, argc, argv, input);
    } else if (verb == "plant-readonly-dir") {
      const std::filesystem::path locked = kve_home() / "locked";
      std::filesystem::create_directories(locked / "inner");
      write_file(locked / "inner" / "file", "kept\n");
      if (::chmod((locked / "inner").c_str(), 0000) != 0 || ::chmod(locked.c_str(), 0500) != 0) {
        die("chmod failed");
      }
    } else if (verb == "plant-link") {
      const std::filesystem::path link = kve_home() / "escape";
      if (::symlink(command.rest.c_str(), link.c_str()) != 0) die("symlink failed");
    } else if (verb == "plant-file") {
      const std::size_t blank = command.rest.find(' ');
      const std::string relative = command.rest.substr(0, blank);
      const std::string text = blank == std::string::npos ? "" : command.rest.substr(blank + 1);
      const std::filesystem::path path = kve_home() / relative;
      std::filesystem::create_directories(path.parent_path());
      write_file(path, fake_hook::unescape(text, die));
    } else if (verb == "background-hold") {
      background_hold(to_number(command.rest));
    } else if (verb == "sleep-ms") {
      std::this_thread::sleep_for(std::chrono::milliseconds(to_number(command.rest)));
    } else if (verb == "exit") {
      std::exit(static_cast<int>(to_number(command.rest)));
    } else if (verb == "signal") {
      raise_signal(static_cast<int>(to_number(command.rest)));
    } else {
      die("unknown command: " + verb);
    }
  }
  return 0;
}
