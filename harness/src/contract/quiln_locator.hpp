#pragma once
// Where the quiln executable comes from and through which launcher it is started.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/runner.hpp"

namespace harness::detail {

// What locating reads from the suite's process, injectable for tests.
struct LocateInputs {
  std::function<std::optional<std::string>(const std::string&)> variable;
  std::vector<std::string> variable_names;  // every variable name of the environment
  std::optional<std::filesystem::path> self_exe;
  std::string launcher_variable;  // e.g. "TARGET_LAUNCHER_X86_64_LINUX"
  std::string_view executable_suffix;
};

LocateInputs live_locate_inputs();

struct LocatedProgram {
  std::string program;
  bool search_path = false;            // only a launcher given by bare name is looked up in PATH
  std::vector<std::string> arguments;  // launcher arguments, then the quiln path
  // Where it came from, for the note and the hints that name it.
  std::filesystem::path quiln;  // the path that was checked, as the setting gave it
  bool from_setting = false;    // BUILT_EXE_quiln; else the quiln beside the suite
  // BUILT_EXE_quiln as CTest sets it from the configure setting AUTO_PICK_QUILN.
  bool from_configure = false;
  std::optional<std::string> launcher;  // the launcher setting's value, when one is used
};

// BUILT_EXE_quiln unchanged, else `quiln` beside the suite (beside a "deps" folder's parent),
// prefixed by the target's launcher. Fails the case with the locator's message or with
// "quiln binary must be built: ...".
LocatedProgram locate_quiln(const LocateInputs& inputs, runner::SourceLocation where);
// The same without a word: none where locate_quiln would fail.
std::optional<LocatedProgram> find_quiln(const LocateInputs& inputs);

// Whether the located quiln is the stand-in that comes with the suite: the very file `quiln`
// in the suite's own folder, as a build and an install put them.
bool is_stand_in(const LocatedProgram& located, const LocateInputs& inputs);

// Where the started program came from: the launcher setting's name when a launcher is used,
// else "BUILT_EXE_quiln", "AUTO_PICK_QUILN, set at configure time" or "the quiln beside the
// suite".
std::string program_origin(bool from_setting, const std::optional<std::string>& launcher,
                           std::string_view launcher_variable, bool from_configure = false);
// The setting a path came from: "BUILT_EXE_quiln", or "AUTO_PICK_QUILN, set at configure time".
std::string_view quiln_setting_origin(bool from_configure);

// The launcher setting split at every single blank; two blanks in a row give an empty piece.
std::vector<std::string> split_launcher(std::string_view value);

}  // namespace harness::detail
