#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "capture_buffer.hpp"
#include "descendants.hpp"
#include "exit_notice.hpp"
#include "os_error.hpp"
#include "posix_features.hpp"
#include "process.hpp"
#include "runner/runner.hpp"
#include "unique_fd.hpp"

namespace harness::detail {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec; neither takes the number of a standard stream, so the dup2 onto
// 0, 1 or 2 in the child always yields a descriptor that survives exec.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw OsError("cannot create pipe: " + describe_os_error(errno));
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd* end : {&pipe.read, &pipe.write}) {
    if (end->get() > STDERR_FILENO) continue;
    const int lifted = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (lifted < 0) throw OsError("cannot create pipe: " + describe_os_error(errno));
    *end = UniqueFd(lifted);
  }
  return pipe;
}

// What one read asks for at least; a pipe never holds more than a few of these.
constexpr std::size_t kReadSize = std::size_t{64} << 10;

// A hook that floods its output is then met with one wake-up per mebibyte instead of one per
// 64 KiB, the default. Where the system refuses (a lower limit for the user), the default stays.
constexpr int kOutputPipeSize = 1 << 20;

void widen(const Pipe& pipe) noexcept {
  posix_features::set_pipe_size(pipe.read.get(), kOutputPipeSize);
}

void set_nonblocking(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A write to a pipe whose reader is gone raises SIGPIPE in the writing thread. Blocked in the
// thread that feeds the hook and swallowed on the way out, it can never end the suite, whatever
// the process's disposition.
class PipeSignalBlock {
 public:
  PipeSignalBlock() noexcept {
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;
  ~PipeSignalBlock() {
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_signal_, nullptr, &no_wait) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t pipe_signal_;
  sigset_t previous_;
};

// The hook's input, written as far as the pipe takes it each time it has room.
class InputFeed {
 public:
  InputFeed(UniqueFd input, const std::optional<std::string>& bytes) noexcept
      : input_(std::move(input)), bytes_(bytes ? *bytes : std::string_view()) {
    if (!bytes) input_.reset();
  }
  int fd() const noexcept { return input_.get(); }
  void write_some() noexcept {
    while (offset_ < bytes_.size()) {
      const ssize_t written =
          ::write(input_.get(), bytes_.data() + offset_, bytes_.size() - offset_);
      if (written > 0) {
        offset_ += static_cast<std::size_t>(written);
      } else if (written < 0 && errno == EINTR) {
        continue;
      } else if (written < 0 && errno == EAGAIN) {
        return;
      } else {
        break;  // the hook stopped reading: its input is simply lost
      }
    }
    input_.reset();
  }

 private:
  UniqueFd input_;
  std::string_view bytes_;
  std::size_t offset_ = 0;
};

// One output of the hook, read into its buffer as it comes.
class OutputDrain {
 public:
  OutputDrain(UniqueFd output, CaptureBuffer& bytes) noexcept
      : output_(std::move(output)), bytes_(bytes) {}
  int fd() const noexcept { return output_.get(); }

  // Reads what the pipe holds, a bounded number of times so that a stream that never pauses
  // cannot starve the others; closes the stream at its end or at a read error. A stream already
  // closed is never read again.
  void read_available() noexcept {
    if (output_.get() < 0) return;
    for (int reads = 0; reads < kReadsPerTurn; ++reads) {
      // Once the bytes cannot be kept, the stream is still read to its end and dropped, so that
      // the hook is not stalled on a full pipe and its exit status stays its own.
      std::span<char> room(spill_);
      if (!bytes_.failure()) {
        try {
          // Read straight into the kept bytes: a large output is never copied on its way in.
          room = bytes_.room(kReadSize);
        } catch (const std::bad_alloc&) {
          bytes_.fail(std::make_error_code(std::errc::not_enough_memory));
        }
      }
      const ssize_t got = ::read(output_.get(), room.data(), room.size());
      if (got > 0) {
        if (!bytes_.failure()) bytes_.commit(static_cast<std::size_t>(got));
        // A short read emptied the pipe: back to poll rather than a read that finds nothing.
        if (static_cast<std::size_t>(got) < room.size()) return;
      } else if (got == 0) {
        output_.reset();
        return;
      } else if (errno == EAGAIN) {
        return;
      } else if (errno != EINTR) {
        bytes_.fail(std::error_code(errno, std::system_category()));
        output_.reset();
        return;
      }
    }
  }

 private:
  // A full pipe's worth even when reading into the spill.
  static constexpr int kReadsPerTurn = kOutputPipeSize / (16 << 10);
  UniqueFd output_;
  CaptureBuffer& bytes_;
  char spill_[16 << 10];
};

// How long a hook the suite ends gets to go by itself before it is killed.
constexpr std::chrono::milliseconds kEndGrace{500};
// How long the suite keeps killing what a hook left before it gives up and says so.
constexpr std::chrono::milliseconds kSweepBound{2000};

// Asks the hook and everything it started to go: its process group and, wherever they moved,
// its descendants.
void ask_to_end(pid_t hook) noexcept {
  ::kill(-hook, SIGTERM);
  signal_descendants(hook, SIGTERM);
}

// Kills the hook's group and everything below the hook, now.
void kill_all(pid_t hook) noexcept {
  ::kill(-hook, SIGKILL);
  signal_descendants(hook, SIGKILL);
}

// Ends the hook and all it started: SIGTERM, up to `grace` for the hook itself to go, then
// SIGKILL to whatever is left. The hook, its group's leader, must not be reaped before this
// returns: until then its number cannot name another group.
void end_group(pid_t group, std::chrono::milliseconds grace) noexcept {
  ask_to_end(group);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) != 0) break;
    if (info.si_pid != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill_all(group);
  (void)end_descendants(group, kSweepBound);
}

// A started hook, leader of a session and process group of its own, so that what it signals to
// its group stays with it, it has no terminal to be stopped by, and everything it started can be
// ended together. On release, whatever the hook left running is killed, wherever it went, and the
// hook is reaped. While the child lives it is registered with the runner, which ends it if the
// process ends first.
class Child {
 public:
  Child() noexcept = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    // Killed before it is reaped: the hook's number still names only its own group.
    exit_cleanup_.release([this] {
      if (!ended_) (void)end_left();
    });
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Starts the hook by `start`, which returns its process id, and registers its ending.
  template <typename Start>
  void start(Start&& start) {
    (void)adopts_orphans();  // before the first hook can leave an orphan
    exit_cleanup_ = runner::ExitCleanup::acquire([&] {
      pid_ = start();
      return [group = pid_] { end_group(group, kEndGrace); };
    });
  }

  pid_t pid() const noexcept { return pid_; }

  // How the hook ended, once it has: read without reaping it (the release does), so that its
  // number keeps naming its group while the group may still have to be ended.
  ExitStatus exit_status() const {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) {
        throw OsError("cannot wait for process " + std::to_string(pid_) + ": " +
                      describe_os_error(errno));
      }
    }
    ExitStatus exit;
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
      exit.signal = info.si_status;
    } else {
      exit.code = static_cast<std::uint32_t>(info.si_status) & 0xFFu;
    }
    return exit;
  }

  // Kills what is left of the hook's group and every process it started, wherever it went.
  // True when all of them are known to be gone; false where only the group could be reached,
  // and when something outlived the sweep, which is then named on standard error.
  bool end_left() noexcept {
    ended_ = true;
    ::kill(-pid_, SIGKILL);
    if (end_descendants(pid_, kSweepBound)) return true;
    if (adopts_orphans()) {
      try {
        std::string pids;
        for (const pid_t left : descendants(pid_)) pids += " " + std::to_string(left);
        if (!pids.empty()) {
          runner::write_to_stderr(
              "warning: processes started by quiln plugin-session-start "
              "could not be ended:" +
              pids + "\n");
        }
      } catch (...) {
        // Out of memory: nothing more can be said.
      }
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  runner::ExitCleanup exit_cleanup_;
};

class SpawnActions {
 public:
  SpawnActions() { check(::posix_spawn_file_actions_init(&actions_)); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }

  // The child keeps its three standard streams and nothing else, whatever descriptors other
  // threads of the suite opened without close-on-exec.
  void connect(int input, int output, int error) {
    check(::posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO));
    check(::posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO));
    check(::posix_spawn_file_actions_adddup2(&actions_, error, STDERR_FILENO));
    check(posix_features::spawn_close_from(&actions_, STDERR_FILENO + 1));
  }
  const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

 private:
  static void check(int error) {
    if (error != 0) throw OsError("cannot prepare process start: " + describe_os_error(error));
  }
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  // The hook starts with no blocked signals and default dispositions, not with what the suite's
  // threads have ignored or blocked (SIGPIPE above all).
  SpawnAttributes() {
    check(::posix_spawnattr_init(&attributes_));
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    check(::posix_spawnattr_setsigmask(&attributes_, &none));
    check(::posix_spawnattr_setsigdefault(&attributes_, &all));
    // A session of its own where the system offers one: no controlling terminal, so a hook that
    // opens the terminal fails at once instead of being stopped in the background; as the
    // session's leader it also leads a process group of its own. Elsewhere that group alone.
    // Either way a hook's `kill 0` reaches only what the hook started.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (posix_features::kSpawnNewSession != 0) {
      flags = static_cast<short>(flags | posix_features::kSpawnNewSession);
    } else {
      check(::posix_spawnattr_setpgroup(&attributes_, 0));
      flags = static_cast<short>(flags | POSIX_SPAWN_SETPGROUP);
    }
    check(::posix_spawnattr_setflags(&attributes_, flags));
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const noexcept { return &attributes_; }

 private:
  static void check(int error) {
    if (error != 0) throw OsError("cannot prepare process start: " + describe_os_error(error));
  }
  posix_spawnattr_t attributes_;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  list.reserve(texts.size() + 1);
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

pid_t spawn(const ProcessSpec& spec, const SpawnActions& actions,
            const SpawnAttributes& attributes) {
  std::vector<std::string> argv_texts;
  argv_texts.push_back(spec.program);
  argv_texts.insert(argv_texts.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<std::string> env_texts = spec.environment;
  const std::vector<char*> argv = pointers(argv_texts);
  const std::vector<char*> envp = pointers(env_texts);

  pid_t pid = -1;
  int error = ENOENT;  // an empty program name names nothing, wherever it would be looked up
  if (!spec.program.empty()) {
    const auto start = spec.search_path ? ::posix_spawnp : ::posix_spawn;
    error = start(&pid, spec.program.c_str(), actions.get(), attributes.get(), argv.data(),
                  envp.data());
  }
  if (error != 0) throw OsError::at_path("cannot start", spec.program, error);
  return pid;
}

// Whole milliseconds until `deadline`, rounded up so that a poll never wakes early and spins.
int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline,
                 std::chrono::steady_clock::time_point now) noexcept {
  if (!deadline) return -1;
  if (*deadline <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  return static_cast<int>(std::min<decltype(left)>(left, 1 << 30));
}

std::optional<std::chrono::steady_clock::time_point> earliest(
    std::optional<std::chrono::steady_clock::time_point> a,
    std::optional<std::chrono::steady_clock::time_point> b) noexcept {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
  using Clock = std::chrono::steady_clock;
  Pipe input = make_pipe();
  Pipe output = make_pipe();
  Pipe error = make_pipe();
  widen(output);
  widen(error);
  SpawnActions actions;
  actions.connect(input.read.get(), output.write.get(), error.write.get());
  const SpawnAttributes attributes;

  CaptureBuffer stdout_bytes;
  CaptureBuffer stderr_bytes;
  // Declared after the buffers, and the notice after the child: on every way out the hook's
  // group is killed (by the guard below) before the notice's thread is joined, and the hook is
  // reaped last.
  Child child;
  child.start([&] { return spawn(spec, actions, attributes); });
  const Clock::time_point started = Clock::now();
  input.read.reset();
  output.write.reset();
  error.write.reset();
  set_nonblocking(input.write.get());
  set_nonblocking(output.read.get());
  set_nonblocking(error.read.get());

  std::optional<ExitNotice> exit_notice;
  bool exited = false;
  struct EndUnlessExited {
    const Child& child;
    const bool& exited;
    ~EndUnlessExited() {
      if (!exited) kill_all(child.pid());
    }
  } end_unless_exited{child, exited};
  exit_notice.emplace(child.pid());

  // The calling thread feeds the input and drains both outputs itself, woken by whichever of
  // them is ready, by the hook's exit or by a deadline: no thread of the suite competes with the
  // hook for the processor.
  const PipeSignalBlock no_pipe_signal;
  InputFeed feed(std::move(input.write), spec.stdin_bytes);
  OutputDrain out(std::move(output.read), stdout_bytes);
  OutputDrain err(std::move(error.read), stderr_bytes);

  std::optional<Clock::time_point> time_limit;
  if (spec.time_limit) time_limit = started + *spec.time_limit;
  bool timed_out = false;
  std::optional<Clock::time_point> kill_at;       // ended at the limit: SIGKILL for what is left
  std::optional<Clock::time_point> output_until;  // the hook has exited: the output's grace
  ExitStatus status;

  for (;;) {
    pollfd fds[4];
    nfds_t count = 0;
    const auto add = [&](int fd, short events) {
      if (fd >= 0) fds[count++] = {fd, events, 0};
    };
    add(feed.fd(), POLLOUT);
    add(out.fd(), POLLIN);
    add(err.fd(), POLLIN);
    if (!exited) add(exit_notice->fd(), POLLIN);
    if (count == 0) break;

    const Clock::time_point now = Clock::now();
    const auto pending_limit = exited || timed_out ? std::nullopt : time_limit;
    const int timeout = poll_timeout(earliest(earliest(pending_limit, kill_at), output_until), now);
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) {
      throw OsError("cannot wait for process " + std::to_string(child.pid()) + ": " +
                    describe_os_error(errno));
    }

    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == feed.fd()) {
        feed.write_some();
      } else if (fds[i].fd == out.fd()) {
        out.read_available();
      } else if (fds[i].fd == err.fd()) {
        err.read_available();
      } else if (fds[i].fd == exit_notice->fd()) {
        status = child.exit_status();
        exited = true;
        // Whatever the hook left after being ended at the limit goes now.
        if (kill_at) kill_all(child.pid());
        kill_at.reset();
        output_until = Clock::now() + spec.output_grace;
      }
    }

    const Clock::time_point after = Clock::now();
    if (!exited && time_limit && !timed_out && after >= *time_limit) {
      // The hook and all it started get SIGTERM and a short while to go by themselves, while
      // their output is still read; then SIGKILL.
      timed_out = true;
      ask_to_end(child.pid());
      kill_at = after + kEndGrace;
    }
    if (kill_at && after >= *kill_at) {
      kill_all(child.pid());
      kill_at.reset();
    }
    if (output_until && after >= *output_until) {
      // Past the grace: what is already in the pipes is kept, whoever still holds them.
      out.read_available();
      err.read_available();
      break;
    }
  }
  const auto output_after_exit = output_until
                                     ? std::chrono::floor<std::chrono::milliseconds>(
                                           Clock::now() - (*output_until - spec.output_grace))
                                     : std::chrono::milliseconds(0);
  // The run is over: nothing the hook started outlives it, whatever group or session it is in.
  const bool ended_whole = child.end_left();
  return {status,
          stdout_bytes.take(),
          stderr_bytes.take(),
          stdout_bytes.failure(),
          stderr_bytes.failure(),
          timed_out,
          ended_whole,
          output_after_exit};
}

}  // namespace harness::detail
