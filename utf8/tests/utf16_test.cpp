/*
 * Checks the UTF-16 conversions against fixed tables and literals. The first test runs each row in
 * both directions and compares is_valid's verdict; the second covers bytes that to_utf16 must
 * replace.
 */
#include <gtest/gtest.h>

#include "utf8/utf16.hpp"
#include "utf8/utf8.hpp"

namespace {

struct Pair {
  std::wstring units;
  std::string bytes;
  // False for rows with unpaired surrogates: is_valid must refuse their bytes, yet both
  // conversions must still match.
  bool valid;
};

TEST(Utf16, ConvertsBothWaysAndMarksUnpairedSurrogates) {
  const Pair cases[] = {
      {L"", "", true},
      {L"KVE_HOME", "KVE_HOME", true},
      {std::wstring{0x00E9, 0x4E2D}, "\xC3\xA9\xE4\xB8\xAD", true},
      {std::wstring{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", true},
      {std::wstring{L'a', 0, L'b'}, std::string("a\0b", 3), true},
      {std::wstring{0xD800}, "\xED\xA0\x80", false},
      {std::wstring{L'x', 0xDC00, L'y'}, "x\xED\xB0\x80y", false},
      {std::wstring{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80", false},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8::from_utf16(c.units), c.bytes);
    EXPECT_EQ(utf8::is_valid(c.bytes), c.valid);
    EXPECT_EQ(utf8::to_utf16(c.bytes), c.units);
  }
}

TEST(Utf16, IllFormedBytesBecomeOneReplacementEach) {
  const std::wstring fffd(1, static_cast<wchar_t>(0xFFFD));
  // The literal is split because b is a hex digit and would otherwise extend the escape.
  EXPECT_EQ(utf8::to_utf16("a\xFF"
                           "b"),
            L"a" + fffd + L"b");
  EXPECT_EQ(utf8::to_utf16("\xE4\xB8"), fffd);
  EXPECT_EQ(utf8::to_utf16("\xC0\xAF"), fffd + fffd);
  EXPECT_EQ(utf8::to_utf16("\xF4\x90\x80\x80"), fffd + fffd + fffd + fffd);
}

}  // namespace
