#pragma once
// The case runner: what a suite declares (its case table) and how it hands it over (run_main).
//
//   const runner::CaseDescriptor kCases[] = {
//       {.name = "adds_numbers", .source_path = ..., .start_line = 12, ..., .run = adds_numbers},
//   };
//   int main(int argc, char** argv) { return runner::run_main(argc, argv, kCases); }
//
// A case passes by returning and fails by throwing: runner::Failure (or runner::fail) carries a
// message and the location of the failing check; any other exception fails the case with its text.

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runner/source_location.hpp"

namespace runner {

// The kind of a case selects its time limits and its JUnit class name.
enum class CaseKind { unit, integration, documentation, unclassified };

// Whether a case passes only by failing, optionally with a text its failure message must contain.
struct ShouldPanic {
  enum class Mode { no, yes, yes_with_text };
  Mode mode = Mode::no;
  std::string_view expected;  // used with Mode::yes_with_text only

  static constexpr ShouldPanic no() { return {}; }
  static constexpr ShouldPanic yes() { return {Mode::yes, {}}; }
  static constexpr ShouldPanic with_text(std::string_view text) {
    return {Mode::yes_with_text, text};
  }
};

// One case, fixed when the suite is built. Positions are 1-based; end_col is just past the name.
struct CaseDescriptor {
  std::string_view name;
  bool ignore = false;
  std::optional<std::string_view> ignore_message;
  ShouldPanic should_panic;
  std::string_view source_path;  // relative to the project root, with the platform's separator
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;
  CaseKind case_kind = CaseKind::unclassified;
  void (*run)() = nullptr;
};

// The failure a case throws: its message and where the failing check stands.
class Failure : public std::exception {
 public:
  explicit Failure(std::string message, SourceLocation where = SourceLocation::current());

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const SourceLocation& where() const noexcept { return where_; }
  // Whether backtraces were switched on at the throw, and then the stack backtrace of the throw
  // point (empty where the system gives none).
  bool backtrace_wanted() const noexcept { return backtrace_wanted_; }
  const std::string& backtrace() const noexcept { return backtrace_; }

 private:
  std::string message_;
  SourceLocation where_;
  bool backtrace_wanted_ = false;
  std::string backtrace_;
};

// Throws a Failure with the message at the caller's location.
[[noreturn]] void fail(std::string message, SourceLocation where = SourceLocation::current());

// A cleanup of something a case holds that must not outlive the process, however it ends. The
// runner ends the process itself on an interrupting signal (SIGINT, SIGTERM, SIGQUIT and the like;
// on Windows Ctrl+C, Ctrl+Break or closing the console), once fail-fast has abandoned cases still
// running, and on std::terminate; before it does, it runs every cleanup still registered, newest
// first. A normal release runs nothing here: the owner releases the thing itself and deregisters.
//
// Acquiring and registering are one step for those exits, and so are releasing and
// deregistering: an exit never finds a thing that exists without its cleanup, nor a cleanup
// of a thing already gone. A cleanup must not throw nor wait without bound.
class ExitCleanup {
 public:
  using Action = std::function<void()>;

  ExitCleanup() noexcept = default;  // registers nothing
  // Runs `acquire` and registers the cleanup it returns. After a failure under fail-fast, the
  // run acquires nothing new: throws Failure instead. While the process is ending, waits for
  // its end.
  static ExitCleanup acquire(const std::function<Action()>& acquire,
                             SourceLocation where = SourceLocation::current());

  ExitCleanup(ExitCleanup&& other) noexcept;
  // Deregisters what this held and takes over the other's registration.
  ExitCleanup& operator=(ExitCleanup&& other) noexcept;
  ExitCleanup(const ExitCleanup&) = delete;
  // Deregisters without running the cleanup.
  ~ExitCleanup();

  // Runs `release` (which must not throw) and deregisters; does nothing when nothing is
  // registered (an empty or moved-from cleanup).
  void release(const std::function<void()>& release) noexcept;

 private:
  void deregister() noexcept;

  // Spliced into the registry while registered, and back when deregistered: the registry never
  // allocates while it holds off the exits.
  std::list<Action> node_;
  std::list<Action>::iterator registered_;
  bool is_registered_ = false;
};

// Restarts the calling case's clock: the time reported for the case, its time limit and the notice
// of a case running for over 60 seconds all count from now. For a case that must first wait for
// something it shares with other cases (a lock another case holds), so that the wait is not
// counted as its own time. Outside a running case it does nothing.
void restart_case_clock() noexcept;

// Stops the calling case's clock until restart_case_clock(): while a case waits for something it
// shares with other cases, no notice of a case running for over 60 seconds comes for it. Outside
// a running case it does nothing.
void pause_case_clock() noexcept;

// The name of the case that runs on the calling thread; empty outside a case.
std::string_view current_case_name() noexcept;

// Writes `text` to the process's own standard error at once, past any case's output capture:
// for what the person running the suite must see whatever the report's format (notes and
// warnings). A failed write is dropped.
void write_to_stderr(std::string_view text) noexcept;

// Moments of a run at which a suite may tell the person running it something on standard error
// (through write_to_stderr), beside the report, which stays as it is. Each is called on the
// thread that writes the report; none comes in a listing or in a run in which no case runs.
struct RunNotes {
  // Once, before the first case starts and before the report begins its line.
  void (*before_first_case)() noexcept = nullptr;
  // After each notice of a case running for over 60 seconds (several worker threads only).
  void (*after_long_running_notice)() noexcept = nullptr;
  // Once, after the run's summary.
  void (*after_summary)() noexcept = nullptr;
};

// Like write_to_stderr, but from a case the text waits until the report has written the case's
// result, so that it never splits a line the report keeps open while the case runs; outside a
// case it is written at once.
void write_after_result(std::string_view text);

// Parses the command line, then helps, lists or runs the cases and reports them on standard output.
// Returns 0 when everything asked for succeeded; otherwise ends the process with status 101 itself.
int run_main(int argc, char** argv, std::span<const CaseDescriptor> cases, RunNotes notes = {});

}  // namespace runner
