#pragma once
// What a session-start case needs to run the hook program and judge its output.
//
// A case acquires, in this order, and releases in reverse on every way out:
//   auto lock = harness::take_env_lock();
//   auto home = harness::SandboxHome::create();
//   harness::HomeVarGuard guard(home.path());
//   auto command = harness::hook_command(home.path());
//   command.set_stdin(envelope);
//   harness::HookRunResult result = command.run();
// Every failing step throws runner::Failure with its message, located at the case's call.
//
// Environment settings read at run time, when a hook starts:
// - AUTO_PICK_OUTPUT_GRACE_MS, the milliseconds a hook's output streams may stay open after the
//   hook itself has exited (a process it left behind may hold them); afterwards reading stops
//   and what was read is kept. Default 5000.
// - AUTO_PICK_HOOK_TIMEOUT_MS, the milliseconds a hook may run before it and everything it
//   started are ended and the case fails. Unset: no limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/process_output.hpp"
#include "harness/sandbox.hpp"
#include "runner/runner.hpp"

namespace harness {

// How long a hook run took, and how long its output outlived the hook.
struct HookTiming {
  std::chrono::nanoseconds duration{0};  // from the hook's start to its exit
  // From the hook's exit to the end of its output: the part of the output's grace that was used
  // because something the hook started held its output open.
  std::chrono::milliseconds output_after_exit{0};
  std::chrono::milliseconds output_grace{0};  // AUTO_PICK_OUTPUT_GRACE_MS of the run
};

struct HookRunResult {
  ExitStatus status;
  CapturedBytes stdout_bytes;
  CapturedBytes stderr_bytes;
  HookTiming timing;
  // "hint: " lines on what the run shows of the hook's start (a #! line ending in \r), for the
  // account; empty mostly.
  std::string start_hints;
};

// A prepared, not yet started run of `quiln plugin-session-start`.
class HookCommand {
 public:
  // Adds a change to the hook's environment; the last change to a name wins.
  void set_env(std::string name, std::string value);
  void remove_env(std::string name);
  // The bytes fed to the hook's standard input; giving them again replaces them.
  void set_stdin(std::string bytes);

  // Starts the hook, feeds its input, drains both output streams and waits for its end: without
  // a limit, or, when AUTO_PICK_HOOK_TIMEOUT_MS is set, at most that long before the hook and
  // everything it started are ended and the case fails with what it had printed.
  HookRunResult run(runner::SourceLocation where = runner::SourceLocation::current());

  // The hook's whole environment as "NAME=VALUE" entries: the suite's at this moment with the
  // changes applied in order.
  std::vector<std::string> environment() const;

 private:
  friend HookCommand hook_command(const std::filesystem::path& home, runner::SourceLocation where);
  struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // none: remove
  };
  std::string program_;
  bool search_path_ = false;  // only a launcher given by bare name is looked up in PATH
  std::vector<std::string> arguments_;
  std::string origin_;           // where the started program came from, for the hints that name it
  std::filesystem::path quiln_;  // the quiln path itself, also when a launcher starts it
  std::vector<EnvChange> env_changes_;
  std::optional<std::string> stdin_bytes_;
};

// Runs `one_run`, a whole run of the hook with a fresh home, AUTO_PICK_REPEAT times (once when
// unset), up to the first run that fails; that failure, after a hint naming the run, is the
// case's. A value that is not a whole number from 1 to 4294967295 fails the case with a message
// naming the setting.
void repeat_runs(const std::function<void()>& one_run,
                 runner::SourceLocation where = runner::SourceLocation::current());

// Locates quiln (BUILT_EXE_quiln, else beside the suite) and prepares it for the home.
HookCommand hook_command(const std::filesystem::path& home,
                         runner::SourceLocation where = runner::SourceLocation::current());

// A captured stream as UTF-8 text. Views into it, such as a line, stay valid while it lives,
// moves included.
class DecodedText {
 public:
  DecodedText() noexcept = default;

  const char* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  std::string_view view() const noexcept { return bytes_.view(); }
  operator std::string_view() const noexcept { return view(); }

  friend bool operator==(const DecodedText& text, std::string_view other) noexcept {
    return text.view() == other;
  }

 private:
  friend DecodedText decode(CapturedBytes bytes);
  explicit DecodedText(CapturedBytes bytes) noexcept : bytes_(std::move(bytes)) {}
  CapturedBytes bytes_;
};

std::ostream& operator<<(std::ostream& out, const DecodedText& text);

// Valid bytes unchanged, in the very storage they were captured in; each ill-formed stretch as
// U+FFFD, in new storage.
DecodedText decode(CapturedBytes bytes);

// What makes a line of stdout the auto-pick line: the host's key for a hook's own output, and the
// tag; find_auto_pick_line looks for the tag's name, a case for the tag with its brackets.
inline constexpr std::string_view kHookOutputKey = "hookSpecificOutput";
inline constexpr std::string_view kAutoPickTag = "<kve-live-auto-pick>";
inline constexpr std::string_view kAutoPickTagName =
    kAutoPickTag.substr(1, kAutoPickTag.size() - 2);

// The first line of stdout holding both kHookOutputKey and kAutoPickTagName;
// fails the case with both streams quoted when there is none. The view points into `out`.
std::string_view find_auto_pick_line(
    std::string_view out, std::string_view err,
    runner::SourceLocation where = runner::SourceLocation::current());

// What the suite tells the person running it on standard error, beside the report, at the
// runner's moments (runner::run_main): the look-alike settings and the program under test before
// the first case, the time-limit setting after a long-running notice when none is set, and,
// after the summary, that the run tested the stand-in quiln when it did.
runner::RunNotes run_notes() noexcept;

// Exact, case-sensitive byte containment.
bool contains(std::string_view text, std::string_view needle) noexcept;

// What the suite adds for a hook's author to a case's captured output (its standard error),
// beside the case's own messages, which stay as they are: an account of the run, every line of
// it beginning "hook: ", and hints on why a check failed, every line beginning "hint: ". They
// show where the runner shows a case's output: a failing case's section, and with
// --show-output or --nocapture every case's.

// Of each stream, the account shows at most this many bytes, then "[N bytes not shown]".
inline constexpr std::size_t kAccountStreamLimit = 4096;

// "hook: exited with status 0 after 0.012s; stdout: 130 bytes in 1 line; stderr: empty", and a
// hint when something the hook started held its output open after it had exited. Written by
// each case right after the run.
void write_hook_summary(const HookRunResult& run);
// The streams themselves, each line as "hook: | {line}"; written by a case that passed, since a
// failing case's message and hints show what matters.
void write_hook_streams(std::string_view out, std::string_view err);
// On standard error, past the capture, so that a default run shows it, just after the case's
// result line: a passing case whose hook's output outlived the hook by 500 ms or more, or past
// AUTO_PICK_OUTPUT_GRACE_MS, gets one "warning: " line naming the case, how long, and the
// setting. Written by a case that passed.
void warn_of_held_output(const HookTiming& timing);

// Hints, written just before a case fails:
// the exit status was not 0: a signal named, and what stdout held (the message shows stderr).
void hint_exit_status(const ExitStatus& status, std::string_view out);
// the auto-pick line `line` of `out` lacks `missing`: the same with blanks around its colon,
// and a later line that holds every one of `required` and would have passed.
void hint_auto_pick_line(std::string_view out, std::string_view line, std::string_view missing,
                         std::initializer_list<std::string_view> required);
// `text`, the stream named `stream`, holds the forbidden `needle`: the line, with its number.
void hint_forbidden_text(std::string_view text, std::string_view needle, std::string_view stream);

}  // namespace harness
