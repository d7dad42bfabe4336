#pragma once
// What the suite adds for a hook's author to a case's captured output, beside the case's own
// messages: an account of the run, each line beginning "hook: ", and hints on why a check
// failed, each line beginning "hint: ". The texts are made here; the public writers in
// harness.hpp put them on the case's standard error, which the runner captures.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.hpp"

namespace harness::detail {

// From how long on the output outliving the hook is told: a hook's own streams close with it,
// give or take a scheduling delay.
inline constexpr std::chrono::milliseconds kHeldOutputNotice{100};
// From how long it is also warned of on standard error for a passing case, unless the output
// grace ran out first: a system's own delay in closing a dead program's pipes (Wine's is about
// 100 ms) must not earn a warning in every default run.
inline constexpr std::chrono::milliseconds kHeldOutputWarning{500};
// A quoted line is cut after this many bytes.
inline constexpr std::size_t kQuotedLineLimit = 200;

// `line` with control characters written visibly (\r, \t, \n, \xHH), cut after kQuotedLineLimit
// bytes with " [N bytes not shown]".
std::string visible_line(std::string_view line);

std::string hook_summary_text(const ExitStatus& status, const HookTiming& timing,
                              std::string_view out, std::string_view err);
std::string hook_streams_text(std::string_view out, std::string_view err);
// A run ended at its time limit: "hook: was still running at the time limit
// (AUTO_PICK_HOOK_TIMEOUT_MS) and was ended after 5.001s; stdout: ...; stderr: ...".
std::string timed_out_summary_text(std::chrono::nanoseconds duration, std::string_view out,
                                   std::string_view err);

// One variable the case set for the hook (a value) or removed (none).
struct EnvSetting {
  std::string name;
  std::optional<std::string> value;
};
// What the case sent the hook: its standard input whole and the variables it set or removed,
// each "hook: " line; control characters are shown, never sent.
std::string hook_input_text(std::string_view stdin_bytes, const std::vector<EnvSetting>& env);

// A passing case whose hook's output outlived the hook by kHeldOutputWarning or more, or past
// the output grace: one "warning: " line naming the case, for standard error; empty otherwise.
std::string held_output_warning(std::string_view case_name, const HookTiming& timing);

// A hook that exited 126 or 127 (a shell's or env's "cannot run" and "not found") whose first
// line is a "#!" line ending in \r: the same hint as for a script the system cannot start.
std::string interpreter_exit_hint(const ExitStatus& status, const std::filesystem::path& script);

// Under AUTO_PICK_REPEAT: "hook: run 3 of 30" before each run, and "hint: failed in run 3 of
// 30 (AUTO_PICK_REPEAT)" before the failure of the run that failed.
std::string run_heading(std::uint64_t run, std::uint64_t runs);
std::string failed_run_hint(std::uint64_t run, std::uint64_t runs);

std::string exit_status_hints(const ExitStatus& status, std::string_view out);
std::string scattered_needles_hint(std::string_view out, std::string_view first_needle,
                                   std::string_view second_needle);
std::string auto_pick_line_hints(std::string_view out, std::string_view line,
                                 std::string_view missing,
                                 std::initializer_list<std::string_view> required);
std::string forbidden_text_hint(std::string_view text, std::string_view needle,
                                std::string_view stream);

// Where the program that was started, or looked for, came from: "BUILT_EXE_quiln", "the quiln
// beside the suite", or the launcher setting's name.
std::string missing_quiln_hints(const std::filesystem::path& candidate, std::string_view origin,
                                const std::filesystem::path& working_folder);
std::string start_failure_hints(std::string_view error_kind, const std::string& program,
                                bool search_path, std::string_view origin,
                                const std::filesystem::path& working_folder);

// Writes to the case's standard error, where the runner captures it.
void write_hints(std::string_view text);

}  // namespace harness::detail
