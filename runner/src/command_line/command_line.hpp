#pragma once
// Turns the process's arguments and the TESTRUN_* settings into RunOptions, help or a refusal.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "command_line/run_options.hpp"
#include "command_line/setting_problem.hpp"
#include "command_line/testrun_settings.hpp"

namespace runner::detail {

struct ParsedOptions {
  RunOptions options;
  // Written to standard output, as is, before anything else ("warning: `--logfile` is deprecated").
  std::string notice;
  // Written to standard error, as is, before anything else: the same warning with its newline,
  // where standard output carries a machine-readable report that must parse from its first byte.
  std::string error_notice;
};
struct HelpRequested {
  std::string text;  // the whole help text, for standard output
};
struct Refusal {
  std::string message;  // written as "error: {message}\n" on standard error; status 101
};

using ParseResult = std::variant<ParsedOptions, HelpRequested, Refusal, SettingProblem>;

// args holds the program path first (it may be empty: "..." then stands in the usage line).
ParseResult parse_command_line(std::span<const std::string> args, const EnvLookup& env);

}  // namespace runner::detail
