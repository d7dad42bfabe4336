#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "harness/harness.hpp"

namespace {

// The line rule walked line by line, as written: the reference the probe's jump search must match.
std::optional<std::string_view> reference_auto_pick_line(std::string_view out) {
  while (!out.empty()) {
    const std::size_t feed = out.find('\n');
    std::string_view line = out.substr(0, feed);
    if (feed == std::string_view::npos) {
      out = {};
    } else {
      out.remove_prefix(feed + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (harness::contains(line, "hookSpecificOutput") &&
        harness::contains(line, "kve-live-auto-pick"))
      return line;
  }
  return std::nullopt;
}

std::optional<std::string_view> probed_auto_pick_line(std::string_view out) {
  try {
    return harness::find_auto_pick_line(out, "");
  } catch (const runner::Failure&) {
    return std::nullopt;
  }
}

TEST(LargeOutput, JumpSearchAgreesWithTheLineWalk) {
  // Texts built from pieces that put needles at line starts and ends, beside CRs and LFs, on
  // lines of their own and shared, so every boundary of the jump search is met.
  const std::string_view pieces[] = {"hookSpecificOutput",
                                     "kve-live-auto-pick",
                                     "\n",
                                     "\r",
                                     "\r\n",
                                     "x",
                                     "",
                                     "hookSpecificOutput kve-live-auto-pick",
                                     "<kve-live-auto-pick>"};
  std::mt19937 random(20240601);
  for (int round = 0; round < 20000; ++round) {
    std::string out;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) out += pieces[random() % std::size(pieces)];
    const auto expected = reference_auto_pick_line(out);
    const auto probed = probed_auto_pick_line(out);
    ASSERT_EQ(probed.has_value(), expected.has_value()) << testing::PrintToString(out);
    if (expected) {
      // The very same stretch of the text, not merely equal bytes.
      EXPECT_EQ(probed->data(), expected->data()) << testing::PrintToString(out);
      EXPECT_EQ(probed->size(), expected->size()) << testing::PrintToString(out);
    }
  }
}

TEST(LargeOutput, FindsTheLineAfterManyMebibytesOfNoise) {
  std::string out;
  for (int i = 0; i < 8 * 1024; ++i) out += std::string(1023, 'x') + "\n";
  out += "hookSpecificOutput only\n";
  const std::string line = R"({"hookSpecificOutput":{"additionalContext":"<kve-live-auto-pick>"}})";
  out += line + "\r\n";
  EXPECT_EQ(harness::find_auto_pick_line(out, ""), line);
}

harness::DecodedText decoded(std::string bytes) {
  return harness::decode(harness::CapturedBytes(std::move(bytes)));
}

TEST(LargeOutput, DecodingKeepsAsciiAndReplacesAnIllFormedByteAnywhere) {
  // Every position around the word blocks the ASCII check reads at once.
  const std::string ascii(100, 'a');
  EXPECT_EQ(decoded(ascii), ascii);
  for (std::size_t at = 0; at < ascii.size(); ++at) {
    SCOPED_TRACE(at);
    // Expected texts written out, not computed by a decoder that could share a fault: a stray
    // byte becomes U+FFFD, a well-formed character stays.
    struct Odd {
      std::string_view bytes;
      std::string_view shown;
    };
    for (const Odd odd : {Odd{"\xFF", "\xEF\xBF\xBD"}, Odd{"\xC3\xA9", "\xC3\xA9"}}) {
      std::string bytes = ascii;
      bytes.replace(at, 1, odd.bytes);
      std::string expected = ascii;
      expected.replace(at, 1, odd.shown);
      EXPECT_EQ(decoded(bytes), expected);
    }
  }
  std::string high_bit_last = ascii + "\x80";
  EXPECT_EQ(decoded(high_bit_last), ascii + "\xEF\xBF\xBD");
}

TEST(LargeOutput, DecodingValidTextKeepsItsStorage) {
  std::string bytes(1 << 20, 'a');
  const char* storage = bytes.data();
  EXPECT_EQ(decoded(std::move(bytes)).data(), storage);
}

}  // namespace
