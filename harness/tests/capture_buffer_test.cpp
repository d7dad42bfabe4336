#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "process/capture_buffer.hpp"

namespace {

using harness::detail::CaptureBuffer;

// Appends `bytes` the way the draining thread does: into the room, then committed.
void feed(CaptureBuffer& buffer, const std::string& bytes, std::size_t wanted) {
  const auto room = buffer.room(wanted);
  ASSERT_GE(room.size(), wanted);
  ASSERT_GE(room.size(), bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
}

// Bytes from a cycle of a prime length, started where the seed says, so a lost, doubled or
// shifted stretch shows.
std::string pattern(std::size_t size, std::size_t seed) {
  constexpr std::size_t kCycle = 65521;
  static const std::string cycle = [] {
    std::string bytes(kCycle, '\0');
    for (std::size_t i = 0; i < kCycle; ++i)
      bytes[i] = static_cast<char>((i * 131 + (i >> 8)) & 0xFF);
    return bytes;
  }();
  std::string bytes;
  bytes.reserve(size);
  for (std::size_t at = seed * 4099 % kCycle; bytes.size() < size; at = 0) {
    bytes.append(cycle, at, std::min(kCycle - at, size - bytes.size()));
  }
  return bytes;
}

TEST(CaptureBuffer, KeepsEveryByteInOrderAcrossGrowth) {
  // Piece sizes and totals that cross the first block and the large-page size at odd offsets,
  // and grow the buffer many times over.
  struct Case {
    const char* label;
    std::size_t piece;
    std::size_t total;
  };
  const Case cases[] = {
      {"single_bytes", 1, 70000},
      {"odd_pieces", 4095, 5u << 20},
      {"read_sized_pieces", 64u << 10, 20u << 20},
      {"piece_over_a_mebibyte", (1u << 20) + 3, 67u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CaptureBuffer buffer;
    std::string expected;
    for (std::size_t seed = 0; expected.size() < c.total; ++seed) {
      const std::string piece = pattern(c.piece, seed);
      feed(buffer, piece, c.piece);
      expected += piece;
    }
    EXPECT_EQ(buffer.size(), expected.size());
    const harness::CapturedBytes taken = buffer.take();
    ASSERT_EQ(taken.size(), expected.size());
    EXPECT_TRUE(taken.view() == expected);
    EXPECT_EQ(buffer.size(), 0u);
  }
}

TEST(CaptureBuffer, CommitsOnlyWhatWasRead) {
  CaptureBuffer buffer;
  const auto room = buffer.room(16);
  std::memcpy(room.data(), "partial", 7);
  buffer.commit(7);
  EXPECT_EQ(buffer.take(), "partial");
}

TEST(CaptureBuffer, IsUsableAgainAfterTakeAndClear) {
  CaptureBuffer buffer;
  feed(buffer, "first", 5);
  EXPECT_EQ(buffer.take(), "first");
  feed(buffer, pattern(3u << 20, 1), 3u << 20);
  buffer.clear();
  EXPECT_EQ(buffer.size(), 0u);
  feed(buffer, "second", 6);
  EXPECT_EQ(buffer.take(), "second");
}

TEST(CaptureBuffer, TakeHandsOverTheMemoryTheBytesWereReadInto) {
  for (const std::size_t total : {std::size_t{100}, std::size_t{9} << 20}) {
    SCOPED_TRACE(total);
    CaptureBuffer buffer;
    const std::string bytes = pattern(total, 7);
    const char* const read_into = buffer.room(total).data();
    std::memcpy(buffer.room(total).data(), bytes.data(), total);
    buffer.commit(total);
    const harness::CapturedBytes taken = buffer.take();
    EXPECT_EQ(taken.data(), read_into);
    EXPECT_TRUE(taken.view() == bytes);
  }
}

// A stream cut short hands on nothing but why and how far it got; the first failure stays.
TEST(CaptureBuffer, FailureDropsTheBytesAndKeepsTheCount) {
  CaptureBuffer buffer;
  feed(buffer, pattern(100000, 3), 100000);
  buffer.fail(std::make_error_code(std::errc::not_enough_memory));
  buffer.fail(std::make_error_code(std::errc::io_error));
  ASSERT_TRUE(buffer.failure().has_value());
  EXPECT_EQ(buffer.failure()->error, std::make_error_code(std::errc::not_enough_memory));
  EXPECT_EQ(buffer.failure()->bytes_read, 100000u);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(buffer.take().empty());
}

TEST(CaptureBuffer, EmptyBufferGivesEmptyBytes) {
  CaptureBuffer untouched;
  EXPECT_EQ(untouched.take(), "");
  CaptureBuffer read_nothing;
  (void)read_nothing.room(1024);
  EXPECT_EQ(read_nothing.take(), "");
}

}  // namespace
