#pragma once
// The baseline the benchmarks compare the suite with: one child process started with
// posix_spawn, its input written through a pipe, both outputs read through pipes, then waited for.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ChildSpec {
  std::string program;
  std::vector<std::string> arguments;    // without the program itself
  std::vector<std::string> environment;  // the child's whole environment, "NAME=VALUE"
  std::string input;                     // small enough to fit in a pipe
  bool keep_output = true;               // false: read and discard
  int output_pipe_size = 0;              // bytes the output pipes hold; 0: the system's default
};

struct ChildResult {
  int wait_status = 0;
  std::uint64_t out_bytes = 0;
  std::uint64_t err_bytes = 0;
  std::string out;  // empty unless kept
  std::string err;
};

// Exits the process with a message when the child cannot be started or waited for.
ChildResult run_child(const ChildSpec& spec);

// This process's environment as "NAME=VALUE" entries.
std::vector<std::string> current_environment();

}  // namespace bench
