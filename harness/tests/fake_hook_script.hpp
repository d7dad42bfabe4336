#pragma once
// The script language of the fake hook and its interpreter, shared by its POSIX and Windows
// builds: one command a line, "verb rest", with escapes \n \r \t \\ \xHH in text arguments.
// What each command does is the platform's (Host).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace fake_hook {

struct Command {
  std::string verb;
  std::string rest;  // everything after the first blank
};

// Blank lines and lines starting with '#' are skipped; a CR before the line feed is dropped.
inline std::vector<Command> parse_script(const std::string& script) {
  std::vector<Command> commands;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) {
      commands.push_back({line, ""});
    } else {
      commands.push_back({line.substr(0, blank), line.substr(blank + 1)});
    }
  }
  return commands;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a text argument; `die` reports a malformed escape and does not return.
template <typename Die>
std::string unescape(std::string_view text, Die die) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    const char kind = text[++i];
    switch (kind) {
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 't': bytes += '\t'; break;
      case '\\': bytes += '\\'; break;
      case 'x': {
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) die("bad \\x escape in: " + std::string(text));
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: die("unknown escape \\" + std::string(1, kind));
    }
  }
  return bytes;
}

enum class Stream { out, err };

// The platform's side of every command. A command the platform cannot carry out ends the hook
// through die().
class Host {
 public:
  virtual ~Host() = default;
  [[noreturn]] virtual void die(const std::string& message) = 0;
  virtual std::string read_all_stdin() = 0;
  virtual void close_stdin() = 0;
  virtual void write(Stream stream, std::string_view bytes) = 0;
  // Writes what the hook was given into `dir`: args, env (sorted), stdin, cwd and more.
  virtual void record(const std::string& dir, const std::string& input) = 0;
  // Writes the process ids of every process on the hook's console to stdout (Windows only).
  virtual void console_processes() = 0;
  // Appends one line to `file`: the processors the hook may run on, ascending, comma-separated
  // (POSIX only).
  virtual void append_cpus(const std::string& file) = 0;
  // Starts a copy that sleeps 30 s holding none of the hook's streams, `how` being "plain",
  // "breakaway" (asking to leave the job), "under-parent" (naming the hook's own parent as the
  // copy's) or "under PID" (naming that process); writes "started PID" (for the last two
  // "started PID under PARENT", the parent the system lists) or "refused ERROR" to stdout
  // (Windows only).
  virtual void start_child(const std::string& how) = 0;
  // $KVE_HOME/locked/inner/file with the folders locked as far as the platform allows.
  virtual void plant_readonly_dir() = 0;
  virtual void plant_link(const std::string& target) = 0;
  virtual void plant_file(const std::string& relative, const std::string& bytes) = 0;
  // Leaves a process behind that keeps standard output and error open for `seconds`.
  virtual void background_hold(unsigned long long seconds) = 0;
  [[noreturn]] virtual void exit(unsigned long long code) = 0;
  [[noreturn]] virtual void raise_signal(int number) = 0;
  // Raises Ctrl+C on the console the hook shares (Windows only).
  virtual void console_ctrl_c() = 0;
  // Ends by an unhandled exception: "access-violation", "stack-overflow" or
  // "illegal-instruction" (Windows only).
  [[noreturn]] virtual void crash(const std::string& how) = 0;
};

// A decimal number of at most 32 bits.
inline unsigned long long to_number(std::string_view text, Host& host) {
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(copy.c_str(), &end, 10);
  if (copy.empty() || copy[0] == '-' || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull) {
    host.die("not a number: " + copy);
  }
  return value;
}

// Waits until the file at `path` exists, at most a minute: a step of the test's, never a guess at
// how long something takes.
inline void wait_for_file(const std::string& path, Host& host) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  try {
    const std::filesystem::path file(path);
    std::error_code not_yet;
    while (!std::filesystem::exists(file, not_yet)) {
      if (std::chrono::steady_clock::now() >= deadline) host.die("never came: " + path);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } catch (const std::exception& error) {
    host.die("cannot wait for " + path + ": " + error.what());
  }
}

// Runs the commands in order. When they say neither read-stdin nor skip-stdin, standard input is
// read to its end before the first command that writes output, so the writer on the other side
// always sees its bytes consumed.
inline void run_script(const std::vector<Command>& commands, Host& host) {
  const auto die = [&host](const std::string& message) { host.die(message); };
  bool stdin_settled = std::any_of(commands.begin(), commands.end(), [](const Command& c) {
    return c.verb == "read-stdin" || c.verb == "skip-stdin";
  });
  std::string input;
  const auto before_output = [&] {
    if (!stdin_settled) {
      input = host.read_all_stdin();
      stdin_settled = true;
    }
  };

  for (const Command& command : commands) {
    const std::string& verb = command.verb;
    if (verb == "read-stdin") {
      input += host.read_all_stdin();
    } else if (verb == "skip-stdin") {
      host.close_stdin();
    } else if (verb == "out" || verb == "err") {
      before_output();
      host.write(verb == "out" ? Stream::out : Stream::err, unescape(command.rest, die));
    } else if (verb == "flood-out" || verb == "flood-err") {
      before_output();
      // MiB of 1 KiB lines of 'x', 64 lines a write.
      std::string chunk;
      for (int line = 0; line < 64; ++line) chunk += std::string(1023, 'x') + '\n';
      const unsigned long long writes = to_number(command.rest, host) * 16;
      for (unsigned long long i = 0; i < writes; ++i)
        host.write(verb == "flood-out" ? Stream::out : Stream::err, chunk);
    } else if (verb == "record") {
      before_output();
      host.record(command.rest, input);
    } else if (verb == "console-processes") {
      before_output();
      host.console_processes();
    } else if (verb == "append-cpus") {
      host.append_cpus(command.rest);
    } else if (verb == "start-child") {
      before_output();
      host.start_child(command.rest);
    } else if (verb == "plant-readonly-dir") {
      host.plant_readonly_dir();
    } else if (verb == "plant-link") {
      host.plant_link(command.rest);
    } else if (verb == "plant-file") {
      const std::size_t blank = command.rest.find(' ');
      const std::string text = blank == std::string::npos ? "" : command.rest.substr(blank + 1);
      host.plant_file(command.rest.substr(0, blank), unescape(text, die));
    } else if (verb == "background-hold") {
      host.background_hold(to_number(command.rest, host));
    } else if (verb == "wait-for") {
      wait_for_file(command.rest, host);
    } else if (verb == "sleep-ms") {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(static_cast<long long>(to_number(command.rest, host))));
    } else if (verb == "exit") {
      host.exit(to_number(command.rest, host));
    } else if (verb == "signal") {
      host.raise_signal(static_cast<int>(to_number(command.rest, host)));
    } else if (verb == "console-ctrl-c") {
      host.console_ctrl_c();
    } else if (verb == "crash") {
      host.crash(command.rest);
    } else {
      host.die("unknown command: " + verb);
    }
  }
}

}  // namespace fake_hook
