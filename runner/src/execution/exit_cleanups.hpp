#pragma once
// The process-level exits of a run and the cleanups that run before them (ExitCleanup in the
// public header registers them).

namespace runner::detail {

// Runs every registered cleanup, newest first, and keeps the exits held off for good: the
// caller ends the process next. Other threads that acquire or release meanwhile wait for that
// end. Safe to call more than once, also from a thread already holding off the exits.
void run_exit_cleanups() noexcept;

// From now on ExitCleanup::acquire throws: a failure under fail-fast starts nothing new.
void refuse_acquisitions() noexcept;

// Runs the cleanups, then ends the process at once with `status`, without running destructors
// of objects that threads still running may use.
[[noreturn]] void end_process(int status) noexcept;

// Runs the cleanups and ends the process as the interrupting signal (or console event) would
// have; called on the thread that watches for them.
[[noreturn]] void end_process_interrupted(int signal) noexcept;

}  // namespace runner::detail
