#pragma once
// What this system offers beyond POSIX, as probed when the build was configured (see
// harness/CMakeLists.txt). Each choice is made here once, between whole definitions, so that the
// code using them has no preprocessor branches; where a feature is missing, its stand-in does
// what the system would do without it.

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <string_view>

#if AUTO_PICK_HAVE_PIDFD_OPEN || AUTO_PICK_HAVE_FCHMODAT2
#include <sys/syscall.h>
#endif
#if AUTO_PICK_HAVE_CHILD_SUBREAPER
#include <sys/prctl.h>
#endif
#if AUTO_PICK_HAVE_STATX_MNT_ID
#include <sys/sysmacros.h>
#endif
#if AUTO_PICK_HAVE_PROC_SUPER_MAGIC
#include <linux/magic.h>
#include <sys/vfs.h>

#include <charconv>
#endif

namespace harness::detail::posix_features {

#if AUTO_PICK_HAVE_GETENTROPY
// Fills `bytes` (at most 256) from the system's entropy; false when it cannot.
inline bool fill_from_entropy(std::span<std::byte> bytes) noexcept {
  return ::getentropy(bytes.data(), bytes.size()) == 0;
}
#else
inline bool fill_from_entropy(std::span<std::byte>) noexcept { return false; }
#endif

#if AUTO_PICK_HAVE_F_SETPIPE_SZ
inline void set_pipe_size(int fd, int bytes) noexcept { ::fcntl(fd, F_SETPIPE_SZ, bytes); }
#else
inline void set_pipe_size(int, int) noexcept {}
#endif

// Returns 0 or an error number, as the posix_spawn family does. Without it the child inherits
// what other threads opened without close-on-exec.
#if AUTO_PICK_HAVE_SPAWN_ADDCLOSEFROM
inline int spawn_close_from(posix_spawn_file_actions_t* actions, int fd) noexcept {
  return ::posix_spawn_file_actions_addclosefrom_np(actions, fd);
}
#else
inline int spawn_close_from(posix_spawn_file_actions_t*, int) noexcept { return 0; }
#endif

#if AUTO_PICK_HAVE_MADV_HUGEPAGE
inline void advise_huge_pages(void* first, std::size_t length) noexcept {
  ::madvise(first, length, MADV_HUGEPAGE);
}
#else
inline void advise_huge_pages(void*, std::size_t) noexcept {}
#endif

#if AUTO_PICK_HAVE_MADV_POPULATE_WRITE
inline void populate_for_write(void* first, std::size_t length) noexcept {
  ::madvise(first, length, MADV_POPULATE_WRITE);
}
#else
inline void populate_for_write(void*, std::size_t) noexcept {}
#endif

// Moves the pages of the mapping [from, from + size) onto the mapping at `to` of `new_size`
// bytes, replacing it; false when the system cannot (the caller then copies).
#if AUTO_PICK_HAVE_MREMAP_FIXED
inline constexpr bool kCanMoveMappings = true;
inline bool move_mapping(void* from, std::size_t size, void* to, std::size_t new_size) noexcept {
  return ::mremap(from, size, new_size, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED;
}
#else
inline constexpr bool kCanMoveMappings = false;
inline bool move_mapping(void*, std::size_t, void*, std::size_t) noexcept { return false; }
#endif

// A descriptor that turns readable once process `pid` has exited, without reaping it; -1 with
// errno set where the system has none (ENOSYS where the call is missing altogether). Called
// directly: glibc's own declaration is not usable from C++ before 2.37.
#if AUTO_PICK_HAVE_PIDFD_OPEN
inline int open_process_descriptor(pid_t pid) noexcept {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}
#else
inline int open_process_descriptor(pid_t) noexcept {
  errno = ENOSYS;
  return -1;
}
#endif

// The spawn flag that starts a child in a session of its own (and so as the leader of its own
// process group, without a controlling terminal); 0 where posix_spawn has none.
#if AUTO_PICK_HAVE_SPAWN_SETSID
inline constexpr short kSpawnNewSession = POSIX_SPAWN_SETSID;
#else
inline constexpr short kSpawnNewSession = 0;
#endif

// Makes the calling process the reaper of every orphan among its descendants, so that a process
// whose parent dies stays within reach; false where the system cannot.
#if AUTO_PICK_HAVE_CHILD_SUBREAPER
inline bool become_child_subreaper() noexcept {
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0;
}
#else
inline bool become_child_subreaper() noexcept { return false; }
#endif

// The flag that makes a wait consider every child, whatever signal it reports its end with;
// 0 where the system has none (every child then reports with SIGCHLD).
#ifdef __WALL
inline constexpr int kWaitAnyChild = __WALL;
#else
inline constexpr int kWaitAnyChild = 0;
#endif

// Opens a file only to look at it, with no permission needed; where the system has no such open,
// a plain read-only open (which needs read permission).
#ifdef O_PATH
inline constexpr int kOpenPathOnly = O_PATH;
#else
inline constexpr int kOpenPathOnly = O_RDONLY;
#endif

// What one look at an open file tells: its identity and mode, and which mount it belongs to and
// whether it is that mount's root, which tells a folder bind-mounted from the same file system
// apart where its device number does not (`knows_mount` is false where the system cannot tell:
// the device number is then all there is).
struct FileLook {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  nlink_t links = 0;
  bool knows_mount = false;
  unsigned long long mount_id = 0;
  bool is_mount_root = false;
};
#if AUTO_PICK_HAVE_STATX_MNT_ID
inline bool look_at(int fd, FileLook& look) noexcept {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_MNT_ID, &info) != 0) {
    return false;
  }
  look.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  look.inode = info.stx_ino;
  look.mode = info.stx_mode;
  look.links = info.stx_nlink;
  look.knows_mount = (info.stx_mask & STATX_MNT_ID) != 0;
  look.mount_id = info.stx_mnt_id;
  look.is_mount_root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                       (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return true;
}
#else
inline bool look_at(int fd, FileLook& look) noexcept {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  look.device = info.st_dev;
  look.inode = info.st_ino;
  look.mode = info.st_mode;
  look.links = info.st_nlink;
  return true;
}
#endif

// Calls visit(type, name) for each entry but "." and ".." of the directory open as `dir`, just
// opened (read from where the descriptor stands), its type a DT_ value (DT_UNKNOWN where the file
// system does not say); `buffer` is room the reads may use. Returns 0 or an error number. Where the
// system has getdents64 the entries are read straight through `dir`; elsewhere through a stream of
// a duplicate of it.
#if AUTO_PICK_HAVE_GETDENTS64
template <class Visit>
int read_directory(int dir, std::span<char> buffer, Visit&& visit) {
  for (;;) {
    const ssize_t got = ::getdents64(dir, buffer.data(), buffer.size());
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") visit(entry->d_type, name);
    }
  }
}
#else
template <class Visit>
int read_directory(int dir, std::span<char>, Visit&& visit) {
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    const int error = errno;
    ::close(copy);
    return error;
  }
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(entry->d_type, name);
  }
  ::closedir(stream);
  return error;
}
#endif

// Changes the mode of the file open as `fd`, a path-only descriptor too, never of a name looked
// up again: through fchmodat2 where the kernel has it, else through the descriptor's own entry in
// /proc once /proc is checked to be the process file system. Returns 0 or an error number
// (ENOSYS where neither way exists).
#if AUTO_PICK_HAVE_FCHMODAT2
inline int change_mode_by_fchmodat2(int fd, mode_t mode) noexcept {
  return ::syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0 ? 0 : errno;
}
#else
inline int change_mode_by_fchmodat2(int, mode_t) noexcept { return ENOSYS; }
#endif
#if AUTO_PICK_HAVE_PROC_SUPER_MAGIC && defined(O_PATH)
inline int change_mode_through_proc(int fd, mode_t mode) noexcept {
  const int descriptors = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (descriptors < 0) return errno;
  struct statfs system {};
  int error = 0;
  if (::fstatfs(descriptors, &system) != 0) {
    error = errno;
  } else if (system.f_type != PROC_SUPER_MAGIC) {
    error = ENOSYS;
  } else {
    char name[24] = {};
    std::to_chars(name, name + sizeof name - 1, fd);
    if (::fchmodat(descriptors, name, mode, 0) != 0) error = errno;
  }
  ::close(descriptors);
  return error;
}
#else
inline int change_mode_through_proc(int, mode_t) noexcept { return ENOSYS; }
#endif
inline int change_mode_of_path_only(int fd, mode_t mode) noexcept {
  const int error = change_mode_by_fchmodat2(fd, mode);
  return error == ENOSYS || error == EINVAL ? change_mode_through_proc(fd, mode) : error;
}

}  // namespace harness::detail::posix_features
