#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "process/child_process.hpp"
#include "process/descendants.hpp"
#include "process/ending.hpp"
#include "process/exit_notice.hpp"
#include "process/unreaped_child.hpp"
#include "runner/runner.hpp"
#include "system/os_error.hpp"
#include "system/posix_features.hpp"
#include "system/unique_fd.hpp"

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

// How long the suite keeps killing what a hook left before it gives up and says so.
constexpr std::chrono::milliseconds kSweepBound{2000};

// Says on standard error what could not be ended, or checked; true when nothing is left.
bool tell(const LeftOver& left) noexcept {
  try {
    switch (left.state) {
      case LeftOver::State::gone: return true;
      case LeftOver::State::outlived: warn_of_survivors(left.survivors); return false;
      case LeftOver::State::unseen: {
        static std::once_flag told;
        std::call_once(told, [] {
          runner::write_to_stderr(
              "warning: cannot check for processes that quiln plugin-session-start started "
              "outside its process group: /proc does not show which processes are the suite's "
              "children; only each hook's process group is ended\n");
        });
        return false;
      }
      case LeftOver::State::not_adopted: return false;
    }
  } catch (...) {
    // Out of memory: nothing more can be said.
  }
  return false;
}

// A hook and everything it started, reached by the hook's number alone, from any thread: its
// process group and, wherever they moved, its descendants. The hook must not be reaped while
// this is used: until then its number cannot name another group.
class ProcessTree {
 public:
  explicit ProcessTree(pid_t hook) noexcept : hook_(hook) {}

  bool ask_to_end() const noexcept {
    signal_all(SIGTERM);
    return true;
  }
  // True too when the hook cannot be waited for: then there is nothing left to wait for.
  bool has_exited() const noexcept {
    const ChildLook look = look_at_child(hook_);
    return look.error != 0 || look.exited();
  }
  void kill() const noexcept { signal_all(SIGKILL); }

  // Kills what is left of the hook's group and every process it started, wherever it went,
  // leaving the hook itself unreaped. True when all of them are known to be gone; false where
  // only the group could be reached, and when something outlived the sweep or could not be
  // checked, which is then said on standard error.
  bool end_left() const noexcept {
    ::kill(-hook_, SIGKILL);
    return tell(end_descendants(hook_, kSweepBound));
  }

  // The same, reaping the hook as soon as it has gone (`reaped` says whether it has): its number
  // is not used again, and with the hook reaped, a process with no child left has nothing left
  // of it to find.
  bool end_left_reaping(bool& reaped) const noexcept {
    ::kill(-hook_, SIGKILL);
    reaped = reap_within(kSweepBound);
    return tell(end_descendants(reaped ? 0 : hook_, kSweepBound));
  }

 private:
  // Those that left the group first: the system lists a process's children while they change,
  // and the group's members dying of the signal would hide some of the others from the look.
  void signal_all(int signal) const noexcept {
    signal_descendants(hook_, signal);
    ::kill(-hook_, signal);
  }

  bool reap_within(std::chrono::milliseconds bound) const noexcept {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const pid_t reaped = ::waitpid(hook_, nullptr, WNOHANG);
      if (reaped == hook_) return true;
      if (reaped < 0 && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  pid_t hook_;
};

// What every hook's start shares, settled before the first one. SIGCHLD goes back to its
// default: a parent that ignored it leaves it ignored across exec, and the system would then reap
// every child at once, leaving no exit status to read. And every signal is reset to its default
// in the hook, not only those the suite ignores (SIGPIPE, SIGXFSZ, those it was started with
// ignored): the C library's spawn looks at each signal in the child anyway, and one it is told
// to reset costs it one call where any other costs two.
struct HookStart {
  sigset_t reset_to_default;
};

HookStart settle_hook_start() noexcept {
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    ::sigaction(SIGCHLD, &by_default, nullptr);
  }
  HookStart start{};
  sigfillset(&start.reset_to_default);
  sigdelset(&start.reset_to_default, SIGKILL);
  sigdelset(&start.reset_to_default, SIGSTOP);
  (void)adopts_orphans();  // before the first hook can leave an orphan
  return start;
}

const HookStart& hook_start() noexcept {
  static const HookStart settled = settle_hook_start();
  return settled;
}

// A started hook, leader of a process group of its own (and of a session, while the suite has a
// terminal), so that what it signals to its group stays with it, it has no terminal to be
// stopped by, and everything it started can be ended together. On release, whatever the hook left
// running is killed, wherever it went, and the hook is reaped. While the child lives it is
// registered with the runner, which ends it if the process ends first.
class Child {
 public:
  Child() noexcept = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    (void)end_left();
    if (reaped_) return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Starts the hook by `start`, which returns its process id, and registers its ending.
  template <typename Start>
  void start(Start&& start) {
    exit_cleanup_ = runner::ExitCleanup::acquire([&] {
      pid_ = start();
      return [tree = ProcessTree(pid_)] { end_on_schedule(tree); };
    });
  }

  pid_t pid() const noexcept { return pid_; }
  ProcessTree tree() const noexcept { return ProcessTree(pid_); }

  // How the hook ended, once it has: read without reaping it (end_left does), so that its
  // number keeps naming its group while the group may still have to be ended.
  ExitStatus exit_status() const {
    const ChildLook look = look_at_child(pid_);
    if (look.error != 0) {
      throw OsError("cannot wait for process " + std::to_string(pid_) + ": " +
                    describe_os_error(look.error));
    }
    const siginfo_t& info = look.exit;
    ExitStatus exit;
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
      exit.signal = info.si_status;
    } else {
      exit.code = static_cast<std::uint32_t>(info.si_status) & 0xFFu;
    }
    return exit;
  }

  // Ends what the hook left and reaps it, once. Under the runner's lock, with the hook's
  // registration: an exit cleanup runs either before, while the hook's number is still this
  // process's, or not at all.
  bool end_left() noexcept {
    if (!ended_) {
      ended_ = true;
      exit_cleanup_.release([this] { ended_whole_ = tree().end_left_reaping(reaped_); });
    }
    return ended_whole_;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  bool ended_whole_ = false;
  bool reaped_ = false;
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

// Whether the suite has a controlling terminal: /dev/tty names it, and says ENXIO when there is
// none. Any other failure to open it is taken as a terminal there, to be kept from the hook.
bool has_controlling_terminal() noexcept {
  const int terminal = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return errno != ENXIO;
  ::close(terminal);
  return true;
}

class SpawnAttributes {
 public:
  // The hook starts with no blocked signals and default dispositions, not with what the suite
  // has ignored or blocked (SIGPIPE and SIGXFSZ above all, which runner::run_main ignores for the
  // whole process).
  SpawnAttributes() {
    check(::posix_spawnattr_init(&attributes_));
    sigset_t none;
    sigemptyset(&none);
    check(::posix_spawnattr_setsigmask(&attributes_, &none));
    check(::posix_spawnattr_setsigdefault(&attributes_, &hook_start().reset_to_default));
    // While the suite has a controlling terminal, a session of its own where the system offers
    // one: the hook has no terminal then, so a hook that opens it fails at once instead of being
    // stopped in the background; as the session's leader it also leads a process group of its
    // own. Without a terminal (or a session) a process group of its own: the hook has no terminal
    // either, and cannot take one as a session's leader could. A new session would cost besides
    // a scheduling group of its own (Linux's autogroup), which on a busy machine waits a whole
    // time slice before the hook may start. Either way a hook's `kill 0` reaches only what the
    // hook started.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (posix_features::kSpawnNewSession != 0 && has_controlling_terminal()) {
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

// poll's timeout: none without a deadline.
int poll_timeout(std::optional<ChildProcess::Clock::time_point> deadline,
                 ChildProcess::Clock::time_point now) noexcept {
  return deadline ? static_cast<int>(wait_milliseconds(*deadline, now, 1 << 30)) : -1;
}

// What a read or write that did not move anything says, and the stream closed where it is over.
Transfer stopped(UniqueFd& fd, ssize_t result, int error) noexcept {
  if (result == 0) {
    fd.reset();
    return Transfer::ended();
  }
  if (error == EAGAIN || error == EWOULDBLOCK) return Transfer::blocked();
  fd.reset();
  // A broken pipe is the hook no longer reading its input: that stream is simply over.
  if (error == EPIPE) return Transfer::ended();
  return Transfer::failed(std::error_code(error, std::system_category()));
}

}  // namespace

// Declared in the order they are needed; the body of the release kills a hook that has not
// exited, so that the notice's thread can be joined, and the hook is reaped last but for the
// pipes.
struct ChildProcess::Parts {
  explicit Parts(const ProcessSpec& spec) {
    Pipe input_pipe = make_pipe();
    Pipe output_pipe = make_pipe();
    Pipe error_pipe = make_pipe();
    widen(output_pipe);
    widen(error_pipe);
    SpawnActions actions;
    actions.connect(input_pipe.read.get(), output_pipe.write.get(), error_pipe.write.get());
    const SpawnAttributes attributes;
    child.start([&] { return spawn(spec, actions, attributes); });
    input = std::move(input_pipe.write);
    out = std::move(output_pipe.read);
    err = std::move(error_pipe.read);
    for (const UniqueFd* ours : {&input, &out, &err}) set_nonblocking(ours->get());
    notice.emplace(child.pid());
  }
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;
  ~Parts() {
    if (!status) child.tree().kill();
  }

  UniqueFd& stream(OutputStream which) noexcept { return which == OutputStream::out ? out : err; }

  UniqueFd input;
  UniqueFd out;
  UniqueFd err;
  Child child;
  std::optional<ExitNotice> notice;
  bool notice_ready = false;
  std::optional<ExitStatus> status;
};

ChildProcess::ChildProcess(const ProcessSpec& spec) : parts_(std::make_unique<Parts>(spec)) {}

ChildProcess::~ChildProcess() = default;

Transfer ChildProcess::write_input(std::span<const char> bytes) noexcept {
  for (;;) {
    const ssize_t written = ::write(parts_->input.get(), bytes.data(), bytes.size());
    if (written > 0) return Transfer::moved(static_cast<std::size_t>(written));
    if (written < 0 && errno == EINTR) continue;
    return stopped(parts_->input, written, errno);
  }
}

void ChildProcess::close_input() noexcept { parts_->input.reset(); }

bool ChildProcess::input_open() const noexcept { return parts_->input.get() >= 0; }

Transfer ChildProcess::read(OutputStream stream, std::span<char> room) noexcept {
  UniqueFd& fd = parts_->stream(stream);
  for (;;) {
    const ssize_t got = ::read(fd.get(), room.data(), room.size());
    if (got > 0) return Transfer::moved(static_cast<std::size_t>(got));
    if (got < 0 && errno == EINTR) continue;
    return stopped(fd, got, errno);
  }
}

std::size_t ChildProcess::held(OutputStream stream) noexcept {
  int count = 0;
  if (::ioctl(parts_->stream(stream).get(), FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

bool ChildProcess::open(OutputStream stream) const noexcept {
  return (stream == OutputStream::out ? parts_->out : parts_->err).get() >= 0;
}

void ChildProcess::wait(std::optional<Clock::time_point> deadline) {
  pollfd fds[4];
  nfds_t count = 0;
  const auto add = [&](const UniqueFd& fd, short events) {
    if (fd.get() >= 0) fds[count++] = {fd.get(), events, 0};
  };
  add(parts_->input, POLLOUT);
  add(parts_->out, POLLIN);
  add(parts_->err, POLLIN);
  const bool watch_exit = !parts_->status && !parts_->notice_ready;
  if (watch_exit) fds[count++] = {parts_->notice->fd(), POLLIN, 0};
  const int ready = ::poll(fds, count, poll_timeout(deadline, Clock::now()));
  if (ready < 0 && errno != EINTR) {
    throw OsError("cannot wait for process " + std::to_string(parts_->child.pid()) + ": " +
                  describe_os_error(errno));
  }
  if (ready > 0 && watch_exit && fds[count - 1].revents != 0) parts_->notice_ready = true;
}

std::optional<ExitStatus> ChildProcess::exit_status() {
  if (!parts_->status && parts_->notice_ready) parts_->status = parts_->child.exit_status();
  return parts_->status;
}

bool ChildProcess::ask_to_end() noexcept { return parts_->child.tree().ask_to_end(); }

void ChildProcess::kill() noexcept { parts_->child.tree().kill(); }

bool ChildProcess::end_left() noexcept { return parts_->child.end_left(); }

}  // namespace harness::detail
