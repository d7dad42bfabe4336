// Runs a program on a console it shares with it, as a terminal would, and passes its exit code
// on; console events that reach this host are counted on standard error, never obeyed. Under
// Wine a program started through pipes has no console, so console events could not be checked
// without one.
//
//   console_host [--ctrl-c-after MS] [--temp DIR] PROGRAM [ARGUMENTS...]
//
// --ctrl-c-after raises Ctrl+C on the console MS milliseconds after the start, as a user at the
// terminal would; --temp makes DIR the program's temporary folder and checks, a few seconds after
// the program's end, that DIR holds nothing, so that a hook left running could not have written
// there since either.

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Not SetConsoleCtrlHandler(nullptr, TRUE): that setting is inherited, and the program must
// meet console events as it would on its own.
BOOL WINAPI report(DWORD event) {
  std::fprintf(stderr, "console_host: console event %lu reached the host\n", event);
  return TRUE;
}

// Inheritable copies of the host's own standard handles, which AllocConsole replaces.
HANDLE inheritable(DWORD which) {
  HANDLE copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(which), ::GetCurrentProcess(), &copy, 0,
                    TRUE, DUPLICATE_SAME_ACCESS);
  return copy;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  long ctrl_c_after = -1;
  std::wstring then_empty;
  for (; first + 1 < argc; first += 2) {
    const std::wstring option = argv[first];
    if (option == L"--ctrl-c-after") ctrl_c_after = std::wcstol(argv[first + 1], nullptr, 10);
    else if (option == L"--temp") then_empty = argv[first + 1];
    else break;
  }
  if (first >= argc) {
    std::fprintf(stderr,
                 "usage: console_host [--ctrl-c-after MS] [--temp DIR] PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const HANDLE input = inheritable(STD_INPUT_HANDLE);
  const HANDLE output = inheritable(STD_OUTPUT_HANDLE);
  const HANDLE error = inheritable(STD_ERROR_HANDLE);
  ::FreeConsole();
  if (!::AllocConsole()) {
    std::fprintf(stderr, "console_host: no console: %lu\n", ::GetLastError());
    return 2;
  }
  ::SetConsoleCtrlHandler(report, TRUE);

  if (!then_empty.empty()) {
    ::SetEnvironmentVariableW(L"TMP", then_empty.c_str());
    ::SetEnvironmentVariableW(L"TEMP", then_empty.c_str());
  }
  std::wstring line;
  for (int i = first; i < argc; ++i)
    line += (i > first ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(argv[first], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
    std::fprintf(stderr, "console_host: cannot start: %lu\n", ::GetLastError());
    return 2;
  }
  ::CloseHandle(started.hThread);
  bool raised = false;
  if (ctrl_c_after >= 0 &&
      ::WaitForSingleObject(started.hProcess, static_cast<DWORD>(ctrl_c_after)) == WAIT_TIMEOUT) {
    // Expected to reach this host too, where it is only reported; the suite shares the group.
    raised = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
  }
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 2;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hProcess);
  if (ctrl_c_after >= 0)
    std::fprintf(stderr, "console_host: Ctrl+C raised: %s\n", raised ? "yes" : "no");
  std::fprintf(stderr, "console_host: program exited with %lu\n", code);
  if (!then_empty.empty()) {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(then_empty, failed)) {
      std::fprintf(stderr, "console_host: left behind: %ls\n", entry.path().c_str());
    }
    if (failed) std::fprintf(stderr, "console_host: cannot read %ls\n", then_empty.c_str());
  }
  return static_cast<int>(code);
}
