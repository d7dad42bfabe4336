#pragma once
// The help the runner shows for -h and --help.

#include <string>
#include <string_view>

#include "command_line/option_table.hpp"

namespace runner::detail {

// One option's row: names and hint, the description from column 24, re-filled to 54 columns.
std::string option_row(const OptionSpec& option);

// The whole help, ending in one newline; program is what the usage line names.
std::string help_text(std::string_view program);

}  // namespace runner::detail
