/*
 * Checks how the end of a case becomes its outcome and how the texts for it are written. verdict
 * weighs the caught failure, or a null pointer when the case returned, against what the case
 * expects; apply_time_limit may afterwards turn a good outcome into a failure. The last tests
 * cover the two text helpers, whose exact quoting and layout appear in messages.
 */
#include "execution/verdict.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/error_text.hpp"

namespace runner::detail {
namespace {

using Kind = CaseOutcome::Kind;
using Payload = CaughtFailure::Payload;

void noop() {}

CaseDescriptor with(ShouldPanic should_panic, std::string_view source_path = "src/x.cpp") {
  CaseDescriptor descriptor;
  descriptor.name = "c";
  descriptor.should_panic = should_panic;
  descriptor.source_path = source_path;
  descriptor.start_line = 12;
  descriptor.start_col = 4;
  descriptor.run = noop;
  return descriptor;
}

// The payload kind tells verdict whether there is a text to search: expected text is compared only
// with Payload::text, while the other kinds are reported by their type name.
CaughtFailure thrown(Payload payload, std::string message, std::string type_name = "") {
  CaughtFailure failure;
  failure.payload = payload;
  failure.message = std::move(message);
  failure.type_name = std::move(type_name);
  return failure;
}

TEST(Verdict, EveryShouldPanicForm) {
  // The quotes and the line break are there to be escaped: the mismatch message must show the text
  // in its quoted form, on one line.
  const CaughtFailure text = thrown(Payload::text, "it went \"wrong\"\n");
  // The message contains the very text that one row expects, yet that row must fail, because the
  // failure is not a plain string.
  const CaughtFailure typed = thrown(Payload::other_type, "what", "std::logic_error");
  // Here too the message equals the expected text "x" and must not count as a match; a case that
  // accepts any panic passes with it.
  const CaughtFailure unknown = thrown(Payload::unknown, "x", "unknown");
  struct Row {
    std::string label;
    CaseDescriptor descriptor;
    const CaughtFailure* failure;
    Kind kind;
    std::string message;
  } rows[] = {
      {"plain, returned", with(ShouldPanic::no()), nullptr, Kind::ok, ""},
      {"plain, failed", with(ShouldPanic::no()), &text, Kind::failed, ""},
      {"plain, other exception", with(ShouldPanic::no()), &typed, Kind::failed, ""},
      {"yes, failed", with(ShouldPanic::yes()), &text, Kind::ok, ""},
      {"yes, unknown payload", with(ShouldPanic::yes()), &unknown, Kind::ok, ""},
      {"yes, returned", with(ShouldPanic::yes()), nullptr, Kind::failed_with_message,
       "test did not panic as expected at src/x.cpp:12:4"},
      {"yes, returned, no source", with(ShouldPanic::yes(), ""), nullptr, Kind::failed_with_message,
       "test did not panic as expected"},
      {"text, contained", with(ShouldPanic::with_text("wrong")), &text, Kind::ok, ""},
      {"text, not contained", with(ShouldPanic::with_text("right")), &text,
       Kind::failed_with_message,
       "panic did not contain expected string\n      panic message: \"it went \\\"wrong\\\"\\n\"\n"
       " expected substring: \"right\""},
      {"text, other exception", with(ShouldPanic::with_text("what")), &typed,
       Kind::failed_with_message,
       "expected panic with string value,\n found non-string value: `std::logic_error`\n"
       "     expected substring: \"what\""},
      {"text, unknown payload", with(ShouldPanic::with_text("x")), &unknown,
       Kind::failed_with_message,
       "expected panic with string value,\n found non-string value: `unknown`\n     expected "
       "substring: \"x\""},
      {"text, returned", with(ShouldPanic::with_text("x")), nullptr, Kind::failed_with_message,
       "test did not panic as expected at src/x.cpp:12:4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A null failure means that the case returned normally. That is good for a plain case and a
    // failure for both should-panic forms, with the same message.
    const CaseOutcome outcome = verdict(row.descriptor, row.failure);
    EXPECT_EQ(row.kind, outcome.kind);
    EXPECT_EQ(row.message, outcome.message);
  }
}

TEST(Verdict, TimeLimitTurnsOnlyOkOutcomesAtOrPastCritical) {
  // The kind is set explicitly because the limits depend on it; the rows below are written for the
  // unit limits.
  const CaseDescriptor unit = [] {
    CaseDescriptor d = with(ShouldPanic::no());
    d.case_kind = CaseKind::unit;
    return d;
  }();
  // For a unit case the default critical limit is reached at 100 ms: 99 ms stays ok and exactly
  // 100 ms fails.
  TimeLimits enforced;
  enforced.error_on_excess = true;
  // Without error_on_excess even 500 ms leaves the outcome ok.
  const TimeLimits reported;  // report-time only
  using std::chrono::milliseconds;
  struct Row {
    Kind before;
    std::optional<TimeLimits> limits;
    milliseconds time;
    Kind after;
  } rows[] = {
      {Kind::ok, enforced, milliseconds(99), Kind::ok},
      {Kind::ok, enforced, milliseconds(100), Kind::time_limit_failed},
      {Kind::ok, reported, milliseconds(500), Kind::ok},
      {Kind::ok, std::nullopt, milliseconds(500), Kind::ok},
      {Kind::failed, enforced, milliseconds(500), Kind::failed},
  };
  for (const Row& row : rows) {
    // A case that had already failed keeps its own kind at 500 ms, so the time limit does not hide
    // the real reason.
    EXPECT_EQ(row.after,
              apply_time_limit(CaseOutcome{row.before, {}}, unit, row.limits, row.time).kind);
  }
}

TEST(DebugQuote, EscapesQuotesBackslashesAndControlCharacters) {
  // Strings with a zero byte need their length spelled out, 3 + 1 + 3 = 7 for "nul\0end", as a
  // plain literal would stop at the zero. Control characters without a short form appear as
  // hexadecimal code points, valid UTF-8 such as the two bytes of "é" passes unchanged, and the
  // stray byte 0xff is replaced by U+FFFD, which is EF BF BD in UTF-8.
  struct Row {
    std::string text;
    std::string quoted;
  } rows[] = {
      {"", "\"\""},
      {"plain words", "\"plain words\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x1b\x01\x7f", 3), "\"\\u{1b}\\u{1}\\u{7f}\""},
      {std::string("nul\0end", 7), "\"nul\\0end\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
  };
  for (const Row& row : rows) EXPECT_EQ(row.quoted, debug_quote(row.text));
}

// Code, kind and message are all passed in, so the expected text does not depend on the platform's
// own error strings.
TEST(OsErrorDebugForm, Layout) {
  EXPECT_EQ("Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }",
            os_error_debug_form(32, "BrokenPipe", "Broken pipe"));
}

}  // namespace
}  // namespace runner::detail
