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

#include "process/descendants.hpp"
#include "process/unreaped_child.hpp"
#include "system/posix_features.hpp"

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
// one; otherwise every process's stat line is read. Neither where /proc does not show this
// process (not mounted, or an empty stand-in).
class ParentLinks {
 public:
  ParentLinks() : per_thread_(has_children_files()) {
    if (per_thread_) return;
    const DirList all("/proc");
    if (!all.is_open()) return;
    for (const pid_t pid : all.numbers()) {
      StatLine line;
      if (read_stat(pid, line)) parents_.emplace_back(line.parent, pid);
    }
  }

  static bool visible() {
    StatLine line;
    return has_children_files() || read_stat(::getpid(), line);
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

// What this process is to the hooks, settled once before the first one starts.
struct Household {
  bool adopts = false;
  // Whether `strangers` is every child this process had before its first hook: /proc listed
  // them, or there was no child at all.
  bool strangers_known = false;
  std::vector<pid_t> strangers;

  bool is_stranger(pid_t pid) const noexcept {
    return std::find(strangers.begin(), strangers.end(), pid) != strangers.end();
  }
};

// Whether this process has any child at all, live or ended (false once none is left to wait for).
bool has_children() noexcept { return look_at_any_child().error != ECHILD; }

Household settle_household() noexcept {
  Household home;
  home.adopts = posix_features::become_child_subreaper();
  // Noted after the subreaper is in place: an orphan adopted in between is a stranger's too.
  if (!has_children()) {
    home.strangers_known = true;
    return home;
  }
  try {
    if (ParentLinks::visible()) {
      home.strangers = ParentLinks().children(::getpid());
      home.strangers_known = true;
    }
  } catch (...) {
    home.strangers.clear();  // out of memory: unknown, so nothing beyond the group is touched
  }
  return home;
}

const Household& household() noexcept {
  static const Household settled = settle_household();
  return settled;
}

// The hook's tree: what lies below it and below every orphan adopted by this process, zombies
// included (they are reaped, or vanish with their parents). A stranger is no root.
std::vector<pid_t> tree_below(pid_t hook) {
  const Household& home = household();
  if (!home.strangers_known || !ParentLinks::visible()) return {};
  const ParentLinks tree;
  std::vector<pid_t> found;
  std::vector<pid_t> roots = tree.children(::getpid());
  std::erase_if(roots, [&](pid_t pid) { return pid == hook || home.is_stranger(pid); });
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

// False too when the hook cannot be waited for: nothing then shows that it has gone.
bool has_exited(pid_t pid) noexcept { return look_at_child(pid).exited(); }

// Reaps the adopted orphans that have ended, as far as waiting for any child shows them; no
// /proc needed. True when this process has no child left at all.
bool reap_ended_adoptees(pid_t hook, const Household& home) noexcept {
  for (;;) {
    const ChildLook look = look_at_any_child();
    if (look.error != 0) return look.error == ECHILD;
    const pid_t pid = look.exit.si_pid;
    // None has ended; or the first that has is not to be reaped here, and hides any behind it.
    if (pid == 0 || pid == hook || !home.strangers_known || home.is_stranger(pid)) return false;
    ::waitpid(pid, nullptr, WNOHANG | posix_features::kWaitAnyChild);
  }
}

// How long to wait, without /proc, for processes already killed to end before saying that what
// is left cannot be seen.
constexpr std::chrono::milliseconds kUnseenBound{200};

}  // namespace

bool adopts_orphans() noexcept { return household().adopts; }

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

LeftOver end_descendants(pid_t hook, std::chrono::milliseconds bound) noexcept {
  const Household& home = household();
  if (!home.adopts) return {LeftOver::State::not_adopted, {}};
  const auto started = std::chrono::steady_clock::now();
  try {
    // Once the hook is reaped, no child left means nothing the hook started is left: the common
    // case, told by one call.
    if (reap_ended_adoptees(hook, home)) return {LeftOver::State::gone, {}};
    const bool visible = home.strangers_known && ParentLinks::visible();
    const auto deadline = started + (visible ? bound : std::min(bound, kUnseenBound));
    // Top down, through this process's own children only: an unreaped child's number cannot name
    // another process, so no signal here can reach a stranger. Each killed process hands its
    // children over as it dies, and they are next.
    for (;;) {
      std::vector<pid_t> adopted;
      if (visible) {
        adopted = ParentLinks().children(::getpid());
        std::erase_if(adopted, [&](pid_t pid) { return pid == hook || home.is_stranger(pid); });
        // Once the hook is gone every process it started is below one of the adopted.
        if (adopted.empty() && (hook == 0 || has_exited(hook))) return {LeftOver::State::gone, {}};
        for (const pid_t pid : adopted) ::kill(pid, SIGKILL);
        for (const pid_t pid : adopted)
          ::waitpid(pid, nullptr, WNOHANG | posix_features::kWaitAnyChild);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        if (!visible) return {LeftOver::State::unseen, {}};
        std::erase_if(adopted, is_zombie);
        return {LeftOver::State::outlived, std::move(adopted)};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (reap_ended_adoptees(hook, home)) return {LeftOver::State::gone, {}};
    }
  } catch (...) {
    return {LeftOver::State::unseen, {}};  // out of memory: only what the group reached was ended
  }
}

}  // namespace harness::detail
