#include "platform/platform.hpp"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/output_sink.hpp"

namespace runner::detail::platform {
namespace {

int write_fd(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // A descriptor someone else made non-blocking (a slow pipe reader, a shared terminal):
      // wait until it takes bytes again rather than lose the report.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
        continue;
      }
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

std::uint64_t current_thread_id() noexcept {
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

void set_current_thread_name(std::string_view name) noexcept {
  // Linux keeps 15 bytes; cut at a character boundary so tools show no broken character.
  std::size_t length = name.size() < 15 ? name.size() : 15;
  while (length > 0 && length < name.size() &&
         (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
    --length;
  }
  char buffer[16] = {};
  name.copy(buffer, length);
  ::pthread_setname_np(::pthread_self(), buffer);
}

bool is_terminal(StdStream stream) noexcept {
  return ::isatty(stream == StdStream::out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

// A terminal reads colour escape sequences as they are.
bool enable_terminal_color() noexcept { return is_terminal(StdStream::out); }

int write_all(StdStream stream, std::string_view bytes) noexcept {
  return write_fd(stream == StdStream::out ? STDOUT_FILENO : STDERR_FILENO, bytes);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}

std::string stack_backtrace() {
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  if (count <= 0) return {};
  const std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                             &std::free);
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "  ";
    text += std::to_string(i);
    text += ": ";
    text += symbols ? symbols.get()[i] : "?";
    text += '\n';
  }
  return text;
}

struct Thread::Native {
  pthread_t id{};
  bool joinable = true;
};

namespace {

// Where a new thread first runs. Left to itself, the scheduler puts a new thread on the least
// busy processor: on an idle machine that wakes another one for each thread (in a virtual
// machine an exit to the host every time), and on a busy one it queues the thread behind a
// running process for a whole time slice (2 to 4 ms here), although the creator's own processor
// is about to be free: the creator hands the thread its case and waits. So a thread starts on its
// creator's processor: the creator narrows its own set to that processor while it creates the
// thread, which inherits it, and takes its set back at once (the C library's own way, a set in
// the thread's attributes, lets the thread run elsewhere first and then moves it). The thread, as
// its first step, takes the creator's set too; from then on the scheduler moves it as it moves
// any thread, and the processes a case starts get the suite's own set, as they would have.
class StartHere {
 public:
  StartHere() noexcept {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int cpu = ::sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE) return;
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(static_cast<std::size_t>(cpu), &here);
    if (::sched_setaffinity(0, sizeof here, &here) == 0) creator_set_ = allowed;
  }
  StartHere(const StartHere&) = delete;
  StartHere& operator=(const StartHere&) = delete;
  ~StartHere() {
    if (creator_set_) take_set(*creator_set_);
  }

  // The set the creator had, when it was narrowed.
  const std::optional<cpu_set_t>& creator_set() const noexcept { return creator_set_; }

  // Gives the calling thread `allowed`. When none of it is allowed any more (the cpuset changed
  // meanwhile), every processor that is, as the system itself gives a thread whose set it emptied.
  static void take_set(const cpu_set_t& allowed) noexcept {
    if (::sched_setaffinity(0, sizeof allowed, &allowed) == 0) return;
    cpu_set_t every;
    std::memset(&every, 0xFF, sizeof every);
    (void)::sched_setaffinity(0, sizeof every, &every);
  }

 private:
  std::optional<cpu_set_t> creator_set_;
};

struct Launch {
  std::function<void()> body;
  std::optional<cpu_set_t> creator_set;  // to take as the first step
};

// The attributes of a runner thread: a stack of its own size.
class ThreadAttributes {
 public:
  ThreadAttributes() {
    if (const int error = ::pthread_attr_init(&attributes_); error != 0) {
      throw std::system_error(error, std::generic_category());
    }
    if (const int error = ::pthread_attr_setstacksize(&attributes_, Thread::kThreadStackSize);
        error != 0) {
      ::pthread_attr_destroy(&attributes_);
      throw std::system_error(error, std::generic_category());
    }
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  ~ThreadAttributes() { ::pthread_attr_destroy(&attributes_); }
  pthread_attr_t& get() noexcept { return attributes_; }

 private:
  pthread_attr_t attributes_;
};

}  // namespace

Thread Thread::start(std::function<void()> body) {
  ThreadAttributes attributes;
  auto native = std::make_unique<Native>();
  auto launch = std::make_unique<Launch>();
  launch->body = std::move(body);
  // noexcept: a body that throws ends the process, as under std::thread.
  const auto run = [](void* argument) noexcept -> void* {
    const std::unique_ptr<Launch> owned(static_cast<Launch*>(argument));
    if (owned->creator_set) StartHere::take_set(*owned->creator_set);
    owned->body();
    return nullptr;
  };
  const StartHere here;
  launch->creator_set = here.creator_set();
  if (const int error = ::pthread_create(&native->id, &attributes.get(), run, launch.get());
      error != 0) {
    throw std::system_error(error, std::generic_category());
  }
  (void)launch.release();  // the thread's now
  return Thread(std::move(native));
}

bool Thread::first_thread_stack_suffices() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kThreadStackSize;
}

Thread::Thread(std::unique_ptr<Native> native) noexcept : native_(std::move(native)) {}

Thread::Thread(Thread&& other) noexcept = default;

Thread::~Thread() = default;

void Thread::join() {
  if (!native_ || !native_->joinable) return;
  native_->joinable = false;
  ::pthread_join(native_->id, nullptr);
}

void Thread::detach() {
  if (!native_ || !native_->joinable) return;
  native_->joinable = false;
  ::pthread_detach(native_->id);
}

void ignore_write_signals() noexcept {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Every signal whose default ends the process and that a program may catch, except the two a
// write raises (ignored instead), SIGPROF, which belongs to profilers, and the five a fault of
// the program itself raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): blocked, a fault would
// end the process all the same, but without the report of whatever tool handles them. The
// real-time signals the C library leaves to programs (SIGRTMIN to SIGRTMAX) end it too.
// SIGSTKFLT, SIGIO and SIGPWR are not in every system's list.
constexpr int kInterrupting[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTRAP,   SIGUSR1, SIGUSR2,
    SIGALRM,   SIGTERM, SIGXCPU, SIGVTALRM, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

bool ignored_at_start(int signal) noexcept {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Those of them not ignored when the process started: one that was (under nohup, or in a
// script's background job) stays ignored, as a shell leaves it.
sigset_t interrupting_signals() noexcept {
  sigset_t signals;
  sigemptyset(&signals);
  const auto add = [&signals](int signal) {
    if (!ignored_at_start(signal)) sigaddset(&signals, signal);
  };
  for (const int signal : kInterrupting) add(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) add(signal);
  return signals;
}

}  // namespace

void watch_interruptions(void (*on_interrupt)(int signal) noexcept) {
  const sigset_t signals = interrupting_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    // Detached: it lives as long as the process, and ends it when a signal comes. The ending
    // runs the exit cleanups on this thread, so it needs a whole stack, not `ulimit -s`'s.
    Thread::start([on_interrupt, signals] {
      for (;;) {
        int signal = 0;
        if (::sigwait(&signals, &signal) == 0) on_interrupt(signal);
      }
    }).detach();
  } catch (...) {
    // Without a watcher the signals must at least end the process as before.
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

void die_interrupted(int signal) noexcept {
  // SIGQUIT and SIGXCPU would dump core by default: the status still names the signal, but no
  // core file is left behind.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(signal, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal);
  // Only if the signal did not end the process after all.
  std::_Exit(128 + signal);
}

std::string native_source_path(std::string_view path) { return std::string(path); }

OutputFile OutputFile::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw OutputError(os_error_debug(errno));
  return OutputFile(fd);
}

OutputFile::~OutputFile() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

void OutputFile::write(std::string_view bytes) {
  if (const int error = write_fd(static_cast<int>(handle_), bytes); error != 0) {
    throw OutputError(os_error_debug(error));
  }
}

}  // namespace runner::detail::platform
