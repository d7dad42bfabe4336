#include "contract/run_notice.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "contract/settings.hpp"
#include "system/environment.hpp"

namespace harness::detail {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return upper(x) == upper(y); });
}

bool starts_ignoring_case(std::string_view name, std::string_view prefix) {
  return name.size() > prefix.size() && equal_ignoring_case(name.substr(0, prefix.size()), prefix);
}

std::filesystem::path working_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::filesystem::path() : folder;
}

}  // namespace

std::string setting_warnings(const std::vector<std::string>& names,
                             std::string_view launcher_variable, bool names_ignore_case) {
  const std::string_view settings[] = {kQuilnSetting,  kOutputGraceSetting,     kTimeLimitSetting,
                                       kRepeatSetting, kConfiguredQuilnSetting, launcher_variable};
  const auto same = [&](std::string_view a, std::string_view b) {
    return names_ignore_case ? equal_ignoring_case(a, b) : a == b;
  };
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

  std::string text;
  for (const std::string& name : sorted) {
    if (std::any_of(std::begin(settings), std::end(settings),
                    [&](std::string_view setting) { return same(name, setting); })) {
      continue;
    }
    const auto* spelled =
        std::find_if(std::begin(settings), std::end(settings),
                     [&](std::string_view setting) { return equal_ignoring_case(name, setting); });
    if (spelled != std::end(settings)) {
      text += "warning: " + name + " is set but not read: the setting is " + std::string(*spelled) +
              ", and letter case counts\n";
    } else if (starts_ignoring_case(name, kExecutableSettingPrefix)) {
      text += "warning: " + name + " is set but not read: the suite runs only quiln, from " +
              std::string(kQuilnSetting) + "\n";
    } else if (starts_ignoring_case(name, kSettingPrefix)) {
      text += "warning: " + name + " is set but not read: the suite reads only " +
              std::string(kOutputGraceSetting) + ", " + std::string(kTimeLimitSetting) + " and " +
              std::string(kRepeatSetting) + "\n";
    }
  }
  return text;
}

std::string program_note(const LocatedProgram& located, std::string_view launcher_variable,
                         const std::filesystem::path& working_folder) {
  const std::filesystem::path absolute =
      located.quiln.is_absolute() ? located.quiln : working_folder / located.quiln;
  std::string text = "note: testing " + absolute.lexically_normal().string();
  if (located.from_setting) {
    text += " (from " + std::string(quiln_setting_origin(located.from_configure));
    if (located.quiln.is_relative()) {
      text += ", \"" + located.quiln.string() + "\" taken from the working folder";
    }
    text += ")";
  } else {
    text += " (the quiln beside the suite; " + std::string(kQuilnSetting) + " is not set)";
  }
  if (located.launcher) {
    text += " through the launcher \"" + *located.launcher + "\" (from " +
            std::string(launcher_variable) + ")";
  }
  return text + "\n";
}

std::string stand_in_note(const std::filesystem::path& quiln) {
  return "note: this run tested the stand-in quiln that comes with the suite (" +
         quiln.lexically_normal().string() + "), not a hook of your own; to test yours: export " +
         std::string(kQuilnSetting) + "=/absolute/path/to/your/quiln\n";
}

std::string time_limit_note() {
  return "note: no time limit is set: " + std::string(kTimeLimitSetting) +
         "=<milliseconds> ends a hook that runs longer and fails its case\n";
}

void warn_of_look_alike_settings_once(const LocateInputs& inputs) {
  // Once per process, which runs the runner once: every case sees the same environment.
  static std::once_flag warned;
  std::call_once(warned, [&] {
    const bool ignore_case = env_names_equal("a", "A");
    const std::string text =
        setting_warnings(inputs.variable_names, inputs.launcher_variable, ignore_case);
    if (!text.empty()) runner::write_to_stderr(text);
  });
}

void note_program_once(const LocatedProgram& located, const LocateInputs& inputs) {
  static std::once_flag noted;
  std::call_once(noted, [&] {
    runner::write_to_stderr(program_note(located, inputs.launcher_variable, working_folder()));
  });
}

}  // namespace harness::detail

namespace harness {
namespace {

// The notes are told, never judged: whatever goes wrong while making one leaves it out.
template <typename Note>
void quietly(Note note) noexcept {
  try {
    note();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a note that cannot be made is left out
  }
}

// What the later moments say, settled at the first, before any case can change the environment
// (the moments come while cases run, outside the env lock). Only the thread that runs the
// moments, the one that called runner::run_main, touches it.
struct LaterNotes {
  std::string after_long_running;
  std::string after_summary;
};

LaterNotes& later_notes() {
  static LaterNotes notes;
  return notes;
}

void note_before_first_case() noexcept {
  quietly([] {
    const detail::LocateInputs inputs = detail::live_locate_inputs();
    detail::warn_of_look_alike_settings_once(inputs);
    // A quiln that cannot be located fails every case, with its hints, when the cases run.
    const auto located = detail::find_quiln(inputs);
    if (located) detail::note_program_once(*located, inputs);
    LaterNotes& later = later_notes();
    if (!detail::get_env(std::string(detail::kTimeLimitSetting))) {
      later.after_long_running = detail::time_limit_note();
    }
    if (located && detail::is_stand_in(*located, inputs)) {
      later.after_summary = detail::stand_in_note(located->quiln);
    }
  });
}

// Once per run: the first notice is where it helps.
void note_after_long_running_notice() noexcept {
  std::string& text = later_notes().after_long_running;
  if (text.empty()) return;
  runner::write_to_stderr(text);
  text.clear();
}

void note_after_summary() noexcept {
  const std::string& text = later_notes().after_summary;
  if (!text.empty()) runner::write_to_stderr(text);
}

}  // namespace

runner::RunNotes run_notes() noexcept {
  return {.before_first_case = note_before_first_case,
          .after_long_running_notice = note_after_long_running_notice,
          .after_summary = note_after_summary};
}

}  // namespace harness
