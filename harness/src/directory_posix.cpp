#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "directory.hpp"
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

// Opens the directory `name` inside `parent` without following a link, granting the owner full
// access first when the hook took it away.
UniqueFd open_subdir(int parent, const char* name, const struct stat& info) noexcept {
  if ((info.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmodat(parent, name, (info.st_mode & 07777) | S_IRWXU, 0);
  }
  return UniqueFd(::openat(parent, name, kOpenDir));
}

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

// Deletes `name` in `parent` and everything beneath it without recursion: only the directory at
// the bottom of the walk is held open (plus one descriptor briefly while listing), and the walk
// climbs back through "..", checked against the directory it came down from, so a tree of any
// depth costs neither stack nor descriptors, and a directory moved away meanwhile is never
// followed out of the tree.
void remove_entry(int parent, const std::string& name) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlinkat(parent, name.c_str(), 0);
    return;
  }
  UniqueFd current = open_subdir(parent, name.c_str(), info);
  Identity top{};
  if (current.get() < 0 || !identify(current.get(), top)) {
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    return;
  }
  std::vector<Level> levels;
  levels.push_back({top, name, list_names(current.get())});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (!level.pending.empty()) {
      const std::string entry = std::move(level.pending.back());
      level.pending.pop_back();
      if (::fstatat(current.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(info.st_mode)) {
        ::unlinkat(current.get(), entry.c_str(), 0);
        continue;
      }
      UniqueFd child = open_subdir(current.get(), entry.c_str(), info);
      Identity identity{};
      if (child.get() < 0 || !identify(child.get(), identity)) {
        ::unlinkat(current.get(), entry.c_str(), AT_REMOVEDIR);
        continue;
      }
      levels.push_back({identity, entry, list_names(child.get())});
      current = std::move(child);
      continue;
    }
    if (levels.size() == 1) {
      current.reset();
      ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      return;
    }
    UniqueFd up(::openat(current.get(), "..", kOpenDir));
    Identity above{};
    // Moved out of its place while being emptied: what ".." now names is not ours to touch.
    if (up.get() < 0 || !identify(up.get(), above) ||
        !(above == levels[levels.size() - 2].identity)) {
      return;
    }
    current = std::move(up);
    ::unlinkat(current.get(), level.name.c_str(), AT_REMOVEDIR);
    levels.pop_back();
  }
}

}  // namespace

int make_private_dir(const std::filesystem::path& path) noexcept {
  return ::mkdir(path.c_str(), S_IRWXU) == 0 ? 0 : errno;
}

bool is_already_exists(int code) noexcept { return code == EEXIST; }

void remove_tree(const std::filesystem::path& path) noexcept {
  if (path.empty()) return;
  try {
    const std::string parent = path.parent_path().empty() ? "." : path.parent_path().string();
    const UniqueFd parent_fd(::open(parent.c_str(), kOpenDir & ~O_NOFOLLOW));
    if (parent_fd.get() < 0) return;
    remove_entry(parent_fd.get(), path.filename().string());
  } catch (...) {
    // Out of memory: leave the rest behind, as any other failed deletion.
  }
}

std::filesystem::path long_path(const std::filesystem::path& path) { return path; }

}  // namespace harness::detail
