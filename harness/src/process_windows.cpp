#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "capture_buffer.hpp"
#include "environment.hpp"
#include "os_error.hpp"
#include "process.hpp"
#include "stream_workers.hpp"
#include "text/escape.hpp"
#include "utf8/utf16.hpp"
#include "windows_command_line.hpp"
#include "windows_path.hpp"

namespace harness::detail {
namespace {

class Handle {
 public:
  Handle() noexcept = default;
  explicit Handle(HANDLE handle) noexcept
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const noexcept { return handle_; }
  void reset() noexcept {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

[[noreturn]] void throw_last_error(const std::string& action) {
  const int code = static_cast<int>(::GetLastError());
  throw OsError(action + ": " + describe_os_error(code));
}

// One standard stream of the child: our end does overlapped I/O, so a read or write can be
// given up after the grace; the child's end is an ordinary handle it inherits.
struct Pipe {
  Handle ours;
  Handle theirs;
};

enum class Direction { to_child, from_child };

Pipe make_pipe(Direction direction) {
  static std::atomic<unsigned long> serial{0};
  const std::wstring name =
      L"\\\\.\\pipe\\auto_pick_integration." + std::to_wstring(::GetCurrentProcessId()) + L"." +
      std::to_wstring(serial.fetch_add(1)) + L"." + std::to_wstring(::GetTickCount64());
  const DWORD access =
      direction == Direction::to_child ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  constexpr DWORD kBufferSize = 65536;
  Pipe pipe;
  pipe.ours = Handle(::CreateNamedPipeW(
      name.c_str(), access | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBufferSize,
      kBufferSize, 0, nullptr));
  if (pipe.ours.get() == nullptr) throw_last_error("cannot create pipe");

  // Inheritable, yet only this start inherits it: the attribute list below names it.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const DWORD their_access = direction == Direction::to_child ? GENERIC_READ : GENERIC_WRITE;
  pipe.theirs = Handle(::CreateFileW(name.c_str(), their_access, 0, &inherit, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (pipe.theirs.get() == nullptr) throw_last_error("cannot create pipe");
  return pipe;
}

Handle make_event() {
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (event.get() == nullptr) throw_last_error("cannot create event");
  return event;
}

// Runs one overlapped transfer to its end; false when it failed or `cancel` was signalled first
// (the system's error code then tells which). Without `cancel` it waits at most `bound` ms.
bool transfer(HANDLE pipe, HANDLE event, HANDLE cancel, bool write, char* buffer, DWORD size,
              DWORD& done, DWORD bound = INFINITE) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  const BOOL finished = write ? ::WriteFile(pipe, buffer, size, nullptr, &overlapped)
                              : ::ReadFile(pipe, buffer, size, nullptr, &overlapped);
  if (!finished && ::GetLastError() != ERROR_IO_PENDING) return false;
  if (!finished) {
    const HANDLE waits[2] = {event, cancel};
    const DWORD count = cancel != nullptr ? 2 : 1;
    if (::WaitForMultipleObjects(count, waits, FALSE, bound) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe, &overlapped);
      // The request must be over before `overlapped` and `buffer` go away; what it moved counts.
      ::GetOverlappedResult(pipe, &overlapped, &done, TRUE);
      ::SetLastError(ERROR_OPERATION_ABORTED);
      return false;
    }
  }
  return ::GetOverlappedResult(pipe, &overlapped, &done, FALSE) != FALSE;
}

// What one read asks for at least, and at most: a pipe never holds more than a few of these.
constexpr std::size_t kReadSize = std::size_t{64} << 10;
constexpr std::size_t kMaxRead = std::size_t{1} << 20;

// `event` is the feed's own, made before the hook started: a hook is never left without its
// envelope because the suite could not make one.
void feed(Handle input, const std::string& bytes, HANDLE event, HANDLE cancel) noexcept {
  // WriteFile only reads the buffer.
  char* data = const_cast<char*>(bytes.data());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - offset, 1 << 20));
    DWORD done = 0;
    // A hook that stopped reading breaks the pipe: its input is simply lost.
    if (!transfer(input.get(), event, cancel, true, data + offset, size, done) || done == 0) {
      break;
    }
    offset += done;
  }
}

// How long one read of bytes the pipe already holds may take once the run is cancelled.
constexpr DWORD kHeldBytesBound = 1000;

// Reads `output` into `bytes` until the stream ends, fails or is cancelled; `event` is the
// drain's own. After a cancel, what the pipe held at that moment is still taken, and no more,
// so a grace of 0 keeps everything a hook that has exited wrote, and a process that keeps
// writing cannot hold the run. A stream that has ended is never
// read again.
void drain(Handle output, CaptureBuffer& bytes, HANDLE event, HANDLE cancel) noexcept {
  // Once the bytes cannot be kept, the stream is still read to its end and dropped, so that the
  // hook is not stalled on a full pipe and its exit status stays its own.
  char spill[16 << 10];
  bool cancelled = false;
  DWORD left = 0;  // once cancelled: what the pipe held then and is not read yet
  for (;;) {
    std::span<char> room(spill);
    if (!bytes.failure()) {
      try {
        // Read straight into the kept bytes: the room stays put until the next call asks for more.
        room = bytes.room(kReadSize);
      } catch (const std::bad_alloc&) {
        bytes.fail(std::make_error_code(std::errc::not_enough_memory));
      }
    }
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(room.size(), kMaxRead));
    if (cancelled) {
      if (left == 0) return;
      wanted = std::min(wanted, left);
    }
    DWORD done = 0;
    const bool ok = transfer(output.get(), event, cancelled ? nullptr : cancel, false, room.data(),
                             wanted, done, cancelled ? kHeldBytesBound : INFINITE);
    if (!bytes.failure()) bytes.commit(done);
    if (cancelled) left -= std::min(left, done);
    if (!ok) {
      // The stream's end breaks the pipe and a cancel keeps what was read; any other error
      // loses the stream.
      const DWORD error = ::GetLastError();
      if (error == ERROR_OPERATION_ABORTED && !cancelled) {
        cancelled = true;
        // A stream that has ended fails here and is left alone.
        if (!::PeekNamedPipe(output.get(), nullptr, 0, nullptr, &left, nullptr)) return;
        continue;
      }
      if (error != ERROR_BROKEN_PIPE && error != ERROR_OPERATION_ABORTED &&
          error != ERROR_PIPE_NOT_CONNECTED) {
        bytes.fail(std::error_code(static_cast<int>(error), std::system_category()));
      }
      return;
    }
  }
}

// How long ending a job may take before the run goes on without it: the system ends a job's
// processes asynchronously.
constexpr std::chrono::milliseconds kJobEndBound{5000};

// Ends every process of the job, then waits (within kJobEndBound) until none is active, so a
// process still on its way out holds no file in the home that is deleted next.
void end_job(HANDLE job) noexcept {
  ::TerminateJobObject(job, 1);
  const auto deadline = std::chrono::steady_clock::now() + kJobEndBound;
  DWORD pause = 1;
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0 || std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    ::Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 50);
  }
}

// A started hook inside a job object that ends every process in it when its last handle is
// closed: the hook and all it started end together, also when the suite is killed outright.
// On release whatever the hook left running is ended. While the child lives its job is
// registered with the runner, which ends it if the process ends first.
class Child {
 public:
  Child() noexcept = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (job_.get() == nullptr) return;
    exit_cleanup_.release([this] { end_all(); });
    if (process_.get() != nullptr) ::WaitForSingleObject(process_.get(), INFINITE);
  }

  // Starts the hook by `start`, which creates it suspended, then puts it in the job and lets it
  // run, so that nothing it starts escapes the job.
  template <typename Start>
  void start(Start&& start) {
    exit_cleanup_ = runner::ExitCleanup::acquire([&] {
      job_ = Handle(::CreateJobObjectW(nullptr, nullptr));
      if (job_.get() == nullptr) throw_last_error("cannot create job object");
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (!::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
        throw_last_error("cannot set up job object");
      }
      PROCESS_INFORMATION started = start();
      const Handle thread(started.hThread);
      process_ = Handle(started.hProcess);
      id_ = started.dwProcessId;
      if (!::AssignProcessToJobObject(job_.get(), process_.get())) {
        const int code = static_cast<int>(::GetLastError());
        ::TerminateProcess(process_.get(), 1);
        throw OsError("cannot put process " + std::to_string(id_) +
                      " in a job: " + describe_os_error(code));
      }
      ::ResumeThread(thread.get());
      return [job = job_.get()] { end_job(job); };
    });
  }

  // With a time limit, the hook's job is ended at the deadline; `timed_out` tells whether it was.
  ExitStatus wait(std::optional<std::chrono::milliseconds> time_limit, bool& timed_out) {
    const std::string action = "cannot wait for process " + std::to_string(id_);
    timed_out = false;
    DWORD waited = WAIT_FAILED;
    if (time_limit) {
      const auto millis =
          std::min<std::chrono::milliseconds::rep>(time_limit->count(), INFINITE - 1);
      waited = ::WaitForSingleObject(process_.get(), static_cast<DWORD>(millis));
      if (waited == WAIT_TIMEOUT) {
        timed_out = true;
        end_all();
        waited = ::WaitForSingleObject(process_.get(), INFINITE);
      }
    } else {
      waited = ::WaitForSingleObject(process_.get(), INFINITE);
    }
    if (waited != WAIT_OBJECT_0) throw_last_error(action);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) throw_last_error(action);
    ExitStatus exit;
    exit.code = static_cast<std::uint32_t>(code);
    return exit;
  }

  // Ends the hook and everything it started, and waits until they are gone.
  void end_all() noexcept {
    if (job_.get() != nullptr) end_job(job_.get());
  }

 private:
  Handle job_;
  Handle process_;
  DWORD id_ = 0;
  runner::ExitCleanup exit_cleanup_;
};

class AttributeList {
 public:
  // Only the handles named here are inherited, whatever else of the suite is inheritable.
  explicit AttributeList(std::vector<HANDLE> inherited) : handles_(std::move(inherited)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      throw_last_error("cannot prepare process start");
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      throw_last_error("cannot prepare process start");
    }
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_; }

 private:
  std::vector<HANDLE> handles_;  // the list points into this
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

bool has_directory_part(std::string_view program) noexcept {
  return program.find_first_of("/\\:") != std::string_view::npos;
}

std::wstring path_variable(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    const std::size_t equals = entry.find('=', 1);
    if (equals != std::string::npos && env_names_equal(entry.substr(0, equals), "PATH")) {
      return utf8::to_utf16(entry.substr(equals + 1));
    }
  }
  return {};
}

// The file CreateProcessW is given: a bare launcher name from the hook's PATH, every other
// program as it is written (a bare name being the current folder's file).
std::wstring resolve_program(const ProcessSpec& spec) {
  if (spec.program.empty())
    throw OsError::at_path("cannot start", spec.program, ERROR_FILE_NOT_FOUND);
  std::wstring program = utf8::to_utf16(spec.program);
  if (!spec.search_path || has_directory_part(spec.program)) return program;

  const std::wstring path = path_variable(spec.environment);
  if (path.empty()) throw OsError::at_path("cannot start", spec.program, ERROR_FILE_NOT_FOUND);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::SearchPathW(path.c_str(), program.c_str(), L".exe",
                                       static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) {
      const DWORD error = ::GetLastError();
      throw OsError::at_path("cannot start", spec.program,
                             static_cast<int>(error != 0 ? error : ERROR_FILE_NOT_FOUND));
    }
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.resize(length);
  }
}

// The full path of a file, so cmd cannot take a relative name for one of its own look-ups.
std::wstring full_path(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0)
      throw OsError::at_path("cannot start", utf8::from_utf16(path),
                             static_cast<int>(::GetLastError()));
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

std::wstring system_cmd() {
  std::wstring directory(MAX_PATH, L'\0');
  const UINT length = ::GetSystemDirectoryW(directory.data(), static_cast<UINT>(directory.size()));
  if (length == 0 || length >= directory.size()) throw_last_error("cannot locate cmd.exe");
  directory.resize(length);
  return directory + L"\\cmd.exe";
}

// The batch file's full path in a form cmd.exe runs: cmd reads no `\\?\` or `\\.\` form (Wine's
// answers 9009, "Can't recognize"), and runs no batch file from a path of MAX_PATH characters or
// more. Either would end cmd at once with nothing on stdout, which three cases would take for a
// pass; such a file is refused instead.
std::wstring cmd_path(const std::string& program, const std::wstring& full) {
  std::wstring plain = without_extended_length_prefix(full);
  if (plain.starts_with(L"\\\\?\\") || plain.starts_with(L"\\\\.\\")) {
    throw OsError("cannot start " + text::quoted(program) +
                  ": cmd.exe runs no batch file named in the form " +
                  text::quoted(utf8::from_utf16(plain)) + ", which names no drive or share");
  }
  if (plain.size() >= MAX_PATH) {
    throw OsError("cannot start " + text::quoted(program) + ": the batch file's full path is " +
                  std::to_string(plain.size()) + " characters long, and cmd.exe runs none from a " +
                  "path of " + std::to_string(MAX_PATH) + " characters or more");
  }
  return plain;
}

// cmd.exe reports a batch file it cannot open with a line on stderr and an exit, nothing on
// stdout, which three cases would take for a pass: the file is opened first as cmd opens it
// (for reading, others allowed to read, write and delete it), and a file that cannot be fails
// the start with the system's reason, as a program file held the same way does.
void check_cmd_can_open(const std::string& program, const std::wstring& batch) {
  const Handle file(::CreateFileW(batch.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == nullptr)
    throw OsError::at_path("cannot start", program, static_cast<int>(::GetLastError()));
}

// What CreateProcessW is given. A batch file runs in cmd.exe started by us, never through
// CreateProcessW's own batch handling, so the line cmd re-reads is one we built by its rules:
// no AutoRun commands, no delayed expansion of `!`, the outer quotes stripped by /s.
struct StartLine {
  std::wstring application;
  std::wstring line;
};

StartLine start_line(const ProcessSpec& spec) {
  std::wstring program = resolve_program(spec);
  if (!is_batch_file(utf8::from_utf16(program))) {
    std::wstring line = utf8::to_utf16(program_command_line(spec.program, spec.arguments));
    return {std::move(program), std::move(line)};
  }
  const std::wstring batch = cmd_path(spec.program, full_path(program));
  check_cmd_can_open(spec.program, batch);
  std::wstring line = L"cmd.exe /d /e:ON /v:OFF /s /c " +
                      utf8::to_utf16(batch_command_line(utf8::from_utf16(batch), spec.arguments));
  return {system_cmd(), std::move(line)};
}

// "NAME=VALUE\0...\0\0", sorted by name as Windows requires: ordinal, ignoring letter case.
std::wstring environment_block(const std::vector<std::string>& environment) {
  struct Entry {
    std::wstring name;
    std::wstring text;
  };
  std::vector<Entry> entries;
  entries.reserve(environment.size());
  for (const std::string& entry : environment) {
    const std::size_t equals = entry.find('=', 1);
    std::wstring text = utf8::to_utf16(entry);
    std::wstring name = utf8::to_utf16(entry.substr(0, equals));
    entries.push_back({std::move(name), std::move(text)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return ::CompareStringOrdinal(a.name.data(), static_cast<int>(a.name.size()), b.name.data(),
                                  static_cast<int>(b.name.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const Entry& entry : entries) {
    block += entry.text;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// When the system answers "not found" for a program that is there (under Wine, a path of 260
// characters or more does that), a line that says so; empty otherwise.
std::string not_found_hint(const std::wstring& program, int code) noexcept {
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return {};
  try {
    const std::wstring full = without_extended_length_prefix(full_path(program));
    if (::GetFileAttributesW(extended_length_form(full).c_str()) == INVALID_FILE_ATTRIBUTES)
      return {};
    std::string hint = "hint: " + text::quoted(utf8::from_utf16(full)) +
                       " exists (a full path of " + std::to_string(full.size()) +
                       " characters), yet the system could not start it from there";
    if (full.size() >= MAX_PATH) {
      hint += "; the system may refuse to start a program from a path of " +
              std::to_string(MAX_PATH) + " characters or more: give it a shorter one";
    }
    return hint;
  } catch (...) {
    // Without its hint the failure still says what failed.
    return {};
  }
}

// Created suspended: the caller puts it in its job before it runs.
PROCESS_INFORMATION spawn(const ProcessSpec& spec, HANDLE input, HANDLE output, HANDLE error) {
  StartLine start = start_line(spec);
  std::wstring environment = environment_block(spec.environment);
  const AttributeList attributes({input, output, error});

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes.get();

  PROCESS_INFORMATION started{};
  // A console of its own, without a window, so console events the hook raises, even for group 0
  // (every process on its console), reach only the hook and what it started; and a process
  // group of its own, so the hook starts with Ctrl+C ignored. The suite's own Ctrl+C ends the
  // hook's job.
  if (!::CreateProcessW(start.application.c_str(), start.line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                            CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW,
                        environment.data(), nullptr, &startup.StartupInfo, &started)) {
    const int code = static_cast<int>(::GetLastError());
    throw OsError::at_path("cannot start", spec.program, code)
        .with_hint(not_found_hint(start.application, code));
  }
  return started;
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
  Pipe input = make_pipe(Direction::to_child);
  Pipe output = make_pipe(Direction::from_child);
  Pipe error = make_pipe(Direction::from_child);

  // Every event the threads wait on, made before the hook starts: a run that could not feed or
  // drain its hook fails before it begins. The cancel event is set once the threads must stop.
  const Handle cancel_event = make_event();
  const Handle feed_event = make_event();
  const Handle stdout_event = make_event();
  const Handle stderr_event = make_event();

  CaptureBuffer stdout_bytes;
  CaptureBuffer stderr_bytes;
  Child child;
  child.start(
      [&] { return spawn(spec, input.theirs.get(), output.theirs.get(), error.theirs.get()); });
  // Declared after the buffers the threads fill, so they are joined before those go away, and
  // after the child, so a child that was never waited for is ended only once the threads are
  // stopped.
  StreamWorkers workers([event = cancel_event.get()] { ::SetEvent(event); });

  // Only the child holds its ends now, so its exit ends our reads.
  input.theirs.reset();
  output.theirs.reset();
  error.theirs.reset();

  const HANDLE cancel = cancel_event.get();
  if (spec.stdin_bytes) {
    workers.start([&, pipe = std::make_shared<Handle>(std::move(input.ours))] {
      feed(std::move(*pipe), *spec.stdin_bytes, feed_event.get(), cancel);
    });
  } else {
    input.ours.reset();
  }
  workers.start([&, pipe = std::make_shared<Handle>(std::move(output.ours))] {
    drain(std::move(*pipe), stdout_bytes, stdout_event.get(), cancel);
  });
  workers.start([&, pipe = std::make_shared<Handle>(std::move(error.ours))] {
    drain(std::move(*pipe), stderr_bytes, stderr_event.get(), cancel);
  });

  bool timed_out = false;
  const ExitStatus status = child.wait(spec.time_limit, timed_out);
  const auto exited = std::chrono::steady_clock::now();
  workers.finish_within(spec.output_grace);
  return {status, stdout_bytes.take(), stderr_bytes.take(), stdout_bytes.failure(),
          stderr_bytes.failure(), timed_out,
          // The job holds every process the hook started: ending it ends them all.
          /*ended_whole=*/true,
          std::chrono::floor<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exited)};
}

}  // namespace harness::detail
