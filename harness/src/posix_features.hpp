#pragma once
// What this system offers beyond POSIX, as probed when the build was configured (see
// harness/CMakeLists.txt). Each choice is made here once, between whole definitions, so that the
// code using them has no preprocessor branches; where a feature is missing, its stand-in does
// what the system would do without it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#if AUTO_PICK_HAVE_PIDFD_OPEN
#include <sys/syscall.h>
#endif
#if AUTO_PICK_HAVE_CHILD_SUBREAPER
#include <sys/prctl.h>
#endif
#if AUTO_PICK_HAVE_STATX_MNT_ID
#include <sys/stat.h>
#endif

namespace harness::detail::posix_features {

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

// Which mount an open file belongs to, and whether it is that mount's root: what tells a folder
// bind-mounted from the same file system apart, which its device number does not. False where
// the system cannot tell (the device number is then all there is).
struct MountPlace {
  unsigned long long id = 0;
  bool is_root = false;
};
#if AUTO_PICK_HAVE_STATX_MNT_ID
inline bool mount_place(int fd, MountPlace& place) noexcept {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0) return false;
  if ((info.stx_mask & STATX_MNT_ID) == 0) return false;
  place.id = info.stx_mnt_id;
  place.is_root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                  (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return true;
}
#else
inline bool mount_place(int, MountPlace&) noexcept { return false; }
#endif

}  // namespace harness::detail::posix_features
