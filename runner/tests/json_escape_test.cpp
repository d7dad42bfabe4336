/*
 * Pins the escaping of JSON string contents, first with a table of chosen inputs, then with a
 * sweep over the ASCII range, and last for the variant that appends to an existing string.
 */
#include "json_escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace runner::detail {
namespace {

struct EscapeCase {
  std::string input;
  std::string escaped;
};

TEST(JsonEscape, EscapesQuoteBackslashAndControlBytes) {
  // The NUL case passes a length, because a string built from the bare literal would end before
  // its first byte.
  const EscapeCase cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"tests\\auto_pick_integration.cpp", "tests\\\\auto_pick_integration.cpp"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\0", 1), "\\u0000"},
      {"\x01\x07\x0b\x0e\x1b\x1f", "\\u0001\\u0007\\u000b\\u000e\\u001b\\u001f"},
      {"\x7f", "\\u007f"},
      {"/ and ' stay", "/ and ' stay"},
      // Bytes from 0x80 up pass unchanged, valid UTF-8 or not.
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
      {"\x80\xFF", "\x80\xFF"},
  };
  for (const auto& [input, escaped] : cases) {
    EXPECT_EQ(json_escaped(input), escaped) << input;
  }
}

TEST(JsonEscape, EveryAsciiByteHasOneFixedForm) {
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string escaped = json_escaped(std::string(1, static_cast<char>(byte)));
    if (byte == '"' || byte == '\\') {
      EXPECT_EQ(escaped, std::string("\\") + static_cast<char>(byte));
    } else if (byte < 0x20 || byte == 0x7f) {
      EXPECT_EQ(escaped.front(), '\\') << byte;
      EXPECT_TRUE(escaped.size() == 2 || escaped.size() == 6) << byte;
    } else {
      EXPECT_EQ(escaped, std::string(1, static_cast<char>(byte)));
    }
  }
}

// The text already in the line must survive, and no closing quote is added; that is left to the
// caller.
TEST(JsonEscape, AppendsToWhatIsThere) {
  std::string line = "{ \"a\": \"";
  append_json_escaped(line, "x\ny");
  EXPECT_EQ(line, "{ \"a\": \"x\\ny");
}

}  // namespace
}  // namespace runner::detail
