#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "descendants.hpp"
#include "posix_features.hpp"

namespace harness::detail {
namespace {

class DirList {
 public:
  explicit DirList(const std::string& path) noexcept : dir_(::opendir(path.c_str())) {}
  DirList(const DirList&) = delete;
  DirList& operator=(const DirList&) = delete;
  ~DirList() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  bool is_open() const noexcept { return dir_ != nullptr; }
  // The entries whose names are numbers (processes in /proc, threads in its task folders).
  std::vector<pid_t> numbers() const {
    std::vector<pid_t> found;
    while (const dirent* entry = ::readdir(dir_)) {
      const std::string_view name = entry->d_name;
      pid_t number = 0;
      const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
      if (error == std::errc() && end == name.data() + name.size()) found.push_back(number);
    }
    return found;
  }

 private:
  DIR* dir_;
};

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void append_numbers(std::string_view text, std::vector<pid_t>& out) {
  while (!text.empty()) {
    pid_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc()) out.push_back(number);
    const std::size_t used = static_cast<std::size_t>(end - text.data());
    text.remove_prefix(std::max<std::size_t>(used, 1));
  }
}

// The state letter, parent and process group of a process from /proc/<pid>/stat ("pid (name) S
// ppid pgrp ..."; the name may hold any byte, so it is skipped up to its last parenthesis).
// Nothing once it is gone.
struct StatLine {
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
};

bool read_stat(pid_t pid, StatLine& line) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 > text.size()) return false;
  line.state = text[close + 2];
  std::vector<pid_t> numbers;
  append_numbers(std::string_view(text).substr(close + 4, 24), numbers);
  line.parent = numbers.empty() ? 0 : numbers[0];
  line.group = numbers.size() < 2 ? 0 : numbers[1];
  return true;
}

// How the system shows who is whose child: a "children" file per thread where the kernel keeps
// one; otherwise every process's stat line is read.
class ProcessTree {
 public:
  ProcessTree() : per_thread_(has_children_files()) {
    if (per_thread_) return;
    const DirList all("/proc");
    if (!all.is_open()) return;
    for (const pid_t pid : all.numbers()) {
      StatLine line;
      if (read_stat(pid, line)) parents_.emplace_back(line.parent, pid);
    }
  }

  std::vector<pid_t> children(pid_t parent) const {
    std::vector<pid_t> found;
    if (per_thread_) {
      const std::string task = "/proc/" + std::to_string(parent) + "/task";
      const DirList threads(task);
      if (!threads.is_open()) return found;
      for (const pid_t thread : threads.numbers()) {
        append_numbers(read_file(task + "/" + std::to_string(thread) + "/children"), found);
      }
    } else {
      for (const auto& [of, child] : parents_) {
        if (of == parent) found.push_back(child);
      }
    }
    return found;
  }

 private:
  static bool has_children_files() {
    const std::string self = std::to_string(::getpid());
    return ::access(("/proc/" + self + "/task/" + self + "/children").c_str(), R_OK) == 0;
  }

  bool per_thread_;
  std::vector<std::pair<pid_t, pid_t>> parents_;  // (parent, child), in the fallback only
};

// The hook's tree: what lies below it and below every orphan adopted by this process, zombies
// included (they are reaped, or vanish with their parents).
std::vector<pid_t> tree_below(pid_t hook) {
  const ProcessTree tree;
  std::vector<pid_t> found;
  std::vector<pid_t> roots = tree.children(::getpid());
  std::erase(roots, hook);
  std::vector<pid_t> below_hook = tree.children(hook);
  roots.insert(roots.end(), below_hook.begin(), below_hook.end());
  std::vector<pid_t> pending = std::move(roots);
  while (!pending.empty()) {
    const pid_t next = pending.back();
    pending.pop_back();
    if (next == hook || std::find(found.begin(), found.end(), next) != found.end()) continue;
    found.push_back(next);
    std::vector<pid_t> more = tree.children(next);
    pending.insert(pending.end(), more.begin(), more.end());
  }
  return found;
}

// Ended, or about to be reaped: nothing left to signal.
bool has_ended(const StatLine& line) noexcept { return line.state == 'Z' || line.state == 'X'; }

bool is_zombie(pid_t pid) {
  StatLine line;
  return !read_stat(pid, line) || has_ended(line);
}

}  // namespace

bool adopts_orphans() noexcept {
  static const bool adopting = posix_features::become_child_subreaper();
  return adopting;
}

std::vector<pid_t> descendants(pid_t hook) {
  std::vector<pid_t> found = tree_below(hook);
  std::erase_if(found, is_zombie);
  return found;
}

void signal_descendants(pid_t hook, int signal) noexcept {
  try {
    for (const pid_t pid : tree_below(hook)) {
      StatLine line;
      if (!read_stat(pid, line) || has_ended(line)) continue;
      // Still in the hook's group: the group's own signal reaches it, and one is enough (a
      // handler run twice may not be one its author meant to be run twice).
      if (line.group == hook) continue;
      ::kill(pid, signal);
    }
  } catch (...) {
    // Out of memory: the process group is still signalled by the caller.
  }
}

bool end_descendants(pid_t hook, std::chrono::milliseconds bound) noexcept {
  if (!adopts_orphans()) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  try {
    // Top down, through this process's own children only: an unreaped child's number cannot name
    // another process, so no signal here can reach a stranger. Each killed process hands its
    // children over as it dies, and they are next.
    for (;;) {
      std::vector<pid_t> adopted = ProcessTree().children(::getpid());
      std::erase(adopted, hook);
      siginfo_t info{};
      const bool hook_ended =
          ::waitid(P_PID, static_cast<id_t>(hook), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == hook;
      // Once the hook is gone every process it started is below one of the adopted.
      if (adopted.empty() && hook_ended) return true;
      for (const pid_t pid : adopted) ::kill(pid, SIGKILL);
      for (const pid_t pid : adopted) ::waitpid(pid, nullptr, WNOHANG);
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (...) {
    return false;  // out of memory: only what the process group reached was ended
  }
}

}  // namespace harness::detail
