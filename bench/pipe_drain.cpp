// The capture benchmark's baseline: runs a hook once with the clean-startup envelope and reads
// both of its outputs to the end, keeping nothing. Prints the byte counts.
//
// Usage: pipe_drain HOOK [PIPE_SIZE]
//
// PIPE_SIZE, in bytes, widens the output pipes as the suite widens its own.

#include <sys/wait.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "child_process.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: pipe_drain HOOK [PIPE_SIZE]\n");
    return 2;
  }
  bench::ChildSpec spec;
  spec.program = argv[1];
  spec.arguments = {"plugin-session-start"};
  spec.environment = bench::current_environment();
  spec.input = R"({"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"})";
  spec.keep_output = false;
  if (argc == 3) spec.output_pipe_size = std::atoi(argv[2]);
  const bench::ChildResult result = bench::run_child(spec);
  std::printf("stdout %" PRIu64 " bytes, stderr %" PRIu64 " bytes\n", result.out_bytes,
              result.err_bytes);
  return WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == 0 ? 0 : 1;
}
