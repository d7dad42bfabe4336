/*
 * Pins the three ways of escaping text: JSON strings, the quoted form and the form for terminals.
 * Tables set chosen inputs beside their exact results, while two loops over byte values check the
 * JSON rule more broadly, one for the form of each ASCII byte and one for the effect of the DELETE
 * choice.
 */
#include "text/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

using namespace std::string_literals;

struct EscapeCase {
  std::string input;
  std::string escaped;
};

TEST(JsonEscape, EscapesQuoteBackslashAndControlBytes) {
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
    EXPECT_EQ(json_escaped(input, JsonDelete::escape), escaped) << input;
  }
}

TEST(JsonEscape, EveryAsciiByteHasOneFixedForm) {
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string escaped =
        json_escaped(std::string(1, static_cast<char>(byte)), JsonDelete::escape);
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

TEST(JsonEscape, DeleteIsKeptOnlyWhenAsked) {
  EXPECT_EQ(json_escaped("a\x7f", JsonDelete::escape), "a\\u007f");
  EXPECT_EQ(json_escaped("a\x7f", JsonDelete::keep), "a\x7f");
  // Nothing else depends on the choice.
  for (int byte = 0; byte < 0x100; ++byte) {
    if (byte == 0x7f) continue;
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(json_escaped(one, JsonDelete::escape), json_escaped(one, JsonDelete::keep)) << byte;
  }
}

// The quotes already in the line must stay as they are: only the added text is escaped, and no
// closing quote is written.
TEST(JsonEscape, AppendsToWhatIsThere) {
  std::string line = "{ \"a\": \"";
  append_json_escaped(line, "x\ny", JsonDelete::escape);
  EXPECT_EQ(line, "{ \"a\": \"x\\ny");
}

TEST(Quoted, EscapesWhatWouldReadAmbiguously) {
  // Raw strings show the expected text as a reader of the message would see it. In "bad\xFF\xC3"
  // the C3 opens a two-byte sequence that the text cuts off, so it is shown as a stray byte.
  const EscapeCase cases[] = {
      {"KVE_HOME", R"("KVE_HOME")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x1b[0m\x01\x7f", R"("\u{1b}[0m\u{1}\u{7f}")"},
      {"/tmp/\xC3\xA9\xE2\x9C\x93", "\"/tmp/\xC3\xA9\xE2\x9C\x93\""},
      // Bytes outside a well-formed sequence are shown, not replaced, so a path reads as it is.
      {"bad\xFF\xC3", R"("bad\xFF\xC3")"},
      {"\xE2\x9C", R"("\xE2\x9C")"},
  };
  // The call is qualified because an argument of type std::string also brings std::quoted into the
  // lookup wherever <iomanip> is included.
  for (const auto& [input, shown] : cases) EXPECT_EQ(text::quoted(input), shown);
}

TEST(VisibleControls, ShowsWhatWouldDriveATerminal) {
  struct Row {
    std::string input;
    std::string shown;
  };
  // The s suffix keeps "\0nul" at four characters, where a plain literal would convert to an empty
  // string. The literal after \x9b is split because a hex escape takes in every hex digit that
  // follows, and "31" would become part of it.
  const Row rows[] = {
      {"plain text\tand tabs\n", "plain text\tand tabs\n"},
      {"\x1b[8mhidden\x1b[0m", "\\u{1b}[8mhidden\\u{1b}[0m"},
      {"line\r\nnext", "line\r\nnext"},
      {"over\rwrite", "over\\rwrite"},
      {"ends with\r", "ends with\\r"},
      {"bell\a del\x7f", "bell\\u{7} del\\u{7f}"},
      {"\0nul"s, "\\u{0}nul"},
      {"c1 \xc2\x9b"
       "31m and \xc2\x85",
       "c1 \\u{9b}31m and \\u{85}"},
      {"not c1 \xc2\xa0 \xc3\xa9", "not c1 \xc2\xa0 \xc3\xa9"},
      {"stray \xff\xc2", "stray \xff\xc2"},
  };
  for (const Row& row : rows) EXPECT_EQ(visible_controls(row.input), row.shown) << row.input;
}

}  // namespace
}  // namespace text
