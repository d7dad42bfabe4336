#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "directory.hpp"

namespace harness::detail {
namespace {

class DirStream {
 public:
  // Takes ownership of `fd` even when fdopendir fails.
  explicit DirStream(int fd) noexcept : dir_(::fdopendir(fd)) {
    if (dir_ == nullptr) ::close(fd);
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
int open_subdir(int parent, const char* name, const struct stat& info) noexcept {
  if ((info.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmodat(parent, name, (info.st_mode & 07777) | S_IRWXU, 0);
  }
  return ::openat(parent, name, kOpenDir);
}

void remove_contents(int dir_fd) noexcept;

void remove_entry(int parent, const char* name) noexcept {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlinkat(parent, name, 0);
    return;
  }
  const int fd = open_subdir(parent, name, info);
  if (fd >= 0) remove_contents(fd);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

void remove_contents(int dir_fd) noexcept {
  try {
    DirStream dir(dir_fd);
    if (dir.get() == nullptr) return;
    // Names first: removing entries while reading the stream may skip some.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int fd = ::dirfd(dir.get());
    for (const std::string& name : names) remove_entry(fd, name.c_str());
  } catch (...) {
    // Out of memory: leave the rest behind, as any other failed deletion.
  }
}

}  // namespace

int make_private_dir(const std::filesystem::path& path) noexcept {
  return ::mkdir(path.c_str(), S_IRWXU) == 0 ? 0 : errno;
}

bool is_already_exists(int code) noexcept { return code == EEXIST; }

void remove_tree(const std::filesystem::path& path) noexcept {
  if (path.empty()) return;
  std::string parent;
  std::string name;
  try {
    parent = path.parent_path().empty() ? "." : path.parent_path().string();
    name = path.filename().string();
  } catch (...) {
    return;
  }
  const int parent_fd = ::open(parent.c_str(), kOpenDir & ~O_NOFOLLOW);
  if (parent_fd < 0) return;
  remove_entry(parent_fd, name.c_str());
  ::close(parent_fd);
}

std::filesystem::path long_path(const std::filesystem::path& path) { return path; }

}  // namespace harness::detail
