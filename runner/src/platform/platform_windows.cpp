#include "platform/platform.hpp"

#include <windows.h>
// After windows.h, which these need.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "platform/output_sink.hpp"
#include "utf8/utf16.hpp"

namespace runner::detail::platform {
namespace {

HANDLE std_handle(StdStream stream) noexcept {
  return ::GetStdHandle(stream == StdStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// Whether the handle is a console, with its mode when it is.
bool console_mode(HANDLE handle, DWORD& mode) noexcept {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

bool is_console(HANDLE handle) noexcept {
  DWORD mode = 0;
  return console_mode(handle, mode);
}

int write_handle(HANDLE handle, std::string_view bytes) noexcept {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return static_cast<int>(::GetLastError());
    }
    bytes.remove_prefix(written);
  }
  return 0;
}

// A console shows text in its own code page; UTF-16 reaches it unchanged.
int write_console(HANDLE handle, std::string_view bytes) noexcept {
  try {
    const std::wstring text = utf8::to_utf16(bytes);
    std::wstring_view rest = text;
    while (!rest.empty()) {
      const DWORD chunk = static_cast<DWORD>(rest.size() < 8192 ? rest.size() : 8192);
      DWORD written = 0;
      if (!::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr)) {
        return static_cast<int>(::GetLastError());
      }
      if (written == 0) return ERROR_WRITE_FAULT;
      rest.remove_prefix(written);
    }
    return 0;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

struct LocalFreeDeleter {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 and later name threads; older systems (and Wine) may lack the call.
SetThreadDescriptionFn thread_description_setter() noexcept {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  // Through void(*)(), the one function pointer type every other converts to without a warning.
  const auto found = reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetThreadDescription"));
  return reinterpret_cast<SetThreadDescriptionFn>(found);
}

}  // namespace

std::uint64_t current_thread_id() noexcept { return ::GetCurrentThreadId(); }

void set_current_thread_name(std::string_view name) noexcept {
  const SetThreadDescriptionFn set_description = thread_description_setter();
  if (set_description == nullptr) return;
  try {
    const std::wstring wide = utf8::to_utf16(name);
    set_description(::GetCurrentThread(), wide.c_str());
  } catch (...) {
    // A thread without a name runs all the same.
  }
}

bool enable_terminal_color() noexcept {
  const HANDLE out = std_handle(StdStream::out);
  DWORD mode = 0;
  if (!console_mode(out, mode)) return false;
  // Colour reaches the console as the same escape sequences as elsewhere, which it reads only
  // with virtual-terminal processing on; a console that cannot do that counts as no terminal.
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

bool is_terminal(StdStream stream) noexcept { return is_console(std_handle(stream)); }

int write_all(StdStream stream, std::string_view bytes) noexcept {
  const HANDLE handle = std_handle(stream);
  return is_console(handle) ? write_console(handle, bytes) : write_handle(handle, bytes);
}

std::vector<std::string> command_line_arguments(int, char**) {
  // The narrow argv holds the arguments in the ANSI code page, which loses characters; the wide
  // command line, split the way the C runtime splits it, holds them all.
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreeDeleter> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  if (!wide) return arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(utf8::from_utf16(wide.get()[i]));
  return arguments;
}

std::string stack_backtrace() {
  void* frames[62];
  const USHORT count = ::RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  std::string text;
  for (USHORT i = 0; i < count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "  %u: %p\n", static_cast<unsigned>(i), frames[i]);
    text += line;
  }
  return text;
}

void ignore_write_signals() noexcept {
  // Windows has no such signals: a write to a closed pipe fails with ERROR_NO_DATA, and one past
  // a size limit with its own error.
}

namespace {

// A console handler is a plain function; the runner's callback is set once, before any thread.
void (*interrupt_callback)(int) noexcept = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      // The system runs this on a thread of its own; the callback ends the process.
      if (interrupt_callback != nullptr) interrupt_callback(static_cast<int>(event));
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

void watch_interruptions(void (*on_interrupt)(int signal) noexcept) {
  interrupt_callback = on_interrupt;
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void die_interrupted(int) noexcept {
  // What a console program ended by Ctrl+C reports.
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// A Windows thread's stack is the size the program's header gives, whatever any limit of the
// shell's: std::thread is all it takes.
struct Thread::Native {
  std::thread thread;
};

Thread Thread::start(std::function<void()> body) {
  return Thread(std::make_unique<Native>(Native{std::thread(std::move(body))}));
}

// The first thread's stack is the program's reserve, set when it was linked, whatever the system
// allows: the run always takes a thread of its own here.
bool Thread::first_thread_stack_suffices() noexcept { return false; }

Thread::Thread(std::unique_ptr<Native> native) noexcept : native_(std::move(native)) {}

Thread::Thread(Thread&& other) noexcept = default;

Thread::~Thread() = default;

void Thread::join() {
  if (native_ && native_->thread.joinable()) native_->thread.join();
}

void Thread::detach() {
  if (native_ && native_->thread.joinable()) native_->thread.detach();
}

std::string native_source_path(std::string_view path) {
  std::string native(path);
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return native;
}

OutputFile OutputFile::create(const std::string& path) {
  // Not inheritable: no security attributes asking for it.
  const HANDLE file = ::CreateFileW(utf8::to_utf16(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw OutputError(os_error_debug(static_cast<int>(::GetLastError())));
  return OutputFile(reinterpret_cast<std::intptr_t>(file));
}

OutputFile::~OutputFile() {
  if (handle_ != kNoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void OutputFile::write(std::string_view bytes) {
  if (const int error = write_handle(reinterpret_cast<HANDLE>(handle_), bytes); error != 0) {
    throw OutputError(os_error_debug(error));
  }
}

}  // namespace runner::detail::platform
