#include "utf8/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string input;
  std::string expected;
};

const std::string R = "\xEF\xBF\xBD";

TEST(DecodeLossy, ReplacesEachMaximalSubpartOnce) {
  const Case cases[] = {
      {"", ""},
      {"plain ascii\r\n\0x", "plain ascii\r\n\0x"},
      {"\xEF\xBB\xBF" "bom", "\xEF\xBB\xBF" "bom"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\x80z", "a" + R + "z"},
      {"\xC3", R},
      {"\xE2\x82", R},                        // truncated three-byte sequence: one subpart
      {"\xE2\x82z", R + "z"},
      {"\xF0\x9F\x98", R},                    // truncated four-byte sequence: one subpart
      {"\xC0\xAF", R + R},                    // overlong lead: each byte alone
      {"\xE0\x80\xAF", R + R + R},            // E0 needs A0..BF next
      {"\xED\xA0\x80", R + R + R},            // surrogates
      {"\xF4\x90\x80\x80", R + R + R + R},    // beyond U+10FFFF
      {"\xF5\x80", R + R},
      {"\xFF\xFE", R + R},
      {"\xF1\x80\x80\xE1\x80\xC2", R + R + R},  // Unicode's own example, shortened
      {"hook\xFFSpecificOutput", "hook" + R + "SpecificOutput"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::decode_lossy(std::string_view(c.input)), c.expected) << testing::PrintToString(c.input);
    EXPECT_EQ(utf8::decode_lossy(std::string(c.input)), c.expected) << testing::PrintToString(c.input);
    EXPECT_EQ(utf8::is_valid(c.input), c.input == c.expected) << testing::PrintToString(c.input);
  }
}

TEST(DecodeLossy, ValidInputKeepsItsStorage) {
  std::string bytes(1 << 20, 'x');
  const char* storage = bytes.data();
  const std::string text = utf8::decode_lossy(std::move(bytes));
  EXPECT_EQ(text.data(), storage);
}

}  // namespace
