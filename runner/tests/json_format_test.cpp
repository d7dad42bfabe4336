/*
 * Checks the JSON formatter's output byte for byte, with one JSON object on each line. A fixture
 * joins a formatter to a sink that stores its writes; a test calls the formatter's events in run
 * order and compares what the sink received. Many checks compare the list of writes and not just
 * the joined text, so a line split over two writes fails too. Run events, case results and the
 * listing of discovered cases are covered in turn, followed by a whole run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "formats/formatter.hpp"

namespace runner::detail {
namespace {

using std::chrono::nanoseconds;

// Builds a descriptor with a fixed source position. The end column is the start column plus the
// name length: a name of 32 characters gives 4 + 32 = 36, the value the listing test expects. The
// callers pass string literals, whose characters live as long as the program.
CaseDescriptor integration_case(std::string_view name) {
  CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.source_path = "tests/auto_pick_integration.cpp";
  descriptor.start_line = 140;
  descriptor.start_col = 4;
  descriptor.end_line = 140;
  descriptor.end_col = 4 + static_cast<std::uint32_t>(name.size());
  descriptor.case_kind = CaseKind::integration;
  return descriptor;
}

// Remembers every write separately, so tests can see that each line is one write.
class RecordingSink final : public OutputSink {
 public:
  // Stores a copy of the bytes, since the view may point into a buffer that the formatter reuses
  // after the call.
  void write(std::string_view bytes) override { writes.emplace_back(bytes); }
  std::string text() const {
    std::string all;
    for (const auto& write : writes) all += write;
    return all;
  }
  std::vector<std::string> writes;
};

// The formatter is given the address of this object's own sink, so a fixture must stay where it
// was built; after a move the formatter would still hold the address of the old sink.
struct Fixture {
  explicit Fixture(bool show_output = false) {
    FormatterSettings settings;
    settings.sink = &sink;
    settings.show_output = show_output;
    formatter = make_json_formatter(settings);
  }
  // Declared before the formatter so that it is destroyed after it, and the formatter's sink
  // pointer stays valid for the formatter's whole life.
  RecordingSink sink;
  std::unique_ptr<Formatter> formatter;
};

TEST(JsonFormat, RunStartWithAndWithoutSeed) {
  Fixture plain;
  plain.formatter->run_start(4, std::nullopt);
  EXPECT_EQ(plain.sink.text(),
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 4 }\n");

  // The largest unsigned 64-bit value must come out with all its digits, which a signed or
  // floating-point conversion would spoil. Without a seed the key is left out, not written as
  // null.
  Fixture seeded;
  seeded.formatter->run_start(1, 18446744073709551615ULL);
  EXPECT_EQ(seeded.sink.text(),
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1, \"shuffle_seed\": "
            "18446744073709551615 }\n");
}

TEST(JsonFormat, CaseStartAndTimeout) {
  Fixture fixture;
  const CaseDescriptor descriptor = integration_case("emits_auto_pick_on_clean_startup");
  fixture.formatter->case_start(descriptor);
  fixture.formatter->case_timeout(descriptor);
  EXPECT_EQ(fixture.sink.writes, (std::vector<std::string>{
                                     "{ \"type\": \"test\", \"event\": \"started\", \"name\": "
                                     "\"emits_auto_pick_on_clean_startup\" }\n",
                                     "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": "
                                     "\"emits_auto_pick_on_clean_startup\" }\n",
                                 }));
}

// One row of the result table: what goes into case_result, and the complete line it must produce.
// The ignore message is separate from the outcome because it travels in the descriptor.
struct ResultCase {
  std::string label;
  CaseOutcome outcome;
  std::optional<nanoseconds> exec_time;
  std::string output;
  bool show_output;
  std::optional<std::string_view> ignore_message;
  std::string line;
};

TEST(JsonFormat, CaseResultForEveryOutcome) {
  using Kind = CaseOutcome::Kind;
  // Holds a sample of what needs care in a report: line ends, backslashes, quotes, a tab, control
  // bytes and a byte that is not valid UTF-8. The blank after \xFF also ends the hex escape, which
  // would otherwise take in the "e" of "end".
  const std::string report =
      "\nthread 'a' (4242) panicked at tests\\auto_pick_integration.cpp:150:5:\n"
      "expected \"x\"\tgot \x01\x1b\x7f \xFF end\n";
  // The invalid byte 0xFF is expected as EF BF BD, the UTF-8 form of U+FFFD. The escaping function
  // by itself passes such bytes through, so the replacement is a separate duty of the formatter.
  const std::string escaped_report =
      "\\nthread 'a' (4242) panicked at tests\\\\auto_pick_integration.cpp:150:5:\\n"
      "expected \\\"x\\\"\\tgot \\u0001\\u001b\\u007f \xEF\xBF\xBD end\\n";
  // Keys after the event come in a fixed order: exec_time, stdout, then message or reason. Times
  // are seconds without trailing zeros, so 12'000 ns gives 0.000012 and 1'500'000'000 ns gives
  // 1.5; a measured zero is written as 0, while an absent time drops the key. Failures show their
  // output even with show_output off, a passed case needs it on, and empty output drops the key in
  // both cases. A time limit counts as "failed" and is told apart by its reason.
  const ResultCase cases[] = {
      {"ok",
       {Kind::ok, ""},
       std::nullopt,
       "",
       false,
       std::nullopt,
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ok\" }\n"},
      {"ok hides output",
       {Kind::ok, ""},
       std::nullopt,
       "printed\n",
       false,
       std::nullopt,
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ok\" }\n"},
      {"ok shows output",
       {Kind::ok, ""},
       std::nullopt,
       "printed\n",
       true,
       std::nullopt,
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ok\", \"stdout\": \"printed\\n\" }\n"},
      {"ok timed",
       {Kind::ok, ""},
       nanoseconds(12'000),
       "",
       true,
       std::nullopt,
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ok\", \"exec_time\": 0.000012 }\n"},
      {"ok timed zero",
       {Kind::ok, ""},
       nanoseconds(0),
       "",
       false,
       std::nullopt,
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ok\", \"exec_time\": 0 }\n"},
      {"failed with output",
       {Kind::failed, ""},
       std::nullopt,
       report,
       false,
       std::nullopt,
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"failed\", \"stdout\": \"" +
           escaped_report + "\" }\n"},
      {"failed timed",
       {Kind::failed, ""},
       nanoseconds(1'500'000'000),
       "x",
       false,
       std::nullopt,
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"failed\", \"exec_time\": 1.5, "
       "\"stdout\": \"x\" }\n"},
      {"failed without output",
       {Kind::failed, ""},
       std::nullopt,
       "",
       true,
       std::nullopt,
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"failed\" }\n"},
      {"failed with message",
       {Kind::failed_with_message, "test did not panic as expected at tests\\a.cpp:3:4"},
       std::nullopt,
       "",
       false,
       std::nullopt,
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"failed\", \"message\": \"test did not "
       "panic as expected at tests\\\\a.cpp:3:4\" }\n"},
      {"failed with message and output",
       {Kind::failed_with_message,
        "panic did not contain expected string\n      panic message: \"boom\"\n expected "
        "substring: \"bang\""},
       std::nullopt,
       "out\n",
       false,
       std::nullopt,
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"failed\", \"stdout\": \"out\\n\", "
       "\"message\": \"panic did not contain expected string\\n      panic message: "
       "\\\"boom\\\"\\n expected substring: \\\"bang\\\"\" }\n"},
      {"ignored",
       {Kind::ignored, ""},
       std::nullopt,
       "",
       false,
       std::nullopt,
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ignored\" }\n"},
      {"ignored with message",
       {Kind::ignored, ""},
       std::nullopt,
       "",
       false,
       "needs \"network\"",
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ignored\", \"message\": \"needs "
       "\\\"network\\\"\" }\n"},
      {"time limit",
       {Kind::time_limit_failed, ""},
       nanoseconds(1'000'000'000),
       "slow\n",
       false,
       std::nullopt,
       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"failed\", \"exec_time\": 1, "
       "\"stdout\": "
       "\"slow\\n\", \"reason\": \"time limit exceeded\" }\n"},
  };
  for (const ResultCase& test : cases) {
    // A new fixture for each row leaves just this row's writes in the sink, so the comparison with
    // a one-element list also proves that the line was a single write.
    Fixture fixture(test.show_output);
    CaseDescriptor descriptor = integration_case("a");
    descriptor.ignore_message = test.ignore_message;
    fixture.formatter->case_result(descriptor, test.outcome, test.exec_time, test.output,
                                   RunTally{});
    EXPECT_EQ(fixture.sink.writes, std::vector<std::string>{test.line}) << test.label;
  }
}

TEST(JsonFormat, RunFinishReportsSuccessAndCounters) {
  RunTally tally;
  tally.total = 4;
  tally.passed = 4;
  // A quarter of a second in nanoseconds, expected as 0.25.
  tally.elapsed = nanoseconds(250'000'000);
  Fixture passing;
  passing.formatter->run_finish(tally);
  EXPECT_EQ(passing.sink.text(),
            "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 4, \"failed\": 0, \"ignored\": "
            "0, \"measured\": 0, \"filtered_out\": 0, \"exec_time\": 0.25 }\n");

  // The same tally is reused with other numbers: 1 passed + 2 failed + 1 ignored make up the total
  // of 4, and the 3 filtered out stand outside it. The failures turn the event from "ok" to
  // "failed".
  tally.passed = 1;
  tally.failed = 2;
  tally.ignored = 1;
  tally.filtered_out = 3;
  tally.elapsed = nanoseconds(0);
  Fixture failing;
  failing.formatter->run_finish(tally);
  EXPECT_EQ(failing.sink.text(),
            "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 2, "
            "\"ignored\": 1, \"measured\": 0, \"filtered_out\": 3, \"exec_time\": 0 }\n");
}

TEST(JsonFormat, ListingLinesCarryEveryField) {
  Fixture fixture;
  // This case has no ignore message, yet the listing must still carry the key, with an empty
  // string.
  CaseDescriptor plain = integration_case("emits_auto_pick_on_clean_startup");
  CaseDescriptor ignored = integration_case("slow \"one\"");
  // The second case has a backslash in its path, quotes in its name and a tab in its message, so
  // each of these fields has to pass through escaping. Its four position numbers all differ, which
  // would reveal swapped fields.
  ignored.source_path = "tests\\auto_pick_integration.cpp";
  ignored.ignore = true;
  ignored.ignore_message = "takes\ta while";
  ignored.start_line = 7;
  ignored.start_col = 6;
  ignored.end_line = 8;
  ignored.end_col = 1;

  fixture.formatter->discovery_start();
  // The second argument becomes the "type" of the line, independent of the descriptor's case kind,
  // which is integration for both cases.
  fixture.formatter->case_discovered(plain, "test");
  fixture.formatter->case_discovered(ignored, "benchmark");
  // The expected total is tests plus benchmarks, 1 + 1 = 2. Ignored cases are already among those,
  // so they do not raise it.
  fixture.formatter->discovery_finish(DiscoveryCounts{.tests = 1, .benchmarks = 1, .ignored = 1});

  EXPECT_EQ(fixture.sink.writes,
            (std::vector<std::string>{
                "{ \"type\": \"suite\", \"event\": \"discovery\" }\n",
                "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": "
                "\"emits_auto_pick_on_clean_startup\", \"ignore\": false, \"ignore_message\": "
                "\"\", \"source_path\": \"tests/auto_pick_integration.cpp\", \"start_line\": 140, "
                "\"start_col\": 4, \"end_line\": 140, \"end_col\": 36 }\n",
                "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": "
                "\"slow \\\"one\\\"\", \"ignore\": true, \"ignore_message\": \"takes\\ta while\", "
                "\"source_path\": \"tests\\\\auto_pick_integration.cpp\", \"start_line\": 7, "
                "\"start_col\": 6, \"end_line\": 8, \"end_col\": 1 }\n",
                "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 1, "
                "\"total\": 2, \"ignored\": 1 }\n",
            }));
}

TEST(JsonFormat, WholeRunIsOneWritePerLine) {
  Fixture fixture;
  const CaseDescriptor first = integration_case("first");
  const CaseDescriptor second = integration_case("second");
  RunTally tally;
  tally.total = 2;
  fixture.formatter->run_start(2, std::nullopt);
  fixture.formatter->case_start(first);
  fixture.formatter->case_start(second);
  // The case started last finishes first. Lines must follow the order of the calls, not the order
  // of the starts, and the line ends inside the output must be escaped so that they do not break
  // the JSON line.
  fixture.formatter->case_result(second, {CaseOutcome::Kind::failed, ""}, std::nullopt, "a\nb\nc\n",
                                 tally);
  fixture.formatter->case_result(first, {CaseOutcome::Kind::ok, ""}, std::nullopt, "", tally);
  // The counters are filled in after the results were reported; the closing line must show them as
  // they stand when run_finish gets them.
  tally.passed = 1;
  tally.failed = 1;
  fixture.formatter->run_finish(tally);

  EXPECT_EQ(fixture.sink.text(),
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
            "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"first\" }\n"
            "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"second\" }\n"
            "{ \"type\": \"test\", \"name\": \"second\", \"event\": \"failed\", \"stdout\": "
            "\"a\\nb\\nc\\n\" }\n"
            "{ \"type\": \"test\", \"name\": \"first\", \"event\": \"ok\" }\n"
            "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 1, "
            "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 0, \"exec_time\": 0 }\n");
  for (const std::string& write : fixture.sink.writes) {
    // The first line end must also be the last character, so a write can neither hold two lines
    // nor lack its line end.
    EXPECT_EQ(write.find('\n'), write.size() - 1) << write;
  }
}

}  // namespace
}  // namespace runner::detail
