#include "contract/quiln_locator.hpp"

#include <algorithm>
#include <system_error>

#include "contract/hints.hpp"
#include "contract/settings.hpp"
#include "system/environment.hpp"
#include "system/host.hpp"
#include "system/os_error.hpp"
#include "text/escape.hpp"
#include "utf8/utf8.hpp"

namespace harness::detail {
namespace {

constexpr std::string_view kName = "quiln";

std::string locator_message(const std::vector<std::string>& variable_names) {
  std::vector<std::string> others;
  for (const std::string& name : variable_names) {
    if (name.size() > kExecutableSettingPrefix.size() &&
        name.starts_with(kExecutableSettingPrefix) && !env_names_equal(name, kQuilnSetting)) {
      others.push_back(name.substr(kExecutableSettingPrefix.size()));
    }
  }
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());

  std::string message = "cannot locate quiln: `" + std::string(kQuilnSetting) +
                        "` is not set and no quiln stands beside the suite; " +
                        std::string(kExecutableSettingPrefix);
  if (others.empty()) {
    message += " settings are provided only to integration suites";
  } else {
    message += " settings exist only for: ";
    for (std::size_t i = 0; i < others.size(); ++i) {
      if (i > 0) message += ", ";
      message += "\"" + others[i] + "\"";
    }
  }
  return message;
}

std::optional<std::filesystem::path> beside_suite(const LocateInputs& inputs) {
  if (!inputs.self_exe) return std::nullopt;
  std::filesystem::path dir = inputs.self_exe->parent_path();
  if (dir.filename() == "deps") dir = dir.parent_path();
  std::filesystem::path candidate =
      dir / (std::string(kName) + std::string(inputs.executable_suffix));
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
    return std::nullopt;
  return candidate;
}

}  // namespace

LocateInputs live_locate_inputs() {
  LocateInputs inputs;
  inputs.variable = [](const std::string& name) { return get_env(name); };
  for (EnvEntry& entry : env_snapshot()) inputs.variable_names.push_back(std::move(entry.name));
  inputs.self_exe = current_exe();
  inputs.launcher_variable = launcher_setting();
  inputs.executable_suffix = executable_suffix();
  return inputs;
}

std::string_view quiln_setting_origin(bool from_configure) {
  return from_configure ? kConfigureTimeQuiln : kQuilnSetting;
}

std::string program_origin(bool from_setting, const std::optional<std::string>& launcher,
                           std::string_view launcher_variable, bool from_configure) {
  if (launcher) return std::string(launcher_variable);
  return from_setting ? std::string(quiln_setting_origin(from_configure))
                      : "the quiln beside the suite";
}

std::vector<std::string> split_launcher(std::string_view value) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t blank = value.find(' ');
    pieces.emplace_back(value.substr(0, blank));
    if (blank == std::string_view::npos) return pieces;
    value.remove_prefix(blank + 1);
  }
}

namespace {

struct Candidate {
  std::filesystem::path path;
  bool from_setting = false;
  bool from_configure = false;
  std::string problem;  // why the setting names no path; then `path` is empty
};

// BUILT_EXE_quiln unchanged, else the quiln beside the suite; none when neither is there.
std::optional<Candidate> quiln_candidate(const LocateInputs& inputs) {
  if (auto setting = inputs.variable(std::string(kQuilnSetting))) {
    // A value no path can be made of (an unpaired surrogate on Windows) is named as it is.
    std::string problem = path_setting_problem("the program", kQuilnSetting, *setting);
    if (!problem.empty()) return Candidate{{}, true, false, std::move(problem)};
    // Settings are UTF-8 text; a path made from a plain string would read it in the system's
    // narrow encoding on Windows.
    const bool from_configure = inputs.variable(std::string(kConfiguredQuilnSetting)) == setting;
    return Candidate{std::filesystem::path(std::u8string(setting->begin(), setting->end())),
                     true,
                     from_configure,
                     {}};
  }
  if (auto beside = beside_suite(inputs)) return Candidate{*beside, false, false, {}};
  return std::nullopt;
}

// The program to start for a checked candidate: the candidate, or the launcher with its pieces.
LocatedProgram prepared(const Candidate& candidate, const LocateInputs& inputs) {
  LocatedProgram located;
  located.quiln = candidate.path;
  located.from_setting = candidate.from_setting;
  located.from_configure = candidate.from_configure;
  const auto launcher = inputs.variable(inputs.launcher_variable);
  if (launcher && utf8::is_valid(*launcher)) {
    std::vector<std::string> pieces = split_launcher(*launcher);
    located.program = std::move(pieces.front());
    located.search_path = true;  // a launcher path with a directory part is taken as it is
    located.launcher = *launcher;
    located.arguments.assign(std::make_move_iterator(pieces.begin() + 1),
                             std::make_move_iterator(pieces.end()));
    // The launcher may look a bare name up in PATH and start another program of that name:
    // it gets the very path that was checked.
    std::filesystem::path path = candidate.path;
    if (!path.has_parent_path()) path = std::filesystem::path(".") / path;
    located.arguments.push_back(path.string());
  } else {
    located.program = candidate.path.string();
  }
  return located;
}

}  // namespace

LocatedProgram locate_quiln(const LocateInputs& inputs, runner::SourceLocation where) {
  std::optional<Candidate> candidate = quiln_candidate(inputs);
  if (!candidate) throw runner::Failure(locator_message(inputs.variable_names), where);
  if (!candidate->problem.empty()) {
    throw runner::Failure("quiln binary must be built: " + candidate->problem, where);
  }

  // The system's own code and text, as every other error of a run shows them.
  const PathKind kind = path_kind(candidate->path);
  if (kind.error != 0 || !kind.regular_file) {
    const std::string shown = text::quoted(candidate->path.string());
    const std::string diagnostic =
        kind.error != 0 ? "cannot find " + shown + ": " + describe_os_error(kind.error)
                        : shown + " is not a regular file";
    std::error_code no_folder;
    write_hints(missing_quiln_hints(
        candidate->path,
        program_origin(candidate->from_setting, std::nullopt, {}, candidate->from_configure),
        std::filesystem::current_path(no_folder)));
    throw runner::Failure("quiln binary must be built: " + diagnostic, where);
  }
  return prepared(*candidate, inputs);
}

std::optional<LocatedProgram> find_quiln(const LocateInputs& inputs) {
  std::optional<Candidate> candidate = quiln_candidate(inputs);
  if (!candidate || !candidate->problem.empty()) return std::nullopt;
  const PathKind kind = path_kind(candidate->path);
  if (kind.error != 0 || !kind.regular_file) return std::nullopt;
  return prepared(*candidate, inputs);
}

bool is_stand_in(const LocatedProgram& located, const LocateInputs& inputs) {
  if (!inputs.self_exe) return false;
  const std::filesystem::path beside =
      inputs.self_exe->parent_path() / (std::string(kName) + std::string(inputs.executable_suffix));
  std::error_code error;
  return std::filesystem::equivalent(located.quiln, beside, error) && !error;
}

}  // namespace harness::detail
