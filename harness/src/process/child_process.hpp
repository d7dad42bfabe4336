#pragma once
// One system's half of running a hook: the started child with its three pipes, one wait on all
// of them and on the child's exit, and the means to end the child with everything it started.
// The run itself, the same on every system, is run_process (process.cpp); nothing here decides
// when anything happens.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "harness/process_output.hpp"
#include "process/process_terms.hpp"
#include "runner/runner.hpp"

namespace harness::detail {

// What one transfer on a pipe came to.
struct Transfer {
  enum class State {
    moved,    // `bytes` moved; there may be more to move at once
    blocked,  // nothing more can move until the pipe is ready
    ended,    // the stream is over (its other end is closed) and is now closed here
    failed,   // `error`; the stream is now closed here
  };
  State state = State::moved;
  std::size_t bytes = 0;
  std::error_code error;

  static Transfer moved(std::size_t bytes) noexcept { return {State::moved, bytes, {}}; }
  static Transfer blocked() noexcept { return {State::blocked, 0, {}}; }
  static Transfer ended() noexcept { return {State::ended, 0, {}}; }
  static Transfer failed(std::error_code error) noexcept { return {State::failed, 0, error}; }
};

enum class OutputStream { out, err };

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the program with its three standard streams piped to this process, in a group (or
  // job) of its own, and registers its ending with the runner, which ends it if the process
  // ends first. Throws OsError when it cannot be started.
  explicit ChildProcess(const ProcessSpec& spec);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills whatever is left of the child and all it started unless end_left() already has, and
  // waits for the child itself.
  ~ChildProcess();

  // Writes to the child's input from the start of `bytes`, as much as the pipe takes now. Until
  // a call reports bytes moved, each call must pass the same bytes, which stay in place.
  Transfer write_input(std::span<const char> bytes) noexcept;
  // The child reads end of input once what it was given is read.
  void close_input() noexcept;
  bool input_open() const noexcept;

  // Reads what the stream holds into `room`, without waiting.
  Transfer read(OutputStream stream, std::span<char> room) noexcept;
  // How many bytes the stream holds now; reading that many never waits. No read is pending
  // afterwards, so the stream can be read to exactly this point and left.
  std::size_t held(OutputStream stream) noexcept;
  bool open(OutputStream stream) const noexcept;

  // Returns once a pipe may be ready, the child may have exited, or `deadline` has passed.
  // Throws OsError when the system cannot wait.
  void wait(std::optional<Clock::time_point> deadline);
  // How the child ended, once it has. It stays unreaped until this object goes, so that its
  // number cannot name another process while what it started may still have to be ended.
  std::optional<ExitStatus> exit_status();

  // The gentle first step of ending the child: asks it and everything it started to go by
  // themselves. False where the system has no such request, and the child must be killed.
  bool ask_to_end() noexcept;
  // Ends the child and everything it started, now.
  void kill() noexcept;
  // At the end of the run: kills what the child left running, wherever it went. True when all
  // of it is known to be gone; what could not be ended is named on standard error.
  bool end_left() noexcept;

 private:
  struct Parts;  // the system's own
  std::unique_ptr<Parts> parts_;
};

// Says on standard error which processes a hook started could not be ended, by their ids
// (process numbers, or Windows process ids); nothing when there are none.
template <typename Ids>
void warn_of_survivors(const Ids& ids) noexcept {
  if (ids.empty()) return;
  try {
    std::string text =
        "warning: processes started by quiln plugin-session-start could not be ended:";
    for (const auto id : ids) text += " " + std::to_string(id);
    runner::write_to_stderr(text + "\n");
  } catch (...) {
    // Out of memory: nothing more can be said.
  }
}

// Whole milliseconds from `now` until `deadline`, 0 once it has passed, rounded up so that a
// wait never ends early and spins; at most `most`.
inline long long wait_milliseconds(ChildProcess::Clock::time_point deadline,
                                   ChildProcess::Clock::time_point now, long long most) noexcept {
  if (deadline <= now) return 0;
  return std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count(),
                             most);
}

}  // namespace harness::detail
