#pragma once
// Reaching every process a hook started, whatever group or session it moved to.
//
// The process makes itself the reaper of its descendants' orphans: a process whose parent dies
// is handed to the suite instead of to the system's init, so the hook's whole tree stays below
// the suite, either below the hook or adopted. Hooks run one at a time (under the suite-wide
// lock), so every orphan the suite holds while a hook runs, or after it, is that hook's.

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace harness::detail {

// Makes this process the reaper of its descendants' orphans, once; false where the system
// offers no such thing, and then a hook's processes are reached through its process group only.
bool adopts_orphans() noexcept;

// The live processes below `hook`, and those this process adopted, with theirs; never `hook`
// itself nor a process that has already ended. Empty where the system does not show the tree.
std::vector<pid_t> descendants(pid_t hook);

// Sends `signal` to every process of descendants(hook) that has left the hook's process group;
// the caller signals the group itself, so no process gets the signal twice.
void signal_descendants(pid_t hook, int signal) noexcept;

// Kills every process the hook left, once the hook itself has been killed or has exited: the
// adopted orphans, then theirs as they are handed over, until none is left or `bound` has passed.
// Reaps what it kills. True when the hook's whole tree is known to be gone; false where the
// system does not adopt orphans, or something outlived the bound.
bool end_descendants(pid_t hook, std::chrono::milliseconds bound) noexcept;

}  // namespace harness::detail
