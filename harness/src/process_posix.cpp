#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "capture_buffer.hpp"
#include "os_error.hpp"
#include "process.hpp"
#include "stream_workers.hpp"

namespace harness::detail {
namespace {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec; neither takes the number of a standard stream, so the dup2 onto
// 0, 1 or 2 in the child always yields a descriptor that survives exec.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw OsError("cannot create pipe: " + describe_os_error(errno));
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
#ifdef F_SETPIPE_SZ
  ::fcntl(pipe.read.get(), F_SETPIPE_SZ, kOutputPipeSize);
#else
  (void)pipe;
#endif
}

void set_nonblocking(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Waits until `fd` is ready for `events`; false once the cancel descriptor turned readable.
bool wait_ready(int fd, short events, int cancel_fd) noexcept {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void feed(UniqueFd input, const std::string& bytes, int cancel_fd) noexcept {
  // A write to a pipe whose reader is gone raises SIGPIPE in the writing thread. Blocked here
  // and swallowed below, it can never end the suite, whatever the process's disposition.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);

  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t written = ::write(input.get(), bytes.data() + offset, bytes.size() - offset);
    if (written > 0) {
      offset += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      if (!wait_ready(input.get(), POLLOUT, cancel_fd)) break;
    } else {
      break;  // the hook stopped reading: its input is simply lost
    }
  }
  input.reset();

  const timespec no_wait{0, 0};
  while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void drain(UniqueFd output, CaptureBuffer& bytes, int cancel_fd) noexcept {
  try {
    bool cancelled = false;
    for (;;) {
      // Read straight into the kept bytes: a large output is never copied on its way in.
      const std::span<char> room = bytes.room(kReadSize);
      const ssize_t got = ::read(output.get(), room.data(), room.size());
      if (got > 0) {
        bytes.commit(static_cast<std::size_t>(got));
      } else if (got == 0) {
        return;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN) {
        // After a cancel the loop runs once more, to take what is already in the pipe.
        if (cancelled) return;
        cancelled = !wait_ready(output.get(), POLLIN, cancel_fd);
      } else {
        bytes.clear();
        return;
      }
    }
  } catch (...) {
    bytes.clear();
  }
}

// Readable once cancelled: the threads of a run poll it beside their stream.
class CancelPipe {
 public:
  int fd() const noexcept { return pipe_.read.get(); }
  void signal() noexcept {
    if (pipe_.write.get() < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(pipe_.write.get(), &byte, 1);
    pipe_.write.reset();
  }

 private:
  Pipe pipe_ = make_pipe();
};

// Ends the process group `group` (the hook and all it started): SIGTERM, up to `grace` for the
// hook itself to go, then SIGKILL to whatever is left. The hook, the group's leader, must not be
// reaped before this returns: until then its number cannot name another group.
void end_group(pid_t group, std::chrono::milliseconds grace) noexcept {
  if (::kill(-group, SIGTERM) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) != 0) break;
      if (info.si_pid != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ::kill(-group, SIGKILL);
}

// How long a hook the suite ends gets to go by itself before it is killed.
constexpr std::chrono::milliseconds kEndGrace{500};

// Ends a process group at a deadline unless stopped first, from a thread of its own, so that the
// waiting thread can block in the kernel until the child exits.
class GroupDeadline {
 public:
  GroupDeadline(pid_t group, std::chrono::steady_clock::time_point deadline)
      : group_(group), deadline_(deadline), thread_([this] { watch(); }) {}
  GroupDeadline(const GroupDeadline&) = delete;
  GroupDeadline& operator=(const GroupDeadline&) = delete;
  ~GroupDeadline() { stop(); }

  // Returns whether the deadline ended the group.
  bool stop() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  void watch() noexcept {
    std::unique_lock lock(mutex_);
    if (changed_.wait_until(lock, deadline_, [this] { return stopped_; })) return;
    fired_ = true;
    end_group(group_, kEndGrace);
  }

  const pid_t group_;
  const std::chrono::steady_clock::time_point deadline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;  // guarded by mutex_
  bool fired_ = false;    // written by the thread, read after joining it
  std::thread thread_;
};

// A started hook, leader of a process group of its own, so that what it signals to its group
// stays with it and everything it started can be ended together. On release, whatever the hook
// left running in its group is killed and the hook is reaped. While the child lives its group is
// registered with the runner, which ends it if the process ends first.
class Child {
 public:
  Child() noexcept = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    // Killed before it is reaped: the hook's number still names only its own group.
    exit_cleanup_.release([this] { ::kill(-pid_, SIGKILL); });
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Starts the hook by `start`, which returns its process id, and registers its group.
  template <typename Start>
  void start(Start&& start) {
    exit_cleanup_ = runner::ExitCleanup::acquire([&] {
      pid_ = start();
      return [group = pid_] { end_group(group, kEndGrace); };
    });
  }

  // Waits for the hook's end without reaping it (the release does): the unreaped hook keeps its
  // group's number from being reused while a deadline may still end that group. With a time
  // limit the group is ended at the deadline; `timed_out` tells whether it was.
  ExitStatus wait(std::optional<std::chrono::milliseconds> time_limit, bool& timed_out) {
    std::optional<GroupDeadline> deadline;
    if (time_limit) deadline.emplace(pid_, std::chrono::steady_clock::now() + *time_limit);
    siginfo_t info{};
    for (;;) {
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
      if (errno != EINTR) {
        throw OsError("cannot wait for process " + std::to_string(pid_) + ": " +
                      describe_os_error(errno));
      }
    }
    timed_out = deadline && deadline->stop();
    ExitStatus exit;
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
      exit.signal = info.si_status;
    } else {
      exit.code = static_cast<std::uint32_t>(info.si_status) & 0xFFu;
    }
    return exit;
  }

  // Ends the hook and everything it started, now (see end_group).
  void end_all(std::chrono::milliseconds grace) noexcept {
    if (pid_ > 0) end_group(pid_, grace);
  }

 private:
  pid_t pid_ = -1;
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
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    check(::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
#endif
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
    // A group of its own: a hook's `kill 0` reaches only what the hook started.
    check(::posix_spawnattr_setpgroup(&attributes_, 0));
    check(::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                       POSIX_SPAWN_SETPGROUP));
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

pid_t spawn(const ProcessSpec& spec, const SpawnActions& actions, const SpawnAttributes& attributes) {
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

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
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
  // Declared after the buffers the threads fill, so they are joined before those go away, and
  // after the child, so a child that was never waited for is killed only once the threads are
  // stopped.
  Child child;
  child.start([&] { return spawn(spec, actions, attributes); });
  CancelPipe cancel;
  StreamWorkers workers([&cancel] { cancel.signal(); });

  input.read.reset();
  output.write.reset();
  error.write.reset();
  set_nonblocking(input.write.get());
  set_nonblocking(output.read.get());
  set_nonblocking(error.read.get());

  const int cancel_fd = cancel.fd();
  if (spec.stdin_bytes) {
    workers.start([&, fd = std::make_shared<UniqueFd>(std::move(input.write))] {
      feed(std::move(*fd), *spec.stdin_bytes, cancel_fd);
    });
  } else {
    input.write.reset();
  }
  workers.start([&, fd = std::make_shared<UniqueFd>(std::move(output.read))] {
    drain(std::move(*fd), stdout_bytes, cancel_fd);
  });
  workers.start([&, fd = std::make_shared<UniqueFd>(std::move(error.read))] {
    drain(std::move(*fd), stderr_bytes, cancel_fd);
  });

  bool timed_out = false;
  const ExitStatus status = child.wait(spec.time_limit, timed_out);
  workers.finish_within(spec.output_grace);
  return {status, stdout_bytes.take(), stderr_bytes.take(), timed_out};
}

}  // namespace harness::detail
