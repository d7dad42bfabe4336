// Runs a program on a console it shares with it, as a terminal would, and passes its exit code
// on; console events that reach this host are counted on standard error, never obeyed. Under
// Wine a program started through pipes has no console, so console events could not be checked
// without one.
//
//   console_host PROGRAM [ARGUMENTS...]

#include <windows.h>

#include <cstdio>
#include <string>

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
  ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(which), ::GetCurrentProcess(), &copy, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
  return copy;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: console_host PROGRAM [ARGUMENTS...]\n");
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

  std::wstring line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    std::fprintf(stderr, "console_host: cannot start: %lu\n", ::GetLastError());
    return 2;
  }
  ::CloseHandle(started.hThread);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 2;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hProcess);
  return static_cast<int>(code);
}
