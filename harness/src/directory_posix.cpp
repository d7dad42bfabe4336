#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "directory.hpp"
#include "os_error.hpp"
#include "posix_features.hpp"
#include "text/escape.hpp"
#include "unique_fd.hpp"

namespace harness::detail {
namespace {

class DirStream {
 public:
  // Takes ownership of `fd` even when fdopendir fails.
  explicit DirStream(int fd) noexcept : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (dir_ == nullptr && fd >= 0) ::close(fd);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const noexcept { return dir_; }

 private:
  DIR* dir_;
};

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in a directory, read through a descriptor of its own so that `dir` stays usable.
// Read in full before anything is removed: removing entries while reading may skip some.
std::vector<std::string> list_names(int dir) {
  std::vector<std::string> names;
  const DirStream stream(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (stream.get() == nullptr) return names;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

bool identify(int fd, Identity& identity) noexcept {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  identity = {info.st_dev, info.st_ino};
  return true;
}

// One directory on the way down from the top of the tree.
struct Level {
  Identity identity;
  std::string name;                  // in its parent
  std::vector<std::string> pending;  // entries not yet removed
};

// Where the tree lies: the device and mount of the folder that holds it. A directory elsewhere
// (another file system, or one mounted there from the same file system) is a mount point the
// hook left: it is left in place, never entered, so nothing outside the tree is ever deleted.
class Boundary {
 public:
  explicit Boundary(int holder) noexcept {
    struct stat info {};
    if (::fstat(holder, &info) == 0) device_ = info.st_dev;
    knows_mounts_ = posix_features::mount_place(holder, mount_);
  }
  bool within(int dir) const noexcept {
    struct stat info {};
    if (::fstat(dir, &info) != 0 || info.st_dev != device_) return false;
    posix_features::MountPlace place;
    if (!knows_mounts_ || !posix_features::mount_place(dir, place)) return true;
    return place.id == mount_.id && !place.is_root;
  }

 private:
  dev_t device_ = 0;
  posix_features::MountPlace mount_;
  bool knows_mounts_ = false;
};

// Opens the directory `name` inside `parent` without following a link, granting the owner full
// access first when the hook took it away; but only when it lies within `boundary`: a mount point
// is neither changed nor entered (`elsewhere` is set).
UniqueFd open_subdir(int parent, const char* name, const struct stat& info,
                     const Boundary& boundary, bool& elsewhere) noexcept {
  elsewhere = false;
  // Looked at before anything is changed: a path-only descriptor needs no permission.
  const UniqueFd place(::openat(parent, name, posix_features::kOpenPathOnly | kOpenDir));
  if (place.get() < 0 && errno != EACCES) return UniqueFd();
  if (place.get() >= 0 && !boundary.within(place.get())) {
    elsewhere = true;
    return UniqueFd();
  }
  if ((info.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmodat(parent, name, (info.st_mode & 07777) | S_IRWXU, 0);
  }
  UniqueFd dir(::openat(parent, name, kOpenDir));
  if (dir.get() >= 0 && place.get() < 0 && !boundary.within(dir.get())) {
    elsewhere = true;
    return UniqueFd();
  }
  return dir;
}

// The path of `entry` (of the folder itself when empty) in the directory at the bottom of
// `levels`, which run from the top of the tree down; the top level's name is the tree's own,
// already in `top`.
std::string path_in(const std::string& top, const std::vector<Level>& levels,
                    std::string_view entry) {
  std::string path = top;
  for (std::size_t i = 1; i < levels.size(); ++i) path += "/" + levels[i].name;
  if (!entry.empty()) path += "/" + std::string(entry);
  return path;
}

// The first thing that stayed, and why.
class Leftover {
 public:
  explicit Leftover(std::string top) : top_(std::move(top)) {}

  const std::string& top() const noexcept { return top_; }

  void failed(const std::vector<Level>& levels, std::string_view entry, int code) {
    if (code == ENOENT) return;  // gone by itself meanwhile
    note(levels, entry, describe_errno(code));
  }
  void mounted(const std::vector<Level>& levels, std::string_view entry) {
    note(levels, entry, "another file system is mounted there; it is left in place");
  }
  void moved(const std::vector<Level>& levels) {
    note(levels, {}, "it was moved away while it was being removed");
  }
  std::optional<std::string> take() { return std::move(first_); }

 private:
  void note(const std::vector<Level>& levels, std::string_view entry, const std::string& why) {
    if (first_) return;
    first_ = "cannot remove " + text::quoted(path_in(top_, levels, entry)) + ": " + why;
  }

  std::string top_;
  std::optional<std::string> first_;
};

void unlink_or_note(int dir, const std::string& entry, int flags, Leftover& leftover,
                    const std::vector<Level>& levels) {
  if (::unlinkat(dir, entry.c_str(), flags) != 0) leftover.failed(levels, entry, errno);
}

// Deletes `name` in `parent` and everything beneath it without recursion: only the directory at
// the bottom of the walk is held open (plus one descriptor briefly while listing), and the walk
// climbs back through "..", checked against the directory it came down from, so a tree of any
// depth costs neither stack nor descriptors, and a directory moved away meanwhile is never
// followed out of the tree.
void remove_entry(int parent, const std::string& name, Leftover& leftover,
                  const RemovalProbe& probe) {
  const Boundary boundary(parent);
  std::vector<Level> levels;
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    leftover.failed(levels, {}, errno);
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    unlink_or_note(parent, name, 0, leftover, levels);
    return;
  }
  bool elsewhere = false;
  UniqueFd current = open_subdir(parent, name.c_str(), info, boundary, elsewhere);
  if (elsewhere) {
    leftover.mounted(levels, {});
    return;
  }
  Identity top{};
  if (current.get() < 0 || !identify(current.get(), top)) {
    unlink_or_note(parent, name, AT_REMOVEDIR, leftover, levels);
    return;
  }
  levels.push_back({top, name, list_names(current.get())});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.pending.empty()) {
      const std::string entry = std::move(level.pending.back());
      level.pending.pop_back();
      if (::fstatat(current.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        leftover.failed(levels, entry, errno);
        continue;
      }
      if (!S_ISDIR(info.st_mode)) {
        unlink_or_note(current.get(), entry, 0, leftover, levels);
        continue;
      }
      if (probe.before_opening) probe.before_opening(path_in(leftover.top(), levels, entry));
      UniqueFd child = open_subdir(current.get(), entry.c_str(), info, boundary, elsewhere);
      if (elsewhere) {
        leftover.mounted(levels, entry);
        continue;
      }
      Identity identity{};
      if (child.get() < 0 || !identify(child.get(), identity)) {
        unlink_or_note(current.get(), entry, AT_REMOVEDIR, leftover, levels);
        continue;
      }
      levels.push_back({identity, entry, list_names(child.get())});
      current = std::move(child);
      continue;
    }
    if (levels.size() == 1) {
      current.reset();
      levels.pop_back();
      unlink_or_note(parent, name, AT_REMOVEDIR, leftover, levels);
      return;
    }
    if (probe.before_leaving) probe.before_leaving(path_in(leftover.top(), levels, {}));
    UniqueFd up(::openat(current.get(), "..", kOpenDir));
    Identity above{};
    // Moved out of its place while being emptied: what ".." now names is not ours to touch.
    if (up.get() < 0 || !identify(up.get(), above) ||
        !(above == levels[levels.size() - 2].identity)) {
      leftover.moved(levels);
      return;
    }
    current = std::move(up);
    const std::string emptied = level.name;
    levels.pop_back();
    unlink_or_note(current.get(), emptied, AT_REMOVEDIR, leftover, levels);
  }
}

}  // namespace

int make_private_dir(const std::filesystem::path& path) noexcept {
  return ::mkdir(path.c_str(), S_IRWXU) == 0 ? 0 : errno;
}

bool is_already_exists(int code) noexcept { return code == EEXIST; }

std::optional<std::string> remove_tree(const std::filesystem::path& path,
                                       const RemovalProbe& probe) noexcept {
  if (path.empty()) return std::nullopt;
  try {
    const std::string parent = path.parent_path().empty() ? "." : path.parent_path().string();
    const UniqueFd parent_fd(::open(parent.c_str(), kOpenDir & ~O_NOFOLLOW));
    if (parent_fd.get() < 0) {
      return errno == ENOENT ? std::nullopt
                             : std::optional("cannot remove " + text::quoted(path.string()) + ": " +
                                             describe_errno(errno));
    }
    Leftover leftover(path.string());
    remove_entry(parent_fd.get(), path.filename().string(), leftover, probe);
    return leftover.take();
  } catch (...) {
    try {
      return "cannot remove " + text::quoted(path.string()) + ": out of memory";
    } catch (...) {
      return std::nullopt;  // nothing can be said either
    }
  }
}

std::filesystem::path long_path(const std::filesystem::path& path) { return path; }

}  // namespace harness::detail
