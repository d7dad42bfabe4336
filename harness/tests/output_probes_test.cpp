/*
 * Checks the probes that judge a hook's output: decoding captured bytes to text, finding the line
 * that holds both needles, and the exact substring test. The table cases take the same path as
 * real output, from CapturedBytes through decode to find_auto_pick_line. A hit is a view into the
 * text searched, so that text must outlive it; a miss is a runner::Failure that quotes both
 * streams.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harness/harness.hpp"
#include "test_support.hpp"

namespace {

// Holds both needles on one line, so it qualifies by itself.
constexpr std::string_view kTag =
    "{\"hookSpecificOutput\":{\"additionalContext\":\"<kve-live-auto-pick>\"}}";

struct LineCase {
  const char* label;
  std::string out;
  std::optional<std::string> line;  // none: not found
};

// The instantiated tests are named Lines/AutoPickLine, so the plain TESTs below can use the same
// suite name without a clash.
class AutoPickLine : public testing::TestWithParam<LineCase> {};

TEST_P(AutoPickLine, FindsTheFirstQualifyingLine) {
  const LineCase& c = GetParam();
  // The decoded text is kept in a local because the returned view points into it; a temporary
  // would be gone before the comparison.
  const harness::DecodedText out = harness::decode(harness::CapturedBytes(c.out));
  if (c.line) {
    EXPECT_EQ(harness::find_auto_pick_line(out, "err"), *c.line);
  } else {
    EXPECT_THROW(harness::find_auto_pick_line(out, "err"), runner::Failure);
  }
}

// Lines end at a line feed, and one CR directly before it goes too: "\r\r\n" leaves one CR, and a
// CR at the end of output without a line feed stays. The needles are the bare names, so a closing
// tag counts as well. The \xFF case misses because decoding puts a replacement character in the
// middle of the needle.
INSTANTIATE_TEST_SUITE_P(
    Lines, AutoPickLine,
    testing::Values(
        LineCase{"crlf_line_ends_trimmed", "noise\r\n" + std::string(kTag) + "\r\n",
                 std::string(kTag)},
        LineCase{"lone_cr_at_end_kept", "hookSpecificOutput kve-live-auto-pick\r",
                 "hookSpecificOutput kve-live-auto-pick\r"},
        LineCase{"inner_cr_kept", "hookSpecificOutput\r kve-live-auto-pick\n",
                 "hookSpecificOutput\r kve-live-auto-pick"},
        LineCase{"only_one_cr_removed", "hookSpecificOutput kve-live-auto-pick\r\r\n",
                 "hookSpecificOutput kve-live-auto-pick\r"},
        LineCase{"needles_split_over_lines", "hookSpecificOutput\nkve-live-auto-pick\n",
                 std::nullopt},
        LineCase{"needles_in_either_order", "kve-live-auto-pick then hookSpecificOutput",
                 "kve-live-auto-pick then hookSpecificOutput"},
        LineCase{
            "first_of_two_lines",
            "1 hookSpecificOutput kve-live-auto-pick\n2 hookSpecificOutput kve-live-auto-pick\n",
            "1 hookSpecificOutput kve-live-auto-pick"},
        LineCase{"bare_tag_name_qualifies", "hookSpecificOutput kve-live-auto-pick",
                 "hookSpecificOutput kve-live-auto-pick"},
        LineCase{"closing_tag_qualifies", "hookSpecificOutput </kve-live-auto-pick>",
                 "hookSpecificOutput </kve-live-auto-pick>"},
        LineCase{"invalid_byte_inside_needle", "hookSpec\xFFificOutput kve-live-auto-pick\n",
                 std::nullopt},
        LineCase{"letter_case_counts", "HookSpecificOutput kve-live-auto-pick\n", std::nullopt},
        LineCase{"empty_lines_qualify_for_nothing", "\n\n\n", std::nullopt},
        LineCase{"empty_output", "", std::nullopt}),
    [](const testing::TestParamInfo<LineCase>& param_info) {
      // GoogleTest allows only letters, digits and underscores here and needs each name to be
      // unique, so a new label must keep to that.
      return std::string(param_info.param.label);
    });

TEST(AutoPickLine, SplitsCrLfIntoTwoLines) {
  // "a\r\nb" has the lines "a" and "b": a needle pair across them does not qualify, while each
  // line alone is found without its line end.
  EXPECT_EQ(harness::find_auto_pick_line("hookSpecificOutput kve-live-auto-pick a\r\nb", ""),
            "hookSpecificOutput kve-live-auto-pick a");
  EXPECT_EQ(harness::find_auto_pick_line("a\r\nhookSpecificOutput kve-live-auto-pick b", ""),
            "hookSpecificOutput kve-live-auto-pick b");
}

TEST(AutoPickLine, LineViewPointsIntoTheOutput) {
  const std::string out = "x\n" + std::string(kTag) + "\n";
  const std::string_view line = harness::find_auto_pick_line(out, "");
  // The offset 2 skips "x" and its line feed. Comparing addresses shows that the line was not
  // copied.
  EXPECT_EQ(line.data(), out.data() + 2);
}

TEST(AutoPickLine, NotFoundMessageQuotesBothStreams) {
  struct MessageCase {
    std::string out;
    std::string err;
    std::string message;
  };
  // Both streams are quoted untrimmed, with a single line feed between stdout and the "stderr:"
  // heading. The blank line in the second case therefore comes from the output's own last line
  // end, and the CR in "warn\r\n" survives.
  const MessageCase cases[] = {
      {"", "",
       "expected stdout to contain a hookSpecificOutput line with <kve-live-auto-pick>; got "
       "stdout:\n\nstderr:\n"},
      {"hookSpecificOutput\nkve-live-auto-pick\n", "warn\r\n",
       "expected stdout to contain a hookSpecificOutput line with <kve-live-auto-pick>; got "
       "stdout:\n"
       "hookSpecificOutput\nkve-live-auto-pick\n\nstderr:\nwarn\r\n"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.out);
    const auto failure = harness_test::thrown_by<runner::Failure>(
        [&] { harness::find_auto_pick_line(c.out, c.err); });
    if (failure) {
      EXPECT_EQ(failure->message(), c.message);
    }
  }
}

TEST(AutoPickLine, FailureStandsAtTheCaller) {
  const runner::SourceLocation here = runner::SourceLocation::current();
  const auto failure =
      harness_test::thrown_by<runner::Failure>([&] { harness::find_auto_pick_line("", "", here); });
  // An empty result has no location to read, so the checks below must not be reached.
  if (!failure) return;
  EXPECT_EQ(failure->where().line(), here.line());
  EXPECT_STREQ(failure->where().file_name(), here.file_name());
}

TEST(Decode, KeepsValidBytesAndReplacesIllFormedStretches) {
  struct DecodeCase {
    std::string bytes;
    std::string text;
  };
  // Ill-formed bytes are replaced by maximal stretches: E2 82 is the start of a three-byte
  // character cut short and gives one U+FFFD, while C0 can start nothing and AF is a stray
  // continuation, which gives two. A byte order mark and a NUL are valid and stay. The literals
  // around "b" are split because \xFF directly followed by b would be read as one longer hex
  // escape.
  const DecodeCase cases[] = {
      {std::string("plain\r\n\0x\xEF\xBB\xBF  ", 13),
       std::string("plain\r\n\0x\xEF\xBB\xBF  ", 13)},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // one maximal subpart, one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const DecodeCase& c : cases)
    EXPECT_EQ(harness::decode(harness::CapturedBytes(c.bytes)), c.text);
}

TEST(Contains, IsExactAndCaseSensitive) {
  struct ContainsCase {
    std::string_view text;
    std::string_view needle;
    bool found;
  };
  // Line ends are ordinary characters to contains, on either side. An empty needle is found in any
  // text, even an empty one, and a needle longer than the text is simply not found.
  const ContainsCase cases[] = {
      {"a\nauto-pick", "auto-pick", true},
      {"auto-\npick", "auto-\npick", true},
      {"Auto-pick", "auto-pick", false},
      {"pick", "auto-pick", false},
      {"", "", true},
      {"x", "", true},
  };
  for (const ContainsCase& c : cases) {
    EXPECT_EQ(harness::contains(c.text, c.needle), c.found) << c.text << " / " << c.needle;
  }
}

}  // namespace
