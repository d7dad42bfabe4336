#pragma once
// quiln's command line, apart from the process: the subcommand, its input and its two streams.

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "session_start.hpp"

namespace quiln {

inline constexpr int kUsageError = 2;

struct CliOutcome {
  int status = 0;
  std::string out;
  std::string err;  // one line prefixed "quiln: " when status is not 0, else empty
};

// Reads all of standard input; nothing when reading failed.
using InputReader = std::function<std::optional<std::string>()>;

// `args` are the arguments after the program name. Input is read only by a subcommand that
// takes it. A refused command line or input prints nothing on standard output.
CliOutcome run_cli(std::span<const std::string> args, const InputReader& read_input,
                   const HookEnvironment& environment);

}  // namespace quiln
