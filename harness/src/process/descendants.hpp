#pragma once
// Reaching every process a hook started, whatever group or session it moved to, and nothing else.
//
// The process makes itself the reaper of its descendants' orphans: a process whose parent dies
// is handed to the suite instead of to the system's init, so the hook's whole tree stays below
// the suite, either below the hook or adopted. Hooks run one at a time (under the suite-wide
// lock), so every orphan the suite adopts while a hook runs, or after it, is that hook's. The
// children the process already had before its first hook (a shell's job it inherited across
// exec) are not a hook's: they, and what lies below them, are never signalled nor reaped.

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace harness::detail {

// Makes this process the reaper of its descendants' orphans and notes the children it has at
// that moment, once, before the first hook starts; false where the system offers no such thing,
// and then a hook's processes are reached through its process group only.
bool adopts_orphans() noexcept;

// Sends `signal` to every live process below `hook`, and to every process this process adopted
// with theirs, that has left the hook's process group; the caller signals the group itself, so
// no process gets the signal twice. Nothing where the system does not show who is whose child.
void signal_descendants(pid_t hook, int signal) noexcept;

// What is left of a hook's processes after end_descendants.
struct LeftOver {
  enum class State {
    gone,         // every process the hook started is known to be gone
    outlived,     // `survivors` outlived the bound
    unseen,       // whether any is left cannot be told: the system does not show who is whose
                  // child (no /proc), and this process has children that are not known to be
                  // a stranger's
    not_adopted,  // the system does not adopt orphans: only the hook's group could be reached
  };
  State state = State::gone;
  std::vector<pid_t> survivors;
};

// Kills every process the hook left, once the hook itself has been killed or has exited: the
// adopted orphans, then theirs as they are handed over, until none is left or `bound` has
// passed. Reaps what it kills. `hook` is the hook's number while it is unreaped, or 0 once it has
// been reaped: then, where this process has no other child, nothing is left, found at the cost
// of one system call and without looking at /proc.
LeftOver end_descendants(pid_t hook, std::chrono::milliseconds bound) noexcept;

}  // namespace harness::detail
