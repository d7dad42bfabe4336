#include "quiln_locator.hpp"

#include <algorithm>
#include <system_error>

#include "environment.hpp"
#include "hints.hpp"
#include "host.hpp"
#include "os_error.hpp"
#include "text/escape.hpp"
#include "utf8/utf8.hpp"

namespace harness::detail {
namespace {

constexpr std::string_view kPrefix = "BUILT_EXE_";
constexpr std::string_view kName = "quiln";

std::string locator_message(const std::vector<std::string>& variable_names) {
  std::vector<std::string> others;
  for (const std::string& name : variable_names) {
    if (name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
        !env_names_equal(name, std::string(kPrefix) + std::string(kName))) {
      others.push_back(name.substr(kPrefix.size()));
    }
  }
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());

  std::string message =
      "cannot locate quiln: `BUILT_EXE_quiln` is not set and no quiln stands beside the suite";
  if (others.empty()) {
    message += "; BUILT_EXE_ settings are provided only to integration suites";
  } else {
    message += "; BUILT_EXE_ settings exist only for: ";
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
  inputs.launcher_variable = target_launcher_variable();
  inputs.executable_suffix = executable_suffix();
  return inputs;
}

std::string program_origin(bool from_setting, const std::optional<std::string>& launcher,
                           std::string_view launcher_variable) {
  if (launcher) return std::string(launcher_variable);
  return from_setting ? std::string(kQuilnSetting) : "the quiln beside the suite";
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

LocatedProgram locate_quiln(const LocateInputs& inputs, runner::SourceLocation where) {
  std::filesystem::path candidate;
  bool from_setting = false;
  if (auto setting = inputs.variable(std::string(kQuilnSetting))) {
    from_setting = true;
    const std::string problem = path_setting_problem("the program", kQuilnSetting, *setting);
    if (!problem.empty()) throw runner::Failure("quiln binary must be built: " + problem, where);
    // Settings are UTF-8 text; a path made from a plain string would read it in the system's
    // narrow encoding on Windows.
    candidate = std::filesystem::path(std::u8string(setting->begin(), setting->end()));
  } else if (auto beside = beside_suite(inputs)) {
    candidate = *beside;
  } else {
    throw runner::Failure(locator_message(inputs.variable_names), where);
  }

  // The system's own code and text, as every other error of a run shows them.
  const PathKind kind = path_kind(candidate);
  if (kind.error != 0 || !kind.regular_file) {
    const std::string shown = text::quoted(candidate.string());
    const std::string diagnostic =
        kind.error != 0 ? "cannot find " + shown + ": " + describe_os_error(kind.error)
                        : shown + " is not a regular file";
    std::error_code no_folder;
    write_hints(missing_quiln_hints(candidate, program_origin(from_setting, std::nullopt, {}),
                                    std::filesystem::current_path(no_folder)));
    throw runner::Failure("quiln binary must be built: " + diagnostic, where);
  }

  LocatedProgram located;
  located.quiln = candidate;
  located.from_setting = from_setting;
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
    if (!candidate.has_parent_path()) candidate = std::filesystem::path(".") / candidate;
    located.arguments.push_back(candidate.string());
  } else {
    located.program = candidate.string();
  }
  return located;
}

}  // namespace harness::detail
