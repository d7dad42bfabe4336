#pragma once
// Looking at a child of this process without reaping it: its number keeps naming it, and its
// process group, until it is reaped on purpose, so what it started can still be ended by that
// number. POSIX only.

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

#include "system/posix_features.hpp"

namespace harness::detail {

struct ChildLook {
  int error = 0;     // the wait's errno when it failed (ECHILD: no such child), else 0
  siginfo_t exit{};  // how the child ended, once it has; si_pid is 0 while it runs
  bool exited() const noexcept { return error == 0 && exit.si_pid != 0; }
};

inline ChildLook look_unreaped(idtype_t which, id_t id, int flags) noexcept {
  ChildLook look;
  while (::waitid(which, id, &look.exit, WEXITED | WNOHANG | WNOWAIT | flags) != 0) {
    if (errno != EINTR) {
      look.error = errno;
      break;
    }
  }
  return look;
}

// The child numbered `pid`.
inline ChildLook look_at_child(pid_t pid) noexcept {
  return look_unreaped(P_PID, static_cast<id_t>(pid), 0);
}

// The first child that has ended, of any kind (a cloned one too); error ECHILD when this
// process has no child at all, live or ended.
inline ChildLook look_at_any_child() noexcept {
  return look_unreaped(P_ALL, 0, posix_features::kWaitAnyChild);
}

}  // namespace harness::detail
