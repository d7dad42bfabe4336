// The Windows build of the scripted stand-in hook (see fake_hook.cpp for the script language):
// what each command of fake_hook_script.hpp's interpreter does on Windows.
// Commands that need POSIX (signal, plant-link) end the hook with a message; `record` writes
// DIR/args, DIR/env (sorted), DIR/stdin, DIR/cwd and DIR/cmdline (the raw command line), all
// UTF-8, and no DIR/fds; `exit` takes any 32-bit exit code; `background-hold` starts a copy of
// the hook that keeps standard output and error open; `start-child` starts one that holds
// neither, in the hook's job or, named as another process's child, outside it.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_hook_script.hpp"

namespace {

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

DWORD handle_of(fake_hook::Stream stream) {
  return stream == fake_hook::Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

void write_all(DWORD stream, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(stream);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      ::ExitProcess(125);
    }
    bytes.remove_prefix(written);
  }
}

std::string read_all_stdin() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    bytes.append(buffer, got);
  }
  return bytes;
}

struct LocalFreeDeleter {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

std::vector<std::string> arguments() {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreeDeleter> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> args;
  for (int i = 0; wide && i < count; ++i) args.push_back(narrow(wide.get()[i]));
  return args;
}

// Deeper on every call until the stack is gone: the frame is used after the call, so the call is
// no jump, and the depth comes from outside, so the compiler sees no recursion without end.
volatile unsigned long long depth_left = ~0ull;
int deepen(const volatile char* above) {
  volatile char frame[256];
  frame[0] = above != nullptr ? above[1] : 0;
  const unsigned long long left = depth_left;
  if (left == 0) return frame[0];
  depth_left = left - 1;
  return deepen(frame) + frame[2];
}

struct EnvironmentStrings {
  void operator()(wchar_t* block) const noexcept { ::FreeEnvironmentStringsW(block); }
};

class WindowsHost final : public fake_hook::Host {
 public:
  [[noreturn]] void die(const std::string& message) override {
    write_all(STD_ERROR_HANDLE, "fake_hook: " + message + "\n");
    ::ExitProcess(125);
  }

  std::string read_all_stdin() override { return ::read_all_stdin(); }

  void close_stdin() override { ::CloseHandle(::GetStdHandle(STD_INPUT_HANDLE)); }

  void write(fake_hook::Stream stream, std::string_view bytes) override {
    write_all(handle_of(stream), bytes);
  }

  // No DIR/fds here; DIR/cmdline keeps the raw command line.
  void record(const std::string& dir_text, const std::string& input) override {
    const std::filesystem::path dir(widen(dir_text));
    std::string args;
    for (const std::string& argument : arguments()) args += argument + "\n";
    std::vector<std::string> variables;
    {
      const std::unique_ptr<wchar_t, EnvironmentStrings> block(::GetEnvironmentStringsW());
      for (const wchar_t* entry = block.get(); entry != nullptr && *entry != L'\0';) {
        const std::wstring_view text(entry);
        entry += text.size() + 1;
        if (text.front() != L'=') variables.push_back(narrow(text));  // the per-drive folders
      }
    }
    std::sort(variables.begin(), variables.end());
    std::string env;
    for (const auto& variable : variables) env += variable + "\n";

    std::filesystem::create_directories(dir);
    write_file(dir / "args", args);
    write_file(dir / "env", env);
    write_file(dir / "stdin", input);
    write_file(dir / "cwd", narrow(std::filesystem::current_path().native()) + "\n");
    write_file(dir / "cmdline", narrow(::GetCommandLineW()));
  }

  void append_cpus(const std::string&) override { die("not available on Windows: append-cpus"); }

  void console_processes() override {
    std::vector<DWORD> ids(64);
    DWORD count = ::GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
    if (count > ids.size()) {
      ids.resize(count);
      count = ::GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
    }
    if (count == 0) die("GetConsoleProcessList failed: " + std::to_string(::GetLastError()));
    std::string line = "console";
    for (DWORD i = 0; i < count && i < ids.size(); ++i) line += " " + std::to_string(ids[i]);
    write_all(STD_OUTPUT_HANDLE, line + "\n");
  }

  // The copy inherits no handle, so the hook's output ends with the hook. Started naming another
  // parent (under-parent: the hook's own, the suite; under PID: that process), it joins that
  // parent's job or none, not the hook's, and the line says which parent the system lists.
  void start_child(const std::string& how) override {
    DWORD flags = 0;
    std::optional<DWORD> parent_id;
    if (how == "breakaway") {
      flags = CREATE_BREAKAWAY_FROM_JOB;
    } else if (how == "under-parent") {
      parent_id = parent_of(::GetCurrentProcessId());
    } else if (how.starts_with("under ")) {
      parent_id = static_cast<DWORD>(fake_hook::to_number(how.substr(6), *this));
    } else if (how != "plain") {
      die("start-child takes plain, breakaway, under-parent or under PID: " + how);
    }
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --hold 30";
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    std::unique_ptr<char[]> attributes;
    HANDLE parent = nullptr;
    if (parent_id) {
      parent = ::OpenProcess(PROCESS_CREATE_PROCESS, FALSE, *parent_id);
      if (parent == nullptr) die("cannot open process " + std::to_string(*parent_id));
      SIZE_T size = 0;
      ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
      attributes = std::make_unique<char[]>(size);
      startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.get());
      if (!::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) ||
          !::UpdateProcThreadAttribute(startup.lpAttributeList, 0,
                                       PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent, sizeof parent,
                                       nullptr, nullptr)) {
        die("cannot name process " + std::to_string(*parent_id) + " as the parent");
      }
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION started{};
    const BOOL made = ::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                                       nullptr, &startup.StartupInfo, &started);
    const DWORD error = ::GetLastError();
    if (startup.lpAttributeList != nullptr)
      ::DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (parent != nullptr) ::CloseHandle(parent);
    if (!made) {
      write_all(STD_OUTPUT_HANDLE, "refused " + std::to_string(error) + "\n");
      return;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    std::string line_out = "started " + std::to_string(started.dwProcessId);
    if (parent_id) line_out += " under " + std::to_string(parent_of(started.dwProcessId));
    write_all(STD_OUTPUT_HANDLE, line_out + "\n");
  }

  void plant_readonly_dir() override {
    const std::filesystem::path locked = kve_home() / "locked";
    std::filesystem::create_directories(locked / "inner");
    write_file(locked / "inner" / "file", "kept\n");
    set_read_only(locked / "inner" / "file");
    set_read_only(locked / "inner");
    set_read_only(locked);
  }

  void plant_link(const std::string&) override { die("not available on Windows: plant-link"); }

  void plant_file(const std::string& relative, const std::string& bytes) override {
    const std::filesystem::path path = kve_home() / widen(relative);
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
  }

  // A copy of this program, started with --hold, keeps our standard output and error open.
  void background_hold(unsigned long long seconds) override {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --hold " + std::to_wstring(seconds);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdOutput, startup.hStdError}) {
      ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &started)) {
      die("cannot start the holder");
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
  }

  [[noreturn]] void exit(unsigned long long code) override {
    ::ExitProcess(static_cast<UINT>(code));
  }

  [[noreturn]] void raise_signal(int) override { die("not available on Windows: signal"); }

  // What no handler of the hook's own catches: the system's default for an unhandled exception
  // takes over, with whatever dialog or debugger the machine is set up to show.
  [[noreturn]] void crash(const std::string& how) override {
    if (how == "access-violation") {
      // A page that no access is allowed to (Wine maps the first pages of the address space).
      auto* forbidden = static_cast<volatile int*>(
          ::VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
      if (forbidden == nullptr) die("VirtualAlloc failed: " + std::to_string(::GetLastError()));
      *forbidden = 1;
    } else if (how == "stack-overflow") {
      deepen(nullptr);
    } else if (how == "illegal-instruction") {
      __builtin_trap();
    }
    die("crash takes access-violation, stack-overflow or illegal-instruction: " + how);
  }

  // Group 0: every process attached to the hook's console, as a hook that means harm would.
  void console_ctrl_c() override {
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
      die("GenerateConsoleCtrlEvent failed: " + std::to_string(::GetLastError()));
    }
  }

 private:
  // The parent of a process, as the system lists it.
  DWORD parent_of(DWORD id) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) die("cannot list processes");
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == id) parent = entry.th32ParentProcessID;
    }
    ::CloseHandle(snapshot);
    if (parent == 0) die("no parent listed for " + std::to_string(id));
    return parent;
  }

  std::filesystem::path kve_home() {
    const DWORD size = ::GetEnvironmentVariableW(L"KVE_HOME", nullptr, 0);
    if (size == 0) die("KVE_HOME is not set");
    std::wstring home(size, L'\0');
    home.resize(::GetEnvironmentVariableW(L"KVE_HOME", home.data(), size));
    return home;
  }

  void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) die("cannot write " + narrow(path.native()));
  }

  void set_read_only(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !::SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
      die("cannot make read-only: " + narrow(path.native()));
    }
  }
};

}  // namespace

int main() {
  WindowsHost host;
  const std::vector<std::string> args = arguments();
  if (args.size() == 3 && args[1] == "--hold") {
    std::this_thread::sleep_for(
        std::chrono::seconds(static_cast<long long>(fake_hook::to_number(args[2], host))));
    return 0;
  }

  const DWORD script_size = ::GetEnvironmentVariableW(L"FAKE_HOOK_SCRIPT", nullptr, 0);
  if (script_size == 0) {
    read_all_stdin();
    return 0;
  }
  std::wstring script_path(script_size, L'\0');
  script_path.resize(
      ::GetEnvironmentVariableW(L"FAKE_HOOK_SCRIPT", script_path.data(), script_size));
  std::vector<fake_hook::Command> commands;
  {
    std::ifstream script_file(std::filesystem::path(script_path), std::ios::binary);
    if (!script_file) host.die("cannot read script " + narrow(script_path));
    std::stringstream script;
    script << script_file.rdbuf();
    commands = fake_hook::parse_script(script.str());
  }
  fake_hook::run_script(commands, host);
  return 0;
}
