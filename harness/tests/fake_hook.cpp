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
//   console-processes           the ids of the processes on its console (Windows only)
//   append-cpus FILE            append a line to FILE: the processors it may run on (POSIX only)
//   start-child HOW             start a copy that sleeps 30 s: plain, breakaway (asking to leave
//                               the job), under-parent (named as the child of the hook's own
//                               parent) or under PID (of that process); say "started PID"
//                               ("started PID under PARENT" for the last two) or "refused
//                               ERROR" (Windows only)
//   plant-readonly-dir          $KVE_HOME/locked/inner/file, with locked 0500 and inner 0000
//   plant-link TARGET           symbolic link $KVE_HOME/escape -> TARGET
//   plant-file RELPATH TEXT     $KVE_HOME/RELPATH (parents created) holding TEXT
//   background-hold SECONDS     fork a child that keeps stdout and stderr open for SECONDS
//   wait-for PATH               wait until the file PATH exists (at most 60 s)
//   sleep-ms N                  sleep N milliseconds
//   exit CODE                   exit at once with CODE (the end of the script exits 0)
//   signal N                    raise signal N against itself
//   console-ctrl-c              raise Ctrl+C on every process of its console (Windows only)
//   crash HOW                   end by an unhandled exception: access-violation, stack-overflow
//                               or illegal-instruction (Windows only)
//
// When the script says neither read-stdin nor skip-stdin, standard input is read to its end before
// the first command that writes output (out, err, flood-out, flood-err, record), so the writer on
// the other side always sees its bytes consumed. The interpreter is fake_hook_script.hpp's; this
// file says what each command does on POSIX.

#include <dirent.h>
#include <sched.h>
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

// POSIX has the program declare it; glibc's <unistd.h> does too, but only with _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

int descriptor_of(fake_hook::Stream stream) {
  return stream == fake_hook::Stream::out ? STDOUT_FILENO : STDERR_FILENO;
}

class PosixHost final : public fake_hook::Host {
 public:
  PosixHost(int argc, char** argv) : argc_(argc), argv_(argv) {}

  [[noreturn]] void die(const std::string& message) override {
    const std::string line = "fake_hook: " + message + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(125);
  }

  std::string read_all_stdin() override {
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

  void close_stdin() override { ::close(STDIN_FILENO); }

  void write(fake_hook::Stream stream, std::string_view bytes) override {
    write_all(descriptor_of(stream), bytes);
  }

  void record(const std::string& dir_text, const std::string& input) override {
    const std::filesystem::path dir(dir_text);
    std::string args;
    for (int i = 0; i < argc_; ++i) args += std::string(argv_[i]) + "\n";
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

  void console_processes() override { die("not available on POSIX: console-processes"); }

  void append_cpus(const std::string& file) override {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) die("sched_getaffinity failed");
    std::string line;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(static_cast<std::size_t>(cpu), &allowed)) continue;
      if (!line.empty()) line += ',';
      line += std::to_string(cpu);
    }
    std::ofstream(file, std::ios::app) << line << '\n';
  }
  void start_child(const std::string&) override { die("not available on POSIX: start-child"); }

  void plant_readonly_dir() override {
    const std::filesystem::path locked = kve_home() / "locked";
    std::filesystem::create_directories(locked / "inner");
    write_file(locked / "inner" / "file", "kept\n");
    if (::chmod((locked / "inner").c_str(), 0000) != 0 || ::chmod(locked.c_str(), 0500) != 0)
      die("chmod failed");
  }

  void plant_link(const std::string& target) override {
    const std::filesystem::path link = kve_home() / "escape";
    if (::symlink(target.c_str(), link.c_str()) != 0) die("symlink failed");
  }

  void plant_file(const std::string& relative, const std::string& bytes) override {
    const std::filesystem::path path = kve_home() / relative;
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
  }

  void background_hold(unsigned long long seconds) override {
    const pid_t child = ::fork();
    if (child < 0) die("fork failed");
    if (child == 0) {
      std::this_thread::sleep_for(std::chrono::seconds(static_cast<long long>(seconds)));
      std::_Exit(0);
    }
  }

  [[noreturn]] void exit(unsigned long long code) override { std::exit(static_cast<int>(code)); }

  void console_ctrl_c() override { die("not available on POSIX: console-ctrl-c"); }

  [[noreturn]] void crash(const std::string&) override { die("not available on POSIX: crash"); }

  [[noreturn]] void raise_signal(int number) override {
    ::signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(number);
    die("signal " + std::to_string(number) + " did not end the process");
  }

 private:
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

  int argc_;
  char** argv_;
};

}  // namespace

int main(int argc, char** argv) {
  PosixHost host(argc, argv);
  const char* script_path = std::getenv("FAKE_HOOK_SCRIPT");
  if (script_path == nullptr) {
    host.read_all_stdin();
    return 0;
  }
  std::vector<fake_hook::Command> commands;
  {
    // Closed before anything runs, so `record` lists only the descriptors the hook was given.
    std::ifstream script_file(script_path, std::ios::binary);
    if (!script_file) host.die(std::string("cannot read script ") + script_path);
    std::stringstream script;
    script << script_file.rdbuf();
    commands = fake_hook::parse_script(script.str());
  }
  fake_hook::run_script(commands, host);
  return 0;
}
