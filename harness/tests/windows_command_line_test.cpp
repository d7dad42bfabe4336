// The command lines Windows programs and batch files are started with; pure text, so checked on
// every platform. hook_run_windows_test.cpp starts real batch files with them under Windows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/windows_command_line.hpp"
#include "system/os_error.hpp"
#include "test_support.hpp"

namespace {

using harness::detail::batch_command_line;
using harness::detail::is_batch_file;
using harness::detail::program_command_line;

// Case is ignored and only the last extension of the final component counts, so a folder named
// `a.bat` does not make its contents batch files. Trailing dots and blanks are dropped first, as
// Windows drops them when it opens a file: "hook.cmd . " is judged as "hook.cmd", while
// "hook.exe." still ends in .exe.
TEST(WindowsCommandLine, BatchFilesAreKnownByTheirExtensionInAnyCase) {
  struct Case {
    const char* path;
    bool batch;
  };
  const Case cases[] = {
      {"C:\\hooks\\hook.bat", true},
      {"hook.CMD", true},
      {"C:\\x\\Hook.Bat", true},
      {"quiln.exe", false},
      {"hook.bat.exe", false},
      {"C:\\a.bat\\quiln", false},
      {"bat", false},
      {".cmdx", false},
      {"", false},
      {"hook.bat.", true},
      {"hook.cmd . ", true},
      {"hook.exe.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_batch_file(c.path), c.batch) << c.path;
}

// The program is quoted even without blanks; an argument only when it is empty or holds a blank, a
// tab or a quote.
TEST(WindowsCommandLine, ProgramsGetTheirPathQuotedAndArgumentsAsTheCRuntimeReadsThem) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string line;
  };
  // Backslashes count only before a quote. `plain\` therefore stays bare, while `trailing space\`
  // is quoted and its backslash doubled, or it would escape the closing quote. No cmd reads this
  // line, so & % ^ pass unquoted.
  const Case cases[] = {
      {"C:\\q\\quiln.exe", {"plugin-session-start"}, R"("C:\q\quiln.exe" plugin-session-start)"},
      {"C:\\Program Files\\quiln.exe", {}, R"("C:\Program Files\quiln.exe")"},
      {"quiln", {"", "two words", "tab\there"}, "\"quiln\" \"\" \"two words\" \"tab\there\""},
      {"q",
       {"quote\"inside", "\\\"", "trailing space\\", "plain\\"},
       R"("q" "quote\"inside" "\\\"" "trailing space\\" plain\)"},
      {"q", {"a&b", "50%", "a^b"}, R"("q" a&b 50% a^b)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(program_command_line(c.program, c.arguments), c.line) << c.line;
}

// The whole line stands in a second pair of quotes for cmd to strip, which leaves the pair around
// the batch path in place.
TEST(WindowsCommandLine, BatchArgumentsAreQuotedWhereCmdWouldSplitOrInterpretThem) {
  struct Case {
    std::string batch;
    std::vector<std::string> arguments;
    std::string line;
  };
  // Comma, semicolon and equals sign separate a batch file's parameters, so they force quotes as a
  // blank does. The raw string with the delimiter `x` needs it, because `"(x)"` holds the `)"`
  // that would end a plain one.
  const Case cases[] = {
      {"C:\\work\\a&b\\hook.bat",
       {"plugin-session-start"},
       R"(""C:\work\a&b\hook.bat" plugin-session-start")"},
      {"C:\\hook.cmd",
       {"a^b", "x&y", "p|q", "<in>", "(x)", "!OS!", "@at"},
       R"x(""C:\hook.cmd" "a^b" "x&y" "p|q" "<in>" "(x)" "!OS!" "@at"")x"},
      {"C:\\hook.cmd",
       {"", "two words", "a,b", "a;b", "a=b", "tab\tx"},
       "\"\"C:\\hook.cmd\" \"\" \"two words\" \"a,b\" \"a;b\" \"a=b\" \"tab\tx\"\""},
      {"C:\\hook.cmd",
       {"C:\\dir\\", "C:\\dir with blank\\", "back\\slash"},
       R"(""C:\hook.cmd" C:\dir\ "C:\dir with blank\\" back\slash")"},
      {"C:\\hook.cmd", {}, R"(""C:\hook.cmd"")"},
  };
  for (const Case& c : cases) EXPECT_EQ(batch_command_line(c.batch, c.arguments), c.line) << c.line;
}

// Quoting cannot protect these characters from cmd, so the call throws instead of building a line
// that would run differently.
TEST(WindowsCommandLine, WhatCmdInterpretsEvenBetweenQuotesIsRefusedByName) {
  struct Case {
    std::string batch;
    std::vector<std::string> arguments;
    std::string message;
  };
  // Arguments are numbered from 1 without the batch path: "50%" after "ok" is argument 2. The
  // messages show values escaped, hence the doubled backslashes in raw strings.
  const Case cases[] = {
      {"C:\\p%OS%q\\hook.bat",
       {"plugin-session-start"},
       R"(cannot start "C:\\p%OS%q\\hook.bat": the batch file's path holds `%`, which cmd expands as a variable; a batch file is not run with it)"},
      {"C:\\wrap.cmd",
       {"ok", "50%"},
       R"(cannot start "C:\\wrap.cmd": argument 2 "50%" holds `%`, which cmd expands as a variable; a batch file is not run with it)"},
      {"C:\\wrap.cmd",
       {"say \"hi\""},
       R"(cannot start "C:\\wrap.cmd": argument 1 "say \"hi\"" holds a double quote, which cmd reads as the end of quoting; a batch file is not run with it)"},
      {"C:\\wrap.cmd",
       {"two\nlines"},
       R"(cannot start "C:\\wrap.cmd": argument 1 "two\nlines" holds a line break, which ends cmd's command; a batch file is not run with it)"},
      {"C:\\wrap.cmd",
       {"cr\r"},
       R"(cannot start "C:\\wrap.cmd": argument 1 "cr\r" holds a line break, which ends cmd's command; a batch file is not run with it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A missing throw is reported at this line for every case; the trace above tells which one it
    // was.
    const auto error = harness_test::thrown_by<harness::detail::OsError>(
        [&] { batch_command_line(c.batch, c.arguments); });
    if (error) {
      EXPECT_EQ(std::string(error->what()), c.message);
    }
  }
}

}  // namespace
