#include "process/windows_command_line.hpp"

#include "system/os_error.hpp"
#include "text/escape.hpp"

namespace harness::detail {
namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) noexcept {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Quotes the argument when `needs_quotes` says so; backslashes are doubled only where they
// precede a quote, the closing one included, so the C runtime reads the argument back exactly.
void append_quoted(std::string& line, std::string_view argument, std::string_view needs_quotes) {
  if (!argument.empty() && argument.find_first_of(needs_quotes) == std::string_view::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') line.append(backslashes * 2 + 1, '\\');
    else line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

std::string_view character_name(char c) noexcept {
  switch (c) {
    case '%': return "`%`, which cmd expands as a variable";
    case '"': return "a double quote, which cmd reads as the end of quoting";
    default: return "a line break, which ends cmd's command";
  }
}

void refuse_interpreted(std::string_view batch, std::string_view text, std::string_view what) {
  const std::size_t found = text.find_first_of("%\"\r\n");
  if (found == std::string_view::npos) return;
  throw OsError("cannot start " + text::quoted(batch) + ": " + std::string(what) + " holds " +
                std::string(character_name(text[found])) + "; a batch file is not run with it");
}

}  // namespace

bool is_batch_file(std::string_view path) noexcept {
  // Windows drops trailing dots and blanks from a file name: "hook.bat. " opens hook.bat.
  while (!path.empty() && (path.back() == '.' || path.back() == ' ')) path.remove_suffix(1);
  return ends_with_ignoring_case(path, ".bat") || ends_with_ignoring_case(path, ".cmd");
}

std::string program_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments) {
  // The program's own name is read between quotes without escapes.
  std::string line = "\"" + std::string(program) + "\"";
  for (const std::string& argument : arguments) {
    line += ' ';
    append_quoted(line, argument, " \t\n\v\"");
  }
  return line;
}

std::string batch_command_line(std::string_view batch, const std::vector<std::string>& arguments) {
  refuse_interpreted(batch, batch, "the batch file's path");
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    refuse_interpreted(batch, arguments[i],
                       "argument " + std::to_string(i + 1) + " " + text::quoted(arguments[i]));
  }
  std::string line = "\"\"" + std::string(batch) + "\"";
  for (const std::string& argument : arguments) {
    line += ' ';
    // cmd's own operators and the separators a batch file splits its arguments at. Inside
    // quotes they are plain text; a batch that passes %* on to a program hands the quotes on
    // too, and that program's C runtime reads the argument back exactly.
    append_quoted(line, argument, " \t\v\f,;=&|<>^()!@");
  }
  line += '"';
  return line;
}

}  // namespace harness::detail
