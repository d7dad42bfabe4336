#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "process/child_process.hpp"
#include "process/ending.hpp"
#include "process/suite_children.hpp"
#include "process/windows_command_line.hpp"
#include "runner/runner.hpp"
#include "system/environment.hpp"
#include "system/os_error.hpp"
#include "system/unique_handle.hpp"
#include "system/windows_path.hpp"
#include "text/escape.hpp"
#include "utf8/utf16.hpp"

namespace harness::detail {
namespace {

[[noreturn]] void throw_last_error(const std::string& action) {
  const int code = static_cast<int>(::GetLastError());
  throw OsError(action + ": " + describe_os_error(code));
}

// One standard stream of the child: our end does overlapped I/O, so a read or write can be
// given up after the grace; the child's end is an ordinary handle it inherits.
struct Pipe {
  UniqueHandle ours;
  UniqueHandle theirs;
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
  pipe.ours = UniqueHandle(::CreateNamedPipeW(
      name.c_str(), access | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBufferSize,
      kBufferSize, 0, nullptr));
  if (pipe.ours.get() == nullptr) throw_last_error("cannot create pipe");

  // Inheritable, yet only this start inherits it: the attribute list below names it.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const DWORD their_access = direction == Direction::to_child ? GENERIC_READ : GENERIC_WRITE;
  pipe.theirs = UniqueHandle(::CreateFileW(name.c_str(), their_access, 0, &inherit, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (pipe.theirs.get() == nullptr) throw_last_error("cannot create pipe");
  return pipe;
}

UniqueHandle make_event() {
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (event.get() == nullptr) throw_last_error("cannot create event");
  return event;
}

// Our end of one pipe, read or written by one overlapped request at a time, each waited for
// through the pipe's own event. A read lands in the pipe's own buffer and is handed on from
// there, so a request in flight never points into memory the caller may move; a write sends
// the caller's bytes, which stay in place until it has finished. A request still in flight is
// cancelled, and waited for, before the pipe goes.
class OverlappedPipe {
 public:
  OverlappedPipe() noexcept = default;
  OverlappedPipe(const OverlappedPipe&) = delete;
  OverlappedPipe& operator=(const OverlappedPipe&) = delete;
  ~OverlappedPipe() { close(); }

  // Takes our end of a pipe and the event its requests are waited for with.
  void attach(UniqueHandle pipe, UniqueHandle event) noexcept {
    pipe_ = std::move(pipe);
    event_ = std::move(event);
  }
  bool is_open() const noexcept { return pipe_.get() != nullptr; }
  // The event to wait on while a request is in flight; none otherwise.
  HANDLE in_flight_event() const noexcept { return in_flight_ ? event_.get() : nullptr; }

  Transfer write(std::span<const char> bytes) noexcept {
    if (!in_flight_) {
      // WriteFile only reads the buffer; one request sends at most a mebibyte.
      const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      if (!start(::WriteFile(pipe_.get(), bytes.data(), size, nullptr, fresh()))) {
        return stopped();
      }
    }
    return collect();
  }

  Transfer read(std::span<char> room) noexcept {
    if (held_ == given_) {
      if (!in_flight_) {
        if (!ensure_buffer()) return stopped_with(ERROR_NOT_ENOUGH_MEMORY);
        const DWORD size = static_cast<DWORD>(std::min(room.size(), kBufferSize));
        if (!start(::ReadFile(pipe_.get(), buffer_.get(), size, nullptr, fresh()))) {
          return stopped();
        }
      }
      Transfer done = collect();
      if (done.state != Transfer::State::moved) return done;
      held_ = static_cast<DWORD>(done.bytes);
      given_ = 0;
    }
    const std::size_t count = std::min<std::size_t>(room.size(), held_ - given_);
    std::copy_n(buffer_.get() + given_, count, room.data());
    given_ += static_cast<DWORD>(count);
    return Transfer::moved(count);
  }

  // What the pipe holds now, with what a request in flight had read when it was cancelled.
  std::size_t held() noexcept {
    if (in_flight_) {
      ::CancelIoEx(pipe_.get(), &overlapped_);
      const Transfer done = collect(TRUE);
      if (done.state == Transfer::State::moved) {
        held_ = static_cast<DWORD>(done.bytes);
        given_ = 0;
      }
    }
    DWORD waiting = 0;
    // A stream that has ended has nothing more to hold.
    if (!is_open() || !::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &waiting, nullptr)) {
      waiting = 0;
    }
    return (held_ - given_) + std::size_t{waiting};
  }

  void close() noexcept {
    if (in_flight_) {
      ::CancelIoEx(pipe_.get(), &overlapped_);
      DWORD done = 0;
      ::GetOverlappedResult(pipe_.get(), &overlapped_, &done, TRUE);
      in_flight_ = false;
    }
    pipe_.reset();
  }

 private:
  // The size of the pipe's buffer, which one read never exceeds.
  static constexpr std::size_t kBufferSize = 65536;

  bool ensure_buffer() noexcept {
    if (!buffer_) buffer_.reset(new (std::nothrow) char[kBufferSize]);
    return buffer_ != nullptr;
  }

  OVERLAPPED* fresh() noexcept {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    return &overlapped_;
  }

  // A request was made; even one that finished at once is collected through the event.
  bool start(BOOL finished) noexcept {
    if (!finished && ::GetLastError() != ERROR_IO_PENDING) return false;
    in_flight_ = true;
    return true;
  }

  Transfer collect(BOOL wait = FALSE) noexcept {
    DWORD done = 0;
    if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &done, wait)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_IO_INCOMPLETE) return Transfer::blocked();
      in_flight_ = false;
      // A cancelled request keeps what it moved.
      if (error == ERROR_OPERATION_ABORTED) return Transfer::moved(done);
      return stopped_with(error);
    }
    in_flight_ = false;
    return Transfer::moved(done);
  }

  Transfer stopped() noexcept { return stopped_with(::GetLastError()); }

  // The stream is over: at its end (the other end closed, or, for a write, the hook stopped
  // reading) or at an error, which loses it.
  Transfer stopped_with(DWORD error) noexcept {
    close();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA)
      return Transfer::ended();
    return Transfer::failed(std::error_code(static_cast<int>(error), std::system_category()));
  }

  UniqueHandle pipe_;
  UniqueHandle event_;
  OVERLAPPED overlapped_{};
  bool in_flight_ = false;
  std::unique_ptr<char[]> buffer_;
  DWORD held_ = 0;   // bytes the last read brought into the buffer
  DWORD given_ = 0;  // of those, handed on
};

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

// How long the processes a hook started naming the suite as their parent may take to go once
// they are ended, before they are named as left.
constexpr std::chrono::milliseconds kStrayBound{2000};

// A hook and everything it started, from any thread: its job, and the processes it started
// naming the suite as their parent (created no earlier than the hook, `since`). Ending has no
// gentle first step here: the hook runs on a console of its own that the suite does not share,
// so no console event the suite could raise reaches it, and a console program has no window to
// be asked to close. The job is ended at once.
class ProcessTree {
 public:
  ProcessTree(HANDLE job, HANDLE process, std::uint64_t since) noexcept
      : job_(job), process_(process), since_(since) {}
  bool ask_to_end() const noexcept { return false; }
  bool has_exited() const noexcept { return ::WaitForSingleObject(process_, 0) != WAIT_TIMEOUT; }
  void kill() const noexcept {
    end_job(job_);
    (void)end_strays(since_, kStrayBound);
  }
  // What could not be ended is named on standard error. Never true: a process started naming
  // another parent than the suite is in that parent's job or none, and cannot be known gone.
  bool end_left() const noexcept {
    end_job(job_);
    warn_of_survivors(end_strays(since_, kStrayBound));
    return false;
  }

 private:
  HANDLE job_;
  HANDLE process_;
  std::uint64_t since_;
};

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
    (void)end_left();
    if (process_.get() != nullptr) ::WaitForSingleObject(process_.get(), INFINITE);
  }

  // Starts the hook by `start`, which creates it suspended, then puts it in the job and lets it
  // run, so that nothing it starts in the ordinary way escapes the job. It is noted as the
  // suite's own while it lives.
  template <typename Start>
  void start(Start&& start) {
    exit_cleanup_ = runner::ExitCleanup::acquire([&] {
      job_ = UniqueHandle(::CreateJobObjectW(nullptr, nullptr));
      if (job_.get() == nullptr) throw_last_error("cannot create job object");
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      // A process of the job that crashes ends at once with its exception's status, never
      // waiting behind an error dialog that no one may be there to close (without a time limit
      // the suite would wait for ever).
      limits.BasicLimitInformation.LimitFlags =
          JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
      if (!::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
        throw_last_error("cannot set up job object");
      }
      PROCESS_INFORMATION started = own_.start(start);
      const UniqueHandle thread(started.hThread);
      process_ = UniqueHandle(started.hProcess);
      id_ = started.dwProcessId;
      const std::optional<std::uint64_t> created = creation_time(process_.get());
      if (!created) {
        const int code = static_cast<int>(::GetLastError());
        ::TerminateProcess(process_.get(), 1);
        throw OsError("cannot read when process " + std::to_string(id_) +
                      " was created: " + describe_os_error(code));
      }
      created_ = *created;
      if (!::AssignProcessToJobObject(job_.get(), process_.get())) {
        const int code = static_cast<int>(::GetLastError());
        ::TerminateProcess(process_.get(), 1);
        throw OsError("cannot put process " + std::to_string(id_) +
                      " in a job: " + describe_os_error(code));
      }
      ::ResumeThread(thread.get());
      return [tree = tree()] { end_on_schedule(tree); };
    });
  }

  ProcessTree tree() const noexcept { return ProcessTree(job_.get(), process_.get(), created_); }
  HANDLE process() const noexcept { return process_.get(); }
  DWORD id() const noexcept { return id_; }

  // Ends what the hook left, once, under the hook's registration. False, as the tree's.
  bool end_left() noexcept {
    if (!ended_) {
      ended_ = true;
      exit_cleanup_.release([this] { ended_whole_ = tree().end_left(); });
    }
    return ended_whole_;
  }

  // How the hook ended, once it has.
  std::optional<ExitStatus> exit_status() const {
    const DWORD waited = ::WaitForSingleObject(process_.get(), 0);
    if (waited == WAIT_TIMEOUT) return std::nullopt;
    if (waited != WAIT_OBJECT_0) throw_last_error("cannot wait for process " + std::to_string(id_));
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) {
      throw_last_error("cannot wait for process " + std::to_string(id_));
    }
    ExitStatus exit;
    exit.code = static_cast<std::uint32_t>(code);
    return exit;
  }

 private:
  UniqueHandle job_;
  UniqueHandle process_;
  // Declared after the process: the note goes while its handle still holds its id.
  OwnStart own_;
  DWORD id_ = 0;
  std::uint64_t created_ = 0;  // the hook's creation time: its strays were created later
  bool ended_ = false;
  bool ended_whole_ = false;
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
  const UniqueHandle file(::CreateFileW(batch.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

// When the system answers "not found" or "invalid name" for a program that is there (under
// Wine, a path of 260 characters or more gets either), a line that says so; empty otherwise.
std::string not_found_hint(const std::wstring& program, int code) noexcept {
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && code != ERROR_INVALID_NAME)
    return {};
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

// WaitForMultipleObjects's timeout: INFINITE without a deadline.
DWORD wait_timeout(std::optional<ChildProcess::Clock::time_point> deadline) noexcept {
  if (!deadline) return INFINITE;
  return static_cast<DWORD>(wait_milliseconds(*deadline, ChildProcess::Clock::now(), INFINITE - 1));
}

}  // namespace

struct ChildProcess::Parts {
  explicit Parts(const ProcessSpec& spec) {
    Pipe input_pipe = make_pipe(Direction::to_child);
    Pipe output_pipe = make_pipe(Direction::from_child);
    Pipe error_pipe = make_pipe(Direction::from_child);
    // Every event is made before the hook starts: a run that could not feed or drain its hook
    // fails before it begins.
    UniqueHandle input_event = make_event();
    UniqueHandle output_event = make_event();
    UniqueHandle error_event = make_event();
    child.start([&] {
      return spawn(spec, input_pipe.theirs.get(), output_pipe.theirs.get(),
                   error_pipe.theirs.get());
    });
    // Only the child holds its ends now, so its exit ends our reads.
    input_pipe.theirs.reset();
    output_pipe.theirs.reset();
    error_pipe.theirs.reset();
    input.attach(std::move(input_pipe.ours), std::move(input_event));
    out.attach(std::move(output_pipe.ours), std::move(output_event));
    err.attach(std::move(error_pipe.ours), std::move(error_event));
  }

  OverlappedPipe& stream(OutputStream which) noexcept {
    return which == OutputStream::out ? out : err;
  }

  // The child is released last: its requests are over before its job is ended and waited for.
  Child child;
  OverlappedPipe input;
  OverlappedPipe out;
  OverlappedPipe err;
  std::optional<ExitStatus> status;
};

ChildProcess::ChildProcess(const ProcessSpec& spec) : parts_(std::make_unique<Parts>(spec)) {}

ChildProcess::~ChildProcess() = default;

Transfer ChildProcess::write_input(std::span<const char> bytes) noexcept {
  return parts_->input.write(bytes);
}

void ChildProcess::close_input() noexcept { parts_->input.close(); }

bool ChildProcess::input_open() const noexcept { return parts_->input.is_open(); }

Transfer ChildProcess::read(OutputStream stream, std::span<char> room) noexcept {
  return parts_->stream(stream).read(room);
}

std::size_t ChildProcess::held(OutputStream stream) noexcept {
  return parts_->stream(stream).held();
}

bool ChildProcess::open(OutputStream stream) const noexcept {
  return (stream == OutputStream::out ? parts_->out : parts_->err).is_open();
}

void ChildProcess::wait(std::optional<Clock::time_point> deadline) {
  HANDLE waits[4];
  DWORD count = 0;
  bool ready = false;  // a pipe with no request in flight can be served without waiting
  for (const OverlappedPipe* pipe : {&parts_->input, &parts_->out, &parts_->err}) {
    if (!pipe->is_open()) continue;
    if (const HANDLE event = pipe->in_flight_event()) {
      waits[count++] = event;
    } else {
      ready = true;
    }
  }
  if (!parts_->status) waits[count++] = parts_->child.process();
  if (ready) return;
  const DWORD timeout = wait_timeout(deadline);
  if (count == 0) {
    ::Sleep(timeout);
    return;
  }
  if (::WaitForMultipleObjects(count, waits, FALSE, timeout) == WAIT_FAILED) {
    throw_last_error("cannot wait for process " + std::to_string(parts_->child.id()));
  }
}

std::optional<ExitStatus> ChildProcess::exit_status() {
  if (!parts_->status) parts_->status = parts_->child.exit_status();
  return parts_->status;
}

bool ChildProcess::ask_to_end() noexcept { return parts_->child.tree().ask_to_end(); }

void ChildProcess::kill() noexcept { parts_->child.tree().kill(); }

bool ChildProcess::end_left() noexcept { return parts_->child.end_left(); }

}  // namespace harness::detail
