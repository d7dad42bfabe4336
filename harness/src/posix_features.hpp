#pragma once
// What this system offers beyond POSIX, as probed when the build was configured (see
// harness/CMakeLists.txt). Each choice is made here once, between whole definitions, so that the
// code using them has no preprocessor branches; where a feature is missing, its stand-in does
// what the system would do without it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#if AUTO_PICK_HAVE_PIDFD_OPEN
#include <sys/syscall.h>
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

}  // namespace harness::detail::posix_features
