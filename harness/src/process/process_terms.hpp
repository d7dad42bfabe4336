#pragma once
// What a child process is started with, and what its run came to.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "harness/process_output.hpp"
#include "process/capture_buffer.hpp"

namespace harness::detail {

struct ProcessSpec {
  std::string program;
  // Looked up in PATH when it has no directory part; otherwise a bare name means the current
  // directory.
  bool search_path = false;
  std::vector<std::string> arguments;      // without the program itself
  std::vector<std::string> environment;    // "NAME=VALUE" entries, the child's whole environment
  std::optional<std::string> stdin_bytes;  // none: the child's input is closed unwritten
  // How long the output streams may stay open once the child itself has exited (a process it
  // left behind may hold them); what was read until then is kept.
  std::chrono::milliseconds output_grace{5000};
  // When set, a child that has not exited this long after its start is ended together with
  // everything it started (the child always runs in a process group, or job object, of its own).
  std::optional<std::chrono::milliseconds> time_limit;
};

struct ProcessResult {
  ExitStatus status;
  CapturedBytes stdout_bytes;
  CapturedBytes stderr_bytes;
  // Set when that stream could not be read whole; its bytes are then empty and must not be
  // judged.
  std::optional<CaptureFailure> stdout_failure;
  std::optional<CaptureFailure> stderr_failure;
  bool timed_out = false;  // ended at the time limit; the output is what was read until then
  // Whether every process the child started is known to be gone once the run is over, not only
  // those that stayed in its process group (never on Windows: one started naming another parent
  // is outside the child's job).
  bool ended_whole = true;
  // From the child's exit to the end of its output, at most about the grace: the part of the
  // grace used because something the child started held the output open.
  std::chrono::milliseconds output_after_exit{0};
};

}  // namespace harness::detail
