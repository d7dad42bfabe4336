// quiln: the stand-in for the companion program whose session-start hook the suite checks.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli.hpp"
#include "platform.hpp"

namespace {

std::optional<std::string> read_all_stdin() {
  std::string bytes;
  // Off the stack: a small `ulimit -s` leaves the program little of it.
  std::vector<char> buffer(std::size_t{64} << 10);
  for (;;) {
    const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), stdin);
    bytes.append(buffer.data(), count);
    if (count < buffer.size()) break;
  }
  if (std::ferror(stdin)) return std::nullopt;
  return bytes;
}

bool write_all(std::FILE* stream, const std::string& bytes) {
  if (bytes.empty()) return true;
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
         std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  quiln::platform::use_binary_stdio();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  quiln::HookEnvironment environment;
  environment.handoff_child = quiln::platform::env_text("QUILN_HANDOFF_CHILD") == "1";
  environment.data_home = quiln::platform::env_path("KVE_HOME");

  const quiln::CliOutcome outcome = quiln::run_cli(args, read_all_stdin, environment);
  if (!write_all(stdout, outcome.out)) {
    write_all(stderr, "quiln: cannot write standard output\n");
    return quiln::kUsageError;
  }
  write_all(stderr, outcome.err);
  return outcome.status;
}
