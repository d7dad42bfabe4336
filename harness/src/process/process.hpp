#pragma once
// Running one child process to its end with all three standard streams piped to us.

#include "process/process_terms.hpp"

namespace harness::detail {

// Starts the child, feeds its input and drains its output, waits for it (within the time limit,
// if any) and for its output (within the grace), and leaves nothing of the run behind. Throws
// OsError when the child cannot be started or waited for. A child that stops reading ends its
// input: the write fails (the process ignores SIGPIPE, as runner::run_main has it) and the rest
// of the input is dropped.
ProcessResult run_process(const ProcessSpec& spec);

}  // namespace harness::detail
