/*
 * Checks the help screen on two levels: the whole text against a golden file, and single option
 * rows against exact strings. The row checks run from one table: an option and its description go
 * through option_row and must come back with the expected padding and line breaks.
 */
#include "command_line/help_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace runner::detail {
namespace {

// Binary mode keeps line ends as they are on disk, so the comparison is byte for byte. EXPECT_TRUE
// does not stop the test: if the file cannot be opened, an empty string goes on to the comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Descriptions start after 24 columns, so a continuation line begins with 24 blanks.
const std::string kBreak = "\n" + std::string(24, ' ');

TEST(HelpText, MatchesGoldenWholeText) {
  EXPECT_EQ(help_text("auto_pick_integration"),
            read_file(std::string(RUNNER_TESTS_DIR) + "/golden/help.txt"));
}

TEST(HelpText, UsageNamesTheProgramAsGiven) {
  const std::string text = help_text("/tmp/a dir/auto_pick_integration");
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Usage: /tmp/a dir/auto_pick_integration [OPTIONS] [FILTERS...]");
}

struct RowCase {
  const char* label;
  OptionSpec option;  // its description is taken from the member below, which owns the text
  std::string description;
  std::string expected;
};

class OptionRow : public testing::TestWithParam<RowCase> {};

TEST_P(OptionRow, FollowsTheLayout) {
  // A copy is needed because GetParam() returns a const reference. The text stays owned by the
  // parameter, which outlives this test body.
  OptionSpec option = GetParam().option;
  option.description = GetParam().description;
  EXPECT_EQ(option_row(option), GetParam().expected);
}

// Five words of 10 digits and four blanks: 54 characters, the widest text that still fits one row.
const std::string k54 = "0123456789 0123456789 0123456789 0123456789 0123456789";
const std::string kLongWord(60, 'w');

// The name part includes one blank: 8 + 2 + 12 + 1 = 23 columns get padded to 24, while a
// 13-letter name fills all 24. At 55 characters the last word no longer fits, so the row ends
// after 43 characters and the 11-digit word opens the next line.
INSTANTIATE_TEST_SUITE_P(
    Layout, OptionRow,
    testing::Values(
        // Names ending at column 23 are padded; at 24 the description moves to the next line.
        RowCase{"name_to_col_23",
                {"abcdefghijkl", "", OptionKind::flag, ""},
                "d",
                "        --abcdefghijkl  d"},
        RowCase{"name_to_col_24",
                {"abcdefghijklm", "", OptionKind::flag, ""},
                "d",
                "        --abcdefghijklm " + kBreak + "d"},
        RowCase{"short_only_value",
                {"", "x", OptionKind::value, "HINT"},
                "d",
                "    -x HINT             d"},
        RowCase{"short_and_long_value",
                {"name", "n", OptionKind::value, "HINT"},
                "d",
                "    -n, --name HINT     d"},
        RowCase{"flag_hides_hint",
                {"name", "", OptionKind::flag, "HINT"},
                "d",
                "        --name          d"},
        RowCase{"repeatable_shows_hint",
                {"name", "", OptionKind::repeatable, "X"},
                "d",
                "        --name X        d"},
        RowCase{"row_of_exactly_54",
                {"a", "", OptionKind::flag, ""},
                k54,
                "        --a             " + k54},
        RowCase{"row_of_55_breaks",
                {"a", "", OptionKind::flag, ""},
                k54 + "0",
                "        --a             " + k54.substr(0, 43) + kBreak + "01234567890"},
        RowCase{"word_wider_than_a_row_stays_whole",
                {"a", "", OptionKind::flag, ""},
                "x " + kLongWord + " y",
                "        --a             x" + kBreak + kLongWord + kBreak + "y"},
        RowCase{"blanks_collapse",
                {"a", "", OptionKind::flag, ""},
                "  x   y\t z  ",
                "        --a             x y z"},
        RowCase{"each_line_refilled_alone",
                {"a", "", OptionKind::flag, ""},
                "one:\n    two  =  2",
                "        --a             one:" + kBreak + "two = 2"}),
    [](const testing::TestParamInfo<RowCase>& param_info) {
      // The label becomes part of the test name, so it must be unique and hold just letters,
      // digits and underscores.
      return std::string(param_info.param.label);
    });

}  // namespace
}  // namespace runner::detail
