// A hook for the capture benchmark: reads its envelope to the end, writes BENCH_FLOOD_MIB
// mebibytes of 1 KiB lines on standard output, then one auto-pick line, and exits 0.
// With BENCH_FLOOD_FAIL set, the failing twin: the lines go to standard error, no auto-pick line
// follows, and it exits 1, so the suite quotes the whole flood in its failure report.
// Started as `flood_hook plugin-session-start`, like quiln; the arguments are not looked at.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) std::_Exit(3);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

int main() {
  char input[4096];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, input, sizeof input);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }

  const char* setting = std::getenv("BENCH_FLOOD_MIB");
  const long mebibytes = setting != nullptr ? std::strtol(setting, nullptr, 10) : 0;
  // One mebibyte per write: the producer stays cheap and the same for every reader measured.
  std::string chunk;
  for (int line = 0; line < 1024; ++line) chunk += std::string(1023, 'x') + '\n';
  const bool failing = std::getenv("BENCH_FLOOD_FAIL") != nullptr;
  const int fd = failing ? STDERR_FILENO : STDOUT_FILENO;
  for (long i = 0; i < mebibytes; ++i) write_all(fd, chunk);
  if (failing) return 1;
  write_all(STDOUT_FILENO,
            "{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\","
            "\"additionalContext\":\"<kve-live-auto-pick>bench</kve-live-auto-pick>\"}}\n");
  return 0;
}
