/*
 * Tests checking and lossy decoding from outside, through the public functions. A table fixes how
 * many replacements each ill-formed input gets, and further tests cover the reuse of a moved
 * string's buffer, the positions first_invalid reports around block edges, and the agreement of
 * decode_lossy_after with decode_lossy.
 */
#include "utf8/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::string_literals::operator""s;

struct Case {
  std::string input;
  std::string expected;
};

const std::string R = "\xEF\xBF\xBD";

TEST(DecodeLossy, ReplacesEachMaximalSubpartOnce) {
  const Case cases[] = {
      {"", ""},
      {"plain ascii\r\n\0x"s, "plain ascii\r\n\0x"s},
      {"\xEF\xBB\xBF"
       "bom",
       "\xEF\xBB\xBF"
       "bom"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\x80z", "a" + R + "z"},
      {"\xC3", R},
      {"\xE2\x82", R},  // truncated three-byte sequence: one subpart
      {"\xE2\x82z", R + "z"},
      {"\xF0\x9F\x98", R},                  // truncated four-byte sequence: one subpart
      {"\xC0\xAF", R + R},                  // overlong lead: each byte alone
      {"\xE0\x80\xAF", R + R + R},          // E0 needs A0..BF next
      {"\xED\xA0\x80", R + R + R},          // surrogates
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xF5\x80", R + R},
      {"\xFF\xFE", R + R},
      {"\xF1\x80\x80\xE1\x80\xC2", R + R + R},  // Unicode's own example, shortened
      {"hook\xFFSpecificOutput", "hook" + R + "SpecificOutput"},
  };
  for (const Case& c : cases) {
    // The explicit string_view picks that overload; a plain std::string argument would go to the
    // owning one, which the next check covers.
    EXPECT_EQ(utf8::decode_lossy(std::string_view(c.input)), c.expected)
        << testing::PrintToString(c.input);
    EXPECT_EQ(utf8::decode_lossy(std::string(c.input)), c.expected)
        << testing::PrintToString(c.input);
    // Decoding leaves a row unchanged exactly when it is valid, so comparing the two columns gives
    // the expected verdict without a third one.
    EXPECT_EQ(utf8::is_valid(c.input), c.input == c.expected) << testing::PrintToString(c.input);
  }
}

TEST(DecodeLossy, ValidInputKeepsItsStorage) {
  // The string is far too long for a small-string buffer, whose characters a move would copy to a
  // new address.
  std::string bytes(1 << 20, 'x');
  const char* storage = bytes.data();
  const std::string text = utf8::decode_lossy(std::move(bytes));
  EXPECT_EQ(text.data(), storage);
}

TEST(FirstInvalid, FindsTheStretchWhereverTheAsciiBlocksFall) {
  // Lengths and positions around the blocks that runs of ASCII are checked in.
  for (const std::size_t length : {0u, 1u, 31u, 32u, 33u, 64u, 100u}) {
    const std::string ascii(length, 'a');
    EXPECT_EQ(utf8::first_invalid(ascii), std::string_view::npos) << length;
    for (std::size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(testing::Message() << length << " at " << at);
      std::string bad = ascii;
      bad[at] = '\x80';
      EXPECT_EQ(utf8::first_invalid(bad), at);
      // The cut sequence ends the input, so running out of bytes must be reported at its lead, not
      // at the end.
      std::string truncated = ascii.substr(0, at) + "\xE2\x82";
      EXPECT_EQ(utf8::first_invalid(truncated), at);
      std::string good = ascii;
      good.replace(at, 1, "\xF0\x9F\x98\x80");
      EXPECT_EQ(utf8::first_invalid(good), std::string_view::npos);
      good += "\xFF";
      // Four bytes took the place of one, so the text before the appended FF is length + 3 bytes
      // long.
      EXPECT_EQ(utf8::first_invalid(good), length + 3);
    }
  }
}

TEST(DecodeLossyAfter, AgreesWithDecodeLossyForEveryWellFormedPrefix) {
  const std::string bytes = std::string(40, 'a') + "\xC3\xA9" + std::string(40, 'b') + "\xC3" +
                            std::string(40, 'c') + "\xF0\x9F" + "d\xFF";
  const std::string expected = utf8::decode_lossy(std::string_view(bytes));
  const std::size_t invalid = utf8::first_invalid(bytes);
  // 40 letters, the two bytes of C3 A9 and 40 more letters put the lone C3 at 82.
  ASSERT_EQ(invalid, 82u);
  // Each prefix ends between sequences, as decode_lossy_after requires: 40 and 42 lie on either
  // side of C3 A9, while 41 would split it.
  for (const std::size_t prefix :
       {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{42}, invalid}) {
    EXPECT_EQ(utf8::decode_lossy_after(bytes, prefix), expected) << prefix;
  }
}

}  // namespace
