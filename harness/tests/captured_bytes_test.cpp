#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "harness/harness.hpp"
#include "process/capture_buffer.hpp"

namespace {

using harness::CapturedBytes;
using harness::detail::CaptureBuffer;

// Empty input asks for no room, so commit(0) and take then run on an untouched buffer.
CapturedBytes captured(const std::string& bytes) {
  CaptureBuffer buffer;
  if (!bytes.empty()) std::memcpy(buffer.room(bytes.size()).data(), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
  return buffer.take();
}

TEST(CapturedBytes, EmptyStreamsAreEmptyHowEverTheyCame) {
  CaptureBuffer untouched;
  const CapturedBytes cases[] = {CapturedBytes(), untouched.take(), captured(""),
                                 CapturedBytes(std::string())};
  for (const CapturedBytes& bytes : cases) {
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(bytes.size(), 0u);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(bytes.view(), std::string_view());
  }
}

TEST(CapturedBytes, MoveKeepsTheBytesInPlaceAndEmptiesTheSource) {
  // A short string would sit inside a std::string object; it must not move with this one.
  struct Case {
    const char* label;
    CapturedBytes (*make)();
    std::string bytes;
  };
  const Case cases[] = {
      {"captured_short", [] { return captured("short"); }, "short"},
      {"captured_large", [] { return captured(std::string(3 << 20, 'q')); },
       std::string(3 << 20, 'q')},
      {"from_short_string", [] { return CapturedBytes(std::string("short")); }, "short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CapturedBytes first = c.make();
    const char* const place = first.data();
    CapturedBytes second(std::move(first));
    EXPECT_EQ(second.data(), place);
    EXPECT_TRUE(second == c.bytes);
    EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty

    // Assigns over an object that already holds bytes: they must give way to the moved ones, again
    // without a copy.
    CapturedBytes third = captured("replaced");
    third = std::move(second);
    EXPECT_EQ(third.data(), place);
    EXPECT_TRUE(third == c.bytes);
    EXPECT_TRUE(second.empty());  // NOLINT(bugprone-use-after-move)
  }
}

TEST(CapturedBytes, TakesOverAStringsStorage) {
  // A mebibyte is far too long to sit inside the string object, so the pointer names heap storage
  // that can change owner.
  std::string bytes(1 << 20, 's');
  const char* const storage = bytes.data();
  const CapturedBytes taken(std::move(bytes));
  EXPECT_EQ(taken.data(), storage);
  EXPECT_EQ(taken.size(), std::size_t{1} << 20);
}

TEST(CapturedBytes, ComparesAndPrintsAsItsBytes) {
  // The length is given because the literal holds a zero byte: without it the string would end
  // after `a`. The 4-byte prefix and the 6-byte extension below must both compare unequal.
  const CapturedBytes bytes = captured(std::string("a\0b\r\n", 5));
  EXPECT_EQ(bytes, std::string_view("a\0b\r\n", 5));
  EXPECT_FALSE(bytes == std::string_view("a\0b\r", 4));
  EXPECT_FALSE(bytes == std::string_view("a\0b\r\nx", 6));
  const std::string_view view = bytes;
  EXPECT_EQ(view.data(), bytes.data());
  std::ostringstream printed;
  printed << bytes;
  EXPECT_EQ(printed.str(), std::string("a\0b\r\n", 5));
}

TEST(Decode, ValidBytesStayInTheStorageTheyWereCapturedIn) {
  const std::string valid[] = {"plain", std::string(5 << 20, 'a') + "\xC3\xA9\xF0\x9F\x98\x80 end",
                               "\xE2\x82\xAC"};
  for (const std::string& bytes : valid) {
    SCOPED_TRACE(bytes.size());
    CapturedBytes source = captured(bytes);
    const char* const storage = source.data();
    const harness::DecodedText text = harness::decode(std::move(source));
    EXPECT_EQ(text.data(), storage);
    EXPECT_TRUE(text == bytes);
  }
}

TEST(Decode, IllFormedBytesGiveNewStorageWithReplacements) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The first literal is split because `\xFFb` would read as one hex escape. `\xE2\x82` is a
  // three-byte sequence cut short by the end and gives one U+FFFD, not one for each byte; `\x80`
  // is a continuation byte with no lead.
  const Case cases[] = {
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {std::string(1 << 20, 'x') + "\xE2\x82", std::string(1 << 20, 'x') + "\xEF\xBF\xBD"},
      {"\x80" + std::string(100, 'y'), "\xEF\xBF\xBD" + std::string(100, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    CapturedBytes source = captured(c.bytes);
    const char* const storage = source.data();
    const harness::DecodedText text = harness::decode(std::move(source));
    EXPECT_NE(text.data(), storage);
    EXPECT_TRUE(text == c.text);
  }
}

TEST(Decode, EmptyBytesGiveEmptyText) {
  const harness::DecodedText text = harness::decode(CapturedBytes());
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text, "");
}

TEST(Decode, LinesStayValidWhenTheTextMoves) {
  harness::DecodedText text =
      harness::decode(CapturedBytes(std::string("x\nhookSpecificOutput kve-live-auto-pick\n")));
  const std::string_view line = harness::find_auto_pick_line(text, "");
  const harness::DecodedText moved = std::move(text);
  // The line begins after `x` and its newline, hence offset 2. It is a view into the text, so it
  // stays valid only because the move leaves the bytes where they are.
  EXPECT_EQ(line.data(), moved.data() + 2);
  EXPECT_EQ(line, "hookSpecificOutput kve-live-auto-pick");
}

}  // namespace
