#pragma once
// What the runner needs of the operating system. One implementation per platform family
// (platform_posix.cpp, platform_windows.cpp), what both do alike written once (platform.cpp),
// over what the runner shares with the harness in the `os` library (env_text.cpp reads settings
// through it); nothing else in the runner is platform-specific.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runner::detail::platform {

enum class StdStream { out, err };

// The kernel's identifier of the calling thread, as failure reports show it.
std::uint64_t current_thread_id() noexcept;

// Names the calling thread for debuggers and process listings, shortened to what the OS allows.
void set_current_thread_name(std::string_view name) noexcept;

// Whether the stream is a terminal (a console on Windows), which control characters would drive:
// the one rule for it, for the report as for what no case captures.
bool is_terminal(StdStream stream) noexcept;

// Whether standard output is a terminal (is_terminal) that shows colour escape sequences. A
// Windows console shows them only with virtual-terminal processing, which this turns on where it
// can.
bool enable_terminal_color() noexcept;

// Writes every byte, retrying short writes and interrupted calls. Returns 0 or the OS error code.
int write_all(StdStream stream, std::string_view bytes) noexcept;

// An environment setting, present only when set to valid UTF-8 text.
std::optional<std::string> env_text(const std::string& name);

// The process's arguments as UTF-8 text, the program's name first. Where main's argv is not
// UTF-8 (Windows' ANSI code page), they are taken from the system instead.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Frames of the calling thread's stack, one per line; empty when the platform gives none.
std::string stack_backtrace();

// A write to a closed pipe, or past the file-size limit, must fail with an error the runner can
// report, not end the process: SIGPIPE and SIGXFSZ are ignored, for the whole process (every
// thread's writes, a case's too). An ignored signal stays ignored across exec: a child a case
// starts must be given back the default dispositions.
void ignore_write_signals() noexcept;

// From now on the interrupting signals no longer end the process by themselves: a thread of its
// own calls `on_interrupt` with the signal's number, outside any signal handler. On POSIX these
// are the signals whose default ends the process (the real-time ones among them), but for
// SIGKILL and SIGSTOP, the two a write raises, SIGPROF and those a fault of the program raises,
// less any the process was started with ignored (those stay ignored); on Windows the Ctrl+C,
// Ctrl+Break and close console events. Call before any other thread is started, so that every
// thread inherits the blocked signals.
void watch_interruptions(void (*on_interrupt)(int signal) noexcept);

// Ends the process as the interruption would have: on POSIX it dies by the signal (status
// 128 + N in a shell); on Windows it exits with STATUS_CONTROL_C_EXIT.
[[noreturn]] void die_interrupted(int signal) noexcept;

// `Os { code: 32, kind: BrokenPipe, message: "Broken pipe" }`
std::string os_error_debug(int code);

// Whether an error code from thread creation means a resource limit was reached.
bool is_thread_limit_error(int code) noexcept;

// A thread of the runner's own. Its stack has a size of its own (kThreadStackSize), not the
// process's stack limit, which POSIX threads otherwise take: under `ulimit -s 24` that would be
// 24 KiB, too little for a case.
class Thread {
 public:
  static constexpr std::size_t kThreadStackSize = std::size_t{8} << 20;

  // Starts `body` on a new thread. Throws std::system_error, as std::thread does, when the
  // system refuses one.
  static Thread start(std::function<void()> body);

  // Whether the process's first thread may grow its stack to kThreadStackSize: its limit
  // (`ulimit -s`) is at least that. Windows: never, the first thread has what the program was
  // linked with.
  static bool first_thread_stack_suffices() noexcept;

  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&&) = delete;
  Thread(const Thread&) = delete;
  // A thread still running must have been joined or detached first.
  ~Thread();

  void join();
  // Lets the thread run on by itself, to the end of the process.
  void detach();

 private:
  struct Native;  // the system's own
  explicit Thread(std::unique_ptr<Native> native) noexcept;
  std::unique_ptr<Native> native_;
};

// A compiled-in source path (always '/'-separated) in the platform's own spelling.
std::string native_source_path(std::string_view path);

// A file the runner writes its log to; created or truncated, not inherited by child processes.
class OutputFile {
 public:
  // Throws OutputError (debug form of the OS error) when the file cannot be created.
  static OutputFile create(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();

  // Throws OutputError when not every byte could be written.
  void write(std::string_view bytes);

 private:
  // A file descriptor or a HANDLE; -1 is neither a descriptor nor a file's HANDLE
  // (INVALID_HANDLE_VALUE).
  static constexpr std::intptr_t kNoHandle = -1;
  explicit OutputFile(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace runner::detail::platform
