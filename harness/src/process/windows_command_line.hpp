#pragma once
// The command lines Windows programs are started with. Pure text, so the rules are tested on
// every platform; only process_windows.cpp starts anything with them.

#include <string>
#include <string_view>
#include <vector>

namespace harness::detail {

// Whether Windows would run the file through cmd.exe: its extension is .bat or .cmd, in any
// letter case, whatever trailing dots and blanks follow it.
bool is_batch_file(std::string_view path) noexcept;

// The line for a program that parses its arguments as the C runtime (and CommandLineToArgvW)
// does: the program quoted, every argument read back exactly.
std::string program_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments);

// What follows "cmd.exe /d /e:ON /v:OFF /s /c " to run a batch file: the whole line between one
// more pair of quotes, which /s strips. The path is always quoted and an argument is quoted when
// cmd or the batch would otherwise split or interpret it, so `&`, `^`, `(`, `;` and the like
// arrive as written (with delayed expansion off, `!` too). cmd expands `%` even between quotes
// and reads `"` and line breaks as structure, whatever escaping is tried: such a path or
// argument is refused with an OsError naming the character, rather than run something else.
std::string batch_command_line(std::string_view batch, const std::vector<std::string>& arguments);

}  // namespace harness::detail
