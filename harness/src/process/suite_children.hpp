#pragma once
// Windows: the processes whose parent is the suite. A hook's job holds what it starts in the
// ordinary way; a process it starts naming another parent (PROC_THREAD_ATTRIBUTE_PARENT_PROCESS,
// with a handle to any process of its user) joins that parent's job, or none. Named with the
// suite as its parent, such a process is still found: a child of the suite created after the
// hook that the suite did not start itself. So the suite notes its own starts while they live,
// and a sweep never takes one of them for a hook's.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace harness::detail {

// A process the suite starts itself, known as its own from the moment it exists (the start and
// its note are made under the lock every sweep takes to look) until this note goes.
class OwnStart {
 public:
  OwnStart() noexcept = default;
  OwnStart(const OwnStart&) = delete;
  OwnStart& operator=(const OwnStart&) = delete;
  ~OwnStart();

  // Starts a process by `start`, which gives what CreateProcess gave, and notes it. Throws what
  // `start` throws, and then nothing is noted.
  PROCESS_INFORMATION start(const std::function<PROCESS_INFORMATION()>& start);

 private:
  DWORD id_ = 0;
};

// When a process was created, in the system's 100 ns units since 1601, read through a handle to
// it; none when the system does not say.
std::optional<std::uint64_t> creation_time(HANDLE process) noexcept;

// Ends every process that a hook started with the suite named as its parent, created no earlier
// than `since` (the hook's creation time), and, wherever they are, the processes those started,
// each checked through a handle of its own to be that very process; never one the suite started
// itself. Waits within `bound` for them to be gone, and gives the ids of those that were not.
std::vector<DWORD> end_strays(std::uint64_t since, std::chrono::milliseconds bound) noexcept;

}  // namespace harness::detail
