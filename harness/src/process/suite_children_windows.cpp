#include <windows.h>
// After windows.h, which they need.
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "process/child_process.hpp"
#include "process/suite_children.hpp"
#include "system/unique_handle.hpp"

namespace harness::detail {
namespace {

// The ids of the processes the suite started itself that are still noted, under the lock that a
// start and its note, and a sweep's look at the suite's children, each hold.
struct OwnStarts {
  std::mutex lock;
  std::vector<DWORD> ids;
};

OwnStarts& own_starts() noexcept {
  static OwnStarts starts;
  return starts;
}

// PROCESS_BASIC_INFORMATION as the system fills it; the SDKs' headers name its fields apart.
struct BasicInformation {
  NTSTATUS exit_status;
  void* environment_block;
  ULONG_PTR affinity;
  LONG base_priority;
  ULONG_PTR id;
  ULONG_PTR parent;  // the id of the process it was started with as its parent
};

// The parent a process was started with, read through a handle to that very process.
std::optional<DWORD> parent_of(HANDLE process) noexcept {
  BasicInformation information{};
  ULONG size = 0;
  if (::NtQueryInformationProcess(process, ProcessBasicInformation, &information,
                                  sizeof information, &size) < 0) {
    return std::nullopt;
  }
  return static_cast<DWORD>(information.parent);
}

// A process a hook started outside its job, held open from when it is found: while it is, its id
// names no other process, so neither it nor the id its children name as their parent can be
// taken for another's.
struct Stray {
  UniqueHandle process;
  DWORD id = 0;
  std::uint64_t created = 0;
};

const Stray* find(const std::vector<Stray>& strays, DWORD id) noexcept {
  const auto found = std::find_if(strays.begin(), strays.end(),
                                  [id](const Stray& stray) { return stray.id == id; });
  return found == strays.end() ? nullptr : &*found;
}

// Opens a process to end it, or, where that is refused, to name it as one that could not be.
UniqueHandle open_to_end(DWORD id) noexcept {
  UniqueHandle process(::OpenProcess(
      PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id));
  if (process.get() == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
    process =
        UniqueHandle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id));
  }
  return process;
}

// Adds to `strays` every process now running that is a stray and not yet among them: its parent
// is the suite and it was created no earlier than `since`, or its parent is a stray and it was
// created no earlier than that one; it is not one the suite started. The list the system gives
// names processes by id only, so each is checked again through its own handle. False when the
// system gives no list.
bool look(DWORD suite, std::uint64_t since, std::vector<Stray>& strays) {
  const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == nullptr) return false;
  // Every process of the suite's own in the list is noted by the time the lock is held.
  OwnStarts& own = own_starts();
  const std::lock_guard hold(own.lock);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    const DWORD id = entry.th32ProcessID;
    const DWORD parent = entry.th32ParentProcessID;
    if (find(strays, id) != nullptr ||
        std::find(own.ids.begin(), own.ids.end(), id) != own.ids.end()) {
      continue;
    }
    std::uint64_t created_after = since;
    if (parent != suite) {
      const Stray* above = find(strays, parent);
      if (above == nullptr) continue;
      created_after = above->created;
    }
    UniqueHandle process = open_to_end(id);
    if (process.get() == nullptr) continue;  // gone, or no process of the user's
    const std::optional<std::uint64_t> created = creation_time(process.get());
    // An earlier holder of the parent's id may have been its parent instead.
    if (parent_of(process.get()) != parent || !created || *created < created_after) continue;
    strays.push_back({std::move(process), id, *created});
  }
  return true;
}

bool gone(const Stray& stray, DWORD wait) noexcept {
  return ::WaitForSingleObject(stray.process.get(), wait) == WAIT_OBJECT_0;
}

}  // namespace

OwnStart::~OwnStart() {
  if (id_ == 0) return;
  OwnStarts& own = own_starts();
  const std::lock_guard hold(own.lock);
  const auto noted = std::find(own.ids.begin(), own.ids.end(), id_);
  if (noted != own.ids.end()) own.ids.erase(noted);
}

PROCESS_INFORMATION OwnStart::start(const std::function<PROCESS_INFORMATION()>& start) {
  OwnStarts& own = own_starts();
  const std::lock_guard hold(own.lock);
  // Room first: once the process exists, noting it cannot fail.
  own.ids.reserve(own.ids.size() + 1);
  PROCESS_INFORMATION started = start();
  own.ids.push_back(started.dwProcessId);
  id_ = started.dwProcessId;
  return started;
}

std::optional<std::uint64_t> creation_time(HANDLE process) noexcept {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

std::vector<DWORD> end_strays(std::uint64_t since, std::chrono::milliseconds bound) noexcept {
  std::vector<DWORD> survivors;
  try {
    const DWORD suite = ::GetCurrentProcessId();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<Stray> strays;
    // Round by round: a stray ended while it started another leaves that one in the next look,
    // and a round that finds none new, once every one found has gone, is the last.
    for (;;) {
      const std::size_t known = strays.size();
      if (!look(suite, since, strays)) break;
      for (std::size_t i = known; i < strays.size(); ++i) {
        ::TerminateProcess(strays[i].process.get(), 1);
      }
      if (strays.size() == known) break;
      for (const Stray& stray : strays)
        (void)gone(stray, static_cast<DWORD>(wait_milliseconds(
                              deadline, std::chrono::steady_clock::now(), INFINITE - 1)));
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
    for (const Stray& stray : strays) {
      if (!gone(stray, 0)) survivors.push_back(stray.id);
    }
  } catch (...) {
    // Out of memory: what was found has been ended as far as it could be.
  }
  return survivors;
}

}  // namespace harness::detail
