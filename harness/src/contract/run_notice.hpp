#pragma once
// What the person running the suite is told on standard error before the first hook of a run
// starts: a warning for each environment name that looks like one of the suite's settings but
// is not read, and a note naming the program under test. Never on standard output, so machine
// reports stay clean, and never in a listing, which runs no case.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "contract/quiln_locator.hpp"

namespace harness::detail {

// The names the harness reads: BUILT_EXE_quiln, the two AUTO_PICK_ settings and the launcher
// setting of this build's target. Where names ignore letter case (Windows), a name differing
// only in case is read too, and only unknown names are warned of.
std::string setting_warnings(const std::vector<std::string>& names,
                             std::string_view launcher_variable, bool names_ignore_case);

// "note: testing /abs/quiln (from BUILT_EXE_quiln)", with the launcher when one is used.
std::string program_note(const LocatedProgram& located, std::string_view launcher_variable,
                         const std::filesystem::path& working_folder);

// "note: this run tested the stand-in quiln that comes with the suite (...)", after the summary.
std::string stand_in_note(const std::filesystem::path& quiln);
// After the first notice of a long-running case, when no time limit is set.
std::string time_limit_note();

// Both, each once per process (the runner runs once): the warnings before locating, the note
// once quiln is located.
void warn_of_look_alike_settings_once(const LocateInputs& inputs);
void note_program_once(const LocatedProgram& located, const LocateInputs& inputs);

}  // namespace harness::detail
