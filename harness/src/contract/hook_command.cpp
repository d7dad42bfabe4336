#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "contract/hints.hpp"
#include "contract/quiln_locator.hpp"
#include "contract/run_notice.hpp"
#include "contract/settings.hpp"
#include "harness/harness.hpp"
#include "process/process.hpp"
#include "sandbox/home_variable.hpp"
#include "system/environment.hpp"
#include "system/host.hpp"
#include "system/os_error.hpp"
#include "text/decimal_number.hpp"

namespace harness {
namespace {

// A stream that could not be read whole fails the case: judging what is left of it could turn
// a hook that printed the forbidden tag into a pass.
void check_captured(const std::optional<detail::CaptureFailure>& failure, std::string_view stream,
                    runner::SourceLocation where) {
  if (!failure) return;
  throw runner::Failure("failed to capture quiln plugin-session-start " + std::string(stream) +
                            ": " + detail::describe_os_error(failure->error) + " after reading " +
                            std::to_string(failure->bytes_read) + " bytes",
                        where);
}

constexpr std::chrono::milliseconds kDefaultOutputGrace{5000};
constexpr std::uint64_t kMaxSetting = 4294967295;

// A setting of a whole number of `unit`: none when unset. Anything but a whole number from
// `least` to kMaxSetting, after at most one leading '+', fails the case: running the hook under
// some other bound than the one asked for would judge it under conditions nobody chose.
// `setting`, the value the setting `name` has, judged: none, or a whole number of `unit`s.
std::optional<std::uint64_t> judged_number(std::string_view name,
                                           const std::optional<std::string>& setting,
                                           std::string_view unit, std::uint64_t least,
                                           runner::SourceLocation where) {
  if (!setting) return std::nullopt;
  const text::DecimalNumber number = text::parse_decimal(*setting, kMaxSetting);
  if (!number.value || *number.value < least) {
    throw runner::Failure(std::string(name) + " is `" + *setting +
                              "`, should be a whole number of " + std::string(unit) + " from " +
                              std::to_string(least) + " to " + std::to_string(kMaxSetting),
                          where);
  }
  return *number.value;
}

std::optional<std::uint64_t> number_setting(std::string_view name, std::string_view unit,
                                            std::uint64_t least, runner::SourceLocation where) {
  return judged_number(name, detail::get_env(std::string(name)), unit, least, where);
}

// AUTO_PICK_REPEAT, read once for the process: by the first case to ask, under the lock, as every
// look at the environment while cases run (another case's HomeVarGuard may be changing it). The
// cases after it take that reading, so that each case takes the lock once, for its run: a second
// taking woke a waiting case for nothing at every hand-over. Each case judges the value itself,
// so a refused one fails every case; a reading that could not be made is made by each case.
std::uint64_t repeat_count(runner::SourceLocation where) {
  static std::once_flag once;
  static std::optional<std::optional<std::string>> shared;
  std::call_once(once, [] {
    try {
      const EnvLockHold lock = take_env_lock();
      shared = detail::get_env(std::string(detail::kRepeatSetting));
    } catch (...) {  // NOLINT(bugprone-empty-catch): each case reads it for itself then
    }
  });
  if (shared) return judged_number(detail::kRepeatSetting, *shared, "runs", 1, where).value_or(1);
  const EnvLockHold lock = take_env_lock();
  return number_setting(detail::kRepeatSetting, "runs", 1, where).value_or(1);
}

std::optional<std::chrono::milliseconds> milliseconds_setting(std::string_view name,
                                                              std::uint64_t least,
                                                              runner::SourceLocation where) {
  const auto millis = number_setting(name, "milliseconds", least, where);
  if (!millis) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*millis));
}

}  // namespace

void HookCommand::set_env(std::string name, std::string value) {
  env_changes_.push_back({std::move(name), std::move(value)});
}

void HookCommand::remove_env(std::string name) {
  env_changes_.push_back({std::move(name), std::nullopt});
}

void HookCommand::set_stdin(std::string bytes) { stdin_bytes_ = std::move(bytes); }

std::vector<std::string> HookCommand::environment() const {
  std::vector<detail::EnvEntry> entries = detail::env_snapshot();
  for (const EnvChange& change : env_changes_) {
    std::erase_if(entries, [&](const detail::EnvEntry& entry) {
      return detail::env_names_equal(entry.name, change.name);
    });
    if (change.value) entries.push_back({change.name, *change.value});
  }
  std::vector<std::string> block;
  block.reserve(entries.size());
  for (const detail::EnvEntry& entry : entries) block.push_back(entry.name + "=" + entry.value);
  return block;
}

namespace {

// The variables a case's changes set or remove in the end, in the order first named.
std::vector<detail::EnvSetting> net_changes(const auto& changes) {
  std::vector<detail::EnvSetting> settings;
  for (const auto& change : changes) {
    const auto same = std::find_if(settings.begin(), settings.end(), [&](const auto& setting) {
      return detail::env_names_equal(setting.name, change.name);
    });
    if (same == settings.end()) {
      settings.push_back({change.name, change.value});
    } else {
      same->value = change.value;
    }
  }
  return settings;
}

// What the account shows of the hook's environment: the KVE_HOME it inherits (from the case's
// HomeVarGuard), unless the case changed that itself, then the case's net changes.
std::vector<detail::EnvSetting> shown_environment(std::vector<detail::EnvSetting> changes) {
  const std::string home(detail::kHomeVariable);
  if (std::none_of(changes.begin(), changes.end(), [&](const detail::EnvSetting& change) {
        return detail::env_names_equal(change.name, home);
      })) {
    changes.insert(changes.begin(), {home, detail::get_env(home)});
  }
  return changes;
}

}  // namespace

HookRunResult HookCommand::run(runner::SourceLocation where) {
  // What the hook is sent, first in the account: a failing case shows it above its message.
  detail::write_hints(detail::hook_input_text(stdin_bytes_.value_or(""),
                                              shown_environment(net_changes(env_changes_))));
  detail::ProcessSpec spec;
  spec.program = program_;
  spec.search_path = search_path_;
  spec.arguments = arguments_;
  spec.environment = environment();
  spec.stdin_bytes = stdin_bytes_;
  spec.output_grace =
      milliseconds_setting(detail::kOutputGraceSetting, 0, where).value_or(kDefaultOutputGrace);
  spec.time_limit = milliseconds_setting(detail::kTimeLimitSetting, 1, where);
  detail::ProcessResult result;
  const auto started = std::chrono::steady_clock::now();
  try {
    result = detail::run_process(spec);
  } catch (const detail::StartError& error) {
    // What the system's twin found out about the start replaces the guess from the error's
    // kind; the hints on where the path came from stay.
    const bool explained = !error.hint().empty();
    if (explained) std::cerr << error.hint() << '\n';
    std::error_code no_folder;
    detail::write_hints(detail::start_failure_hints(explained ? "" : error.kind(), program_,
                                                    search_path_, origin_,
                                                    std::filesystem::current_path(no_folder)));
    throw runner::Failure(std::string("failed to run quiln plugin-session-start: ") + error.what(),
                          where);
  } catch (const detail::OsError& error) {
    // Met while the hook ran: nothing about its path.
    throw runner::Failure(std::string("failed to run quiln plugin-session-start: ") + error.what(),
                          where);
  } catch (const std::system_error& error) {
    // A thread of the run could not be started.
    throw runner::Failure(
        "failed to run quiln plugin-session-start: " + detail::describe_os_error(error.code()),
        where);
  }
  check_captured(result.stdout_failure, "stdout", where);
  check_captured(result.stderr_failure, "stderr", where);
  const auto ran_for = std::chrono::steady_clock::now() - started;
  if (result.timed_out) {
    const DecodedText out = decode(std::move(result.stdout_bytes));
    const DecodedText err = decode(std::move(result.stderr_bytes));
    detail::write_hints(detail::timed_out_summary_text(ran_for, out, err));
    throw runner::Failure(
        "quiln plugin-session-start did not finish within " +
            std::to_string(spec.time_limit->count()) + " ms (" +
            std::string(detail::kTimeLimitSetting) + ") and was ended with " +
            (result.ended_whole
                 ? "everything it started"
                 : "the processes of its " + std::string(detail::process_group_word())) +
            "; got stdout:\n" + std::string(out) + "\nstderr:\n" + std::string(err),
        where);
  }
  // The hook's own time: the wait for output it left open is given apart.
  const HookTiming timing{
      ran_for - std::min<std::chrono::nanoseconds>(ran_for, result.output_after_exit),
      result.output_after_exit, spec.output_grace};
  return {result.status, std::move(result.stdout_bytes), std::move(result.stderr_bytes), timing,
          detail::interpreter_exit_hint(result.status, quiln_)};
}

void repeat_runs(const std::function<void()>& one_run, runner::SourceLocation where) {
  const std::uint64_t runs = repeat_count(where);
  for (std::uint64_t run = 1; run <= runs; ++run) {
    if (runs > 1) detail::write_hints(detail::run_heading(run, runs));
    try {
      one_run();
    } catch (...) {
      if (runs > 1) detail::write_hints(detail::failed_run_hint(run, runs));
      throw;
    }
  }
}

HookCommand hook_command(const std::filesystem::path& home, runner::SourceLocation where) {
  const detail::LocateInputs inputs = detail::live_locate_inputs();
  detail::warn_of_look_alike_settings_once(inputs);
  detail::LocatedProgram located = detail::locate_quiln(inputs, where);
  detail::note_program_once(located, inputs);
  HookCommand command;
  command.origin_ = detail::program_origin(located.from_setting, located.launcher,
                                           inputs.launcher_variable, located.from_configure);
  command.quiln_ = located.quiln;
  command.program_ = std::move(located.program);
  command.search_path_ = located.search_path;
  command.arguments_ = std::move(located.arguments);
  command.arguments_.emplace_back("plugin-session-start");
  // KVE_HOME is the suite's own, which the case's HomeVarGuard points at the home: the hook
  // inherits it with the rest of the suite's environment.
  const std::string home_text = home.string();
  for (const char* name : {"HOME", "USERPROFILE"}) command.set_env(name, home_text);
  for (const char* name : {"QUILN_HANDOFF_CHILD", "KVE_TRAMPOLINE_GUARD", "QUILN_ECHO_COMMUNE",
                           "QUILN_SKIP_RESUME", "CLAUDE_CODE_TEAM_NAME"}) {
    command.remove_env(name);
  }
  return command;
}

}  // namespace harness
