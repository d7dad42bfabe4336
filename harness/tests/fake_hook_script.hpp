#pragma once
// The script language of the fake hook, shared by its POSIX and Windows builds: one command a
// line, "verb rest", with escapes \n \r \t \\ \xHH in text arguments.

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fake_hook {

struct Command {
  std::string verb;
  std::string rest;  // everything after the first blank
};

// Blank lines and lines starting with '#' are skipped; a CR before the line feed is dropped.
inline std::vector<Command> parse_script(const std::string& script) {
  std::vector<Command> commands;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) {
      commands.push_back({line, ""});
    } else {
      commands.push_back({line.substr(0, blank), line.substr(blank + 1)});
    }
  }
  return commands;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a text argument; `die` reports a malformed escape and does not return.
template <typename Die>
std::string unescape(std::string_view text, Die die) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    const char kind = text[++i];
    switch (kind) {
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 't': bytes += '\t'; break;
      case '\\': bytes += '\\'; break;
      case 'x': {
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) die("bad \\x escape in: " + std::string(text));
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        die("unknown escape \\" + std::string(1, kind));
    }
  }
  return bytes;
}

}  // namespace fake_hook
