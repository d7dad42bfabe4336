/*
 * Builds the help text from the option table: a usage line, the rows of the options not hidden,
 * then fixed closing texts. option_row pads the names to a fixed column and puts the description
 * beside them, wrapped by fill_rows one word at a time. A row carries no final newline of its own;
 * help_text adds it.
 */
#include "command_line/help_text.hpp"

#include <cstddef>
#include <vector>

namespace runner::detail {
namespace {

constexpr std::size_t kDescriptionColumn = 24;
constexpr std::size_t kDescriptionWidth = 54;

constexpr std::string_view kClosing =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.";

constexpr std::string_view kTestAttributes =
    "    .run          - Declares a test: a runner::CaseDescriptor in the suite's\n"
    "                    case table whose .run function takes no arguments. It\n"
    "                    passes by returning and fails by throwing.\n"
    "    benchmarks    - This C++ runner has no benchmark cases: no function\n"
    "                    taking one argument can be declared as a benchmark,\n"
    "                    and --bench reports every test as ignored.\n"
    "    .should_panic - With runner::ShouldPanic::yes() the test passes only\n"
    "                    if it fails; with runner::ShouldPanic::with_text(\"...\")\n"
    "                    its failure message must also contain that text.\n"
    "    .ignore       - With .ignore = true (and optionally .ignore_message)\n"
    "                    the test runs only with --ignored or --include-ignored.\n";

// The newline is left out because fill_rows cuts the text at newlines before splitting words.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> split_words(std::string_view line) {
  // Runs of blanks vanish, so the alignment spaces typed in the option table do not reach the
  // help: "auto   = colorize" comes out as "auto = colorize".
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_blank(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !is_blank(line[end])) ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Each line of the description is re-filled on its own, so its own line breaks survive.
std::vector<std::string> fill_rows(std::string_view description) {
  std::vector<std::string> rows;
  while (true) {
    // On the last line find gives npos; substr then takes all that is left and the loop ends
    // below.
    const std::size_t line_end = description.find('\n');
    std::string row;
    for (const std::string_view word : split_words(description.substr(0, line_end))) {
      // The 1 is the joining space: after a row of 50 characters a word of 3 still fits in 54,
      // while one of 4 starts a new row. A word longer than the width gets a row of its own,
      // uncut.
      if (!row.empty() && row.size() + 1 + word.size() > kDescriptionWidth) {
        rows.push_back(std::move(row));
        // A moved-from string has an unspecified value, so it is emptied before reuse.
        row.clear();
      }
      if (!row.empty()) row += ' ';
      row += word;
    }
    if (!row.empty()) rows.push_back(std::move(row));
    if (line_end == std::string_view::npos) break;
    description.remove_prefix(line_end + 1);
  }
  return rows;
}

}  // namespace

std::string option_row(const OptionSpec& option) {
  std::string row = "    ";
  if (!option.short_name.empty()) {
    row += '-';
    row += option.short_name;
    row += option.long_name.empty() ? " " : ", ";
  } else {
    // As wide as a letter with its dash, comma and space, so long names line up.
    row += "    ";
  }
  if (!option.long_name.empty()) {
    row += "--";
    row += option.long_name;
    row += ' ';
  }
  if (option.kind != OptionKind::flag) row += option.hint;

  const std::string indent(kDescriptionColumn, ' ');
  // The names of -h, --help make 15 characters with margin and trailing space, so 9 spaces are
  // added. --include-ignored makes 26, so its description starts on the next line.
  if (row.size() < kDescriptionColumn) {
    row.append(kDescriptionColumn - row.size(), ' ');
  } else {
    row += '\n';
    row += indent;
  }
  bool first = true;
  for (const std::string& line : fill_rows(option.description)) {
    // The first row continues the line of the names; later rows need their own indent.
    if (!first) {
      row += '\n';
      row += indent;
    }
    row += line;
    first = false;
  }
  return row;
}

std::string help_text(std::string_view program) {
  std::string text = "Usage: ";
  text += program;
  text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionSpec& option : option_table()) {
    if (option.hidden) continue;
    text += option_row(option);
    text += '\n';
  }
  text += "\n\n";
  text += kClosing;
  text += "\n\nTest Attributes:\n\n";
  text += kTestAttributes;
  return text;
}

}  // namespace runner::detail
