/*
 * Checks the JUnit XML formatter in its two forms, the report for standard output and the copy for
 * XML_OUTPUT_FILE. The declaration is written at run_start, while the rest is held back until
 * run_finish, because the opening suite tag carries totals that are known just then. The tests
 * therefore feed a whole run, fill in the tally, finish, and compare the complete document as one
 * string. Expected documents are put together from a shared head and tail with the testcase
 * elements between them. Escaping is checked separately for attributes and for captured output,
 * since the two follow different rules.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "formats/formatter.hpp"
#include "string_sink.hpp"

namespace runner::detail {
namespace {

using std::chrono::nanoseconds;
using Kind = CaseOutcome::Kind;

// No line end follows the declaration: the document is one line, and its sole raw line end is the
// one that closes kSuiteEnd.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view kSuiteEnd = "<system-out/><system-err/></testsuite></testsuites>\n";

// Takes the kind as a parameter because the kind decides how a name is divided into class and case
// name. The source position is filled in but does not appear in any expected document.
CaseDescriptor make_case(std::string_view name, CaseKind kind = CaseKind::integration) {
  CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.source_path = "tests/auto_pick_integration.cpp";
  descriptor.start_line = 1;
  descriptor.start_col = 4;
  descriptor.end_line = 1;
  descriptor.end_col = 4 + static_cast<std::uint32_t>(name.size());
  descriptor.case_kind = kind;
  return descriptor;
}

// Builds the expected text up to the first testcase. Mind the argument order, which follows the
// attributes: failures, tests, skipped. The blank before the closing bracket belongs to the
// expected bytes, and errors is 0 in each document, as failed cases are counted under failures.
std::string suite_start(std::size_t failures, std::size_t tests, std::size_t skipped) {
  return std::string(kDeclaration) +
         "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
         std::to_string(failures) + "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" +
         std::to_string(skipped) + "\" >";
}

struct Fixture {
  // `copy`: the document as XML_OUTPUT_FILE receives it.
  explicit Fixture(bool show_output = false, bool copy = false) {
    FormatterSettings settings;
    settings.sink = &sink;
    settings.show_output = show_output;
    // Both makers take the same settings, so a test can switch between report and copy and leave
    // the rest of its setup alone.
    formatter = copy ? make_junit_copy_formatter(settings) : make_junit_formatter(settings);
  }
  // Must be declared before the formatter, which holds its address: members are destroyed in
  // reverse order, so the sink goes last.
  StringSink sink;
  std::unique_ptr<Formatter> formatter;
};

const CaseDescriptor kSuiteCases[] = {
    make_case("coexists_with_lumarch_reorientation_on_clear"),
    make_case("emits_auto_pick_on_clean_startup"),
    make_case("rejects_silently_when_handoff_child"),
    make_case("rejects_thessic_wrapper_agent_type"),
};

TEST(JunitFormat, PassingRunWritesDeclarationThenOneLineDocument) {
  Fixture fixture;
  RunTally tally;
  tally.total = 4;
  fixture.formatter->run_start(4, std::nullopt);
  // At this point the declaration must already be out, and nothing else.
  EXPECT_EQ(fixture.sink.text(), kDeclaration);
  for (const CaseDescriptor& descriptor : kSuiteCases) {
    fixture.formatter->case_start(descriptor);
    // Output of a passed case is handed over but must not show up, as show_output is off here.
    fixture.formatter->case_result(descriptor, {Kind::ok, ""}, std::nullopt, "printed\n", tally);
    ++tally.passed;
  }
  // A timeout notice leaves no trace in the document, neither now nor after run_finish.
  fixture.formatter->case_timeout(kSuiteCases[0]);
  EXPECT_EQ(fixture.sink.text(), kDeclaration) << "nothing is written before the run finishes";

  fixture.formatter->run_finish(tally);
  EXPECT_EQ(fixture.sink.text(),
            suite_start(0, 4, 0) +
                "<testcase classname=\"integration\" "
                "name=\"coexists_with_lumarch_reorientation_on_clear\" time=\"0\"/>"
                "<testcase classname=\"integration\" name=\"emits_auto_pick_on_clean_startup\" "
                "time=\"0\"/>"
                "<testcase classname=\"integration\" name=\"rejects_silently_when_handoff_child\" "
                "time=\"0\"/>"
                "<testcase classname=\"integration\" name=\"rejects_thessic_wrapper_agent_type\" "
                "time=\"0\"/>" +
                std::string(kSuiteEnd));
}

TEST(JunitFormat, FailingRunShowsEveryOutcome) {
  Fixture fixture;
  RunTally tally;
  tally.total = 5;
  // The shuffle seed is accepted, but the expected document has no place for it.
  fixture.formatter->run_start(5, 99);
  const CaseDescriptor failing = make_case("emits_auto_pick_on_clean_startup");
  const CaseDescriptor expected_failure = make_case("should_fail");
  const CaseDescriptor slow = make_case("slow");
  const CaseDescriptor skipped = make_case("skipped");
  const CaseDescriptor quiet_failure = make_case("quiet_failure");

  // Captured output goes into CDATA sections. Each line end closes the section, is written as
  // &#xA; and opens a new one, so the leading line end yields an empty section first. The text
  // "]]>" would end a section early and is divided after "]]"; "<?" is divided between its two
  // characters. Other markup such as <tag> stays as it is.
  fixture.formatter->case_result(
      failing, {Kind::failed, ""}, nanoseconds(12'000),
      "\nthread 'emits_auto_pick_on_clean_startup' (77) panicked at tests/a.cpp:5:9:\n"
      "expected <kve-live-auto-pick>; got stdout:\n]]> and <?xml & <tag>\n",
      tally);
  // The message lands in an attribute, where CDATA is not available. Markup characters become
  // entities, and the line end and tab become &#xA; and &#x9;, because an XML parser would
  // otherwise turn them into blanks.
  fixture.formatter->case_result(
      expected_failure,
      {Kind::failed_with_message,
       "panic did not contain expected string\n      panic message: \"a<b>&c\"\n expected "
       "substring: \"d\"\te"},
      std::nullopt, "", tally);
  // A case over its time limit gets the failure type "timeout" in place of "assert", and its
  // output is left out of the document although it failed.
  fixture.formatter->case_result(slow, {Kind::time_limit_failed, ""}, nanoseconds(1'500'000'000),
                                 "ignored output", tally);
  // An ignored case is counted in the skipped attribute but gets no testcase element, so five
  // results give four elements.
  fixture.formatter->case_result(skipped, {Kind::ignored, ""}, std::nullopt, "", tally);
  fixture.formatter->case_result(quiet_failure, {Kind::failed, ""}, std::nullopt, "", tally);
  // The suite attributes come from this tally: 4 failures and 1 skipped out of a total of 5.
  tally.failed = 4;
  tally.ignored = 1;

  fixture.formatter->run_finish(tally);
  EXPECT_EQ(
      fixture.sink.text(),
      suite_start(4, 5, 1) +
          "<testcase classname=\"integration\" name=\"emits_auto_pick_on_clean_startup\" "
          "time=\"0.000012\"><failure type=\"assert\"/><system-out><![CDATA[]]>&#xA;<![CDATA["
          "thread 'emits_auto_pick_on_clean_startup' (77) panicked at tests/a.cpp:5:9:]]>&#xA;"
          "<![CDATA[expected <kve-live-auto-pick>; got stdout:]]>&#xA;<![CDATA[]]]]><![CDATA[> "
          "and <]]><![CDATA[?xml & <tag>]]>&#xA;<![CDATA[]]></system-out></testcase>"
          "<testcase classname=\"integration\" name=\"should_fail\" time=\"0\"><failure "
          "message=\"panic did not contain expected string&#xA;      panic message: "
          "&quot;a&lt;b&gt;&amp;c&quot;&#xA; expected substring: &quot;d&quot;&#x9;e\" "
          "type=\"assert\"/></testcase>"
          "<testcase classname=\"integration\" name=\"slow\" time=\"1.5\"><failure "
          "type=\"timeout\"/></testcase>"
          "<testcase classname=\"integration\" name=\"quiet_failure\" time=\"0\"><failure "
          "type=\"assert\"/></testcase>" +
          std::string(kSuiteEnd));
}

TEST(JunitFormat, PassedOutputOnlyWithShowOutput) {
  // The same run is made twice, so the two documents may differ just in the output of the case
  // that printed. The silent case gets no system-out element even with show_output on.
  for (const bool show_output : {false, true}) {
    Fixture fixture(show_output);
    RunTally tally;
    tally.total = 2;
    tally.passed = 2;
    fixture.formatter->run_start(2, std::nullopt);
    const CaseDescriptor talks_case = make_case("talks");
    const CaseDescriptor silent_case = make_case("silent");
    fixture.formatter->case_result(talks_case, {Kind::ok, ""}, std::nullopt, "hi\n", tally);
    fixture.formatter->case_result(silent_case, {Kind::ok, ""}, std::nullopt, "", tally);
    fixture.formatter->run_finish(tally);
    const std::string talks =
        show_output ? "<testcase classname=\"integration\" name=\"talks\" time=\"0\"><system-out>"
                      "<![CDATA[hi]]>&#xA;<![CDATA[]]></system-out></testcase>"
                    : "<testcase classname=\"integration\" name=\"talks\" time=\"0\"/>";
    EXPECT_EQ(fixture.sink.text(),
              suite_start(0, 2, 0) + talks +
                  "<testcase classname=\"integration\" name=\"silent\" time=\"0\"/>" +
                  std::string(kSuiteEnd))
        << "show_output " << show_output;
  }
}

// The whole report of a run of one passing case.
std::string report_of_one_passing_case(std::string_view name, CaseKind kind) {
  // Keeps to the order the formatter needs: run_start, the result, then run_finish with the final
  // tally. The descriptor is a local of this function and so is still alive when run_finish writes
  // its element.
  Fixture fixture;
  RunTally tally;
  tally.total = 1;
  fixture.formatter->run_start(1, std::nullopt);
  const CaseDescriptor descriptor = make_case(name, kind);
  fixture.formatter->case_result(descriptor, {Kind::ok, ""}, std::nullopt, "", tally);
  tally.passed = 1;
  fixture.formatter->run_finish(tally);
  return fixture.sink.text();
}

TEST(JunitFormat, ClassAndNameFollowTheCaseKind) {
  struct KindCase {
    std::string_view name;
    CaseKind kind;
    std::string class_name;
    std::string case_name;
  };
  // A unit name is divided at its last "::", so parser::tokens::splits_words gives class
  // parser::tokens; without a separator the class is "crate". A documentation name is divided at
  // its first " - ", so "a - b - c" gives a and "b - c"; without one the whole name serves as
  // both. Integration and unclassified names stay whole under a fixed class, even when they
  // contain "::".
  const KindCase cases[] = {
      {"emits_auto_pick_on_clean_startup", CaseKind::integration, "integration",
       "emits_auto_pick_on_clean_startup"},
      {"parser::tokens::splits_words", CaseKind::unit, "parser::tokens", "splits_words"},
      {"top_level", CaseKind::unit, "crate", "top_level"},
      {"src/lib.cpp - Parser::new (line 12)", CaseKind::documentation, "src/lib.cpp",
       "Parser::new (line 12)"},
      {"a - b - c", CaseKind::documentation, "a", "b - c"},
      {"no_separator", CaseKind::documentation, "no_separator", "no_separator"},
      {"mod::whatever", CaseKind::unclassified, "unknown", "mod::whatever"},
  };
  for (const KindCase& test : cases) {
    EXPECT_EQ(report_of_one_passing_case(test.name, test.kind),
              suite_start(0, 1, 0) + "<testcase classname=\"" + test.class_name + "\" name=\"" +
                  test.case_name + "\" time=\"0\"/>" + std::string(kSuiteEnd))
        << test.name;
  }
}

TEST(JunitFormat, RunCutShortStillClosesItsDocument) {
  Fixture fixture;
  RunTally tally;
  // Four cases are announced but a single result arrives. The tests attribute still says 4, as it
  // comes from the tally and not from the number of elements, and the document must be closed all
  // the same.
  tally.total = 4;
  fixture.formatter->run_start(4, std::nullopt);
  fixture.formatter->case_start(kSuiteCases[0]);
  fixture.formatter->case_result(kSuiteCases[0], {Kind::failed, ""}, std::nullopt, "boom\n", tally);
  tally.failed = 1;
  fixture.formatter->run_finish(tally);
  EXPECT_EQ(fixture.sink.text(),
            suite_start(1, 4, 0) +
                "<testcase classname=\"integration\" "
                "name=\"coexists_with_lumarch_reorientation_on_clear\" time=\"0\"><failure "
                "type=\"assert\"/><system-out><![CDATA[boom]]>&#xA;<![CDATA[]]></system-out>"
                "</testcase>" +
                std::string(kSuiteEnd));
}

TEST(JunitFormat, EmptyRun) {
  Fixture fixture;
  fixture.formatter->run_start(0, std::nullopt);
  RunTally tally;
  // Filtered cases do not appear in the document: the counts stay at 0 and the suite has no
  // testcase, but head and tail are still written.
  tally.filtered_out = 4;
  fixture.formatter->run_finish(tally);
  EXPECT_EQ(fixture.sink.text(), suite_start(0, 0, 0) + std::string(kSuiteEnd));
}

TEST(JunitFormat, OutputThatXmlCannotCarryIsReplaced) {
  Fixture fixture;
  RunTally tally;
  tally.total = 1;
  fixture.formatter->run_start(1, std::nullopt);
  const CaseDescriptor descriptor = make_case("noisy");
  // XML 1.0 has no way to carry the escape byte 0x1B, not even as a character reference, so each
  // one becomes U+FFFD (EF BF BD) while the rest of the colour code, such as [31m, stays as text.
  // The invalid UTF-8 byte 0xFF is replaced as well. 0x7F is a legal XML character and passes
  // unchanged.
  fixture.formatter->case_result(descriptor, {Kind::failed, ""}, std::nullopt,
                                 "\x1b[31mred\x1b[0m \xFF\x7f", tally);
  tally.failed = 1;
  fixture.formatter->run_finish(tally);
  EXPECT_EQ(fixture.sink.text(),
            suite_start(1, 1, 0) +
                "<testcase classname=\"integration\" name=\"noisy\" time=\"0\"><failure "
                "type=\"assert\"/><system-out><![CDATA[\xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m "
                "\xEF\xBF\xBD\x7f]]></system-out></testcase>" +
                std::string(kSuiteEnd));
}

TEST(JunitFormat, NamesAreEscapedAsAttributes) {
  struct NameCase {
    std::string_view name;
    CaseKind kind;
    std::string class_attribute;
    std::string name_attribute;
  };
  // The name is divided first and each part is escaped afterwards: x<y::z&w gives class x&lt;y and
  // name z&amp;w. Tabs and line ends can be kept as references, but the bell byte and the invalid
  // 0xFF are replaced with U+FFFD, as in captured output.
  const NameCase cases[] = {
      {"emits_auto_pick_on_clean_startup", CaseKind::integration, "integration",
       "emits_auto_pick_on_clean_startup"},
      {"says \"hi\"", CaseKind::integration, "integration", "says &quot;hi&quot;"},
      {"fish & chips", CaseKind::integration, "integration", "fish &amp; chips"},
      {"a<b>c", CaseKind::unclassified, "unknown", "a&lt;b&gt;c"},
      {"x<y::z&w", CaseKind::unit, "x&lt;y", "z&amp;w"},
      {"q\"::b\"", CaseKind::unit, "q&quot;", "b&quot;"},
      {"src/a&b.cpp - T<1> (line 3)", CaseKind::documentation, "src/a&amp;b.cpp",
       "T&lt;1&gt; (line 3)"},
      {"tab\there\nnext", CaseKind::integration, "integration", "tab&#x9;here&#xA;next"},
      {"bell\x07 \xFF", CaseKind::integration, "integration", "bell\xEF\xBF\xBD \xEF\xBF\xBD"},
      {"bench<&>", CaseKind::unit, "crate", "bench&lt;&amp;&gt;"},
  };
  for (const NameCase& test : cases) {
    EXPECT_EQ(report_of_one_passing_case(test.name, test.kind),
              suite_start(0, 1, 0) + "<testcase classname=\"" + test.class_attribute +
                  "\" name=\"" + test.name_attribute + "\" time=\"0\"/>" + std::string(kSuiteEnd))
        << test.name;
  }
}

// Builds an outcome that also carries its measured time and the line that tells why it failed. The
// measured time is separate from the optional time argument of case_result, and the failure line
// is separate from the message, so the tests below can show which of them each form of the
// document uses.
CaseOutcome ran(Kind kind, nanoseconds ran_for, std::string failure_line = "",
                std::string message = "") {
  CaseOutcome outcome{kind, std::move(message)};
  outcome.ran_for = ran_for;
  outcome.failure_line = std::move(failure_line);
  return outcome;
}

// The XML_OUTPUT_FILE copy: measured times whatever time reporting says, and a message on each
// failure, for the dashboards that read it.
TEST(JunitFormat, CopyCarriesMeasuredTimesAndFailureMessages) {
  Fixture fixture(/*show_output=*/false, /*copy=*/true);
  RunTally tally;
  tally.total = 6;
  fixture.formatter->run_start(6, std::nullopt);
  const CaseDescriptor passing = make_case("passes");
  const CaseDescriptor failing = make_case("fails");
  const CaseDescriptor expected_failure = make_case("should_fail");
  const CaseDescriptor slow = make_case("slow");
  const CaseDescriptor skipped = make_case("skipped");
  const CaseDescriptor unread = make_case("unread");

  // No time is passed to case_result, yet the copy must show 3.012, taken from the outcome's own
  // measurement.
  fixture.formatter->case_result(passing, ran(Kind::ok, nanoseconds(3'012'000'000)), std::nullopt,
                                 "", tally);
  // The two times differ on purpose: 250'000'000 ns in the outcome must win over the 999 ns
  // argument, giving 0.25. The message attribute comes from the failure line, not from the first
  // line of the output.
  fixture.formatter->case_result(
      failing, ran(Kind::failed, nanoseconds(250'000'000), "expected <a> & \"b\""),
      nanoseconds(999), "\nthread 'fails' (7) panicked at t.cpp:1:2:\nexpected <a> & \"b\"\nmore\n",
      tally);
  // Here the failure line is empty and the outcome's own message is used, with its line end
  // escaped as &#xA;. The 1'000 ns come out as 0.000001.
  fixture.formatter->case_result(
      expected_failure,
      ran(Kind::failed_with_message, nanoseconds(1'000), "", "test did not panic\nas expected"),
      std::nullopt, "", tally);
  // The expected message "time limit exceeded" is not supplied here; the copy adds it for this
  // kind of outcome.
  fixture.formatter->case_result(slow, ran(Kind::time_limit_failed, nanoseconds(2'000'000'000)),
                                 std::nullopt, "", tally);
  fixture.formatter->case_result(skipped, ran(Kind::ignored, nanoseconds(0)), std::nullopt, "",
                                 tally);
  // With neither a failure line nor a message, the attribute is still written, but empty. The 5 ns
  // check that the smallest times keep all nine decimals.
  fixture.formatter->case_result(unread, ran(Kind::failed, nanoseconds(5)), std::nullopt, "",
                                 tally);
  tally.passed = 1;
  tally.failed = 4;
  tally.ignored = 1;

  fixture.formatter->run_finish(tally);
  EXPECT_EQ(fixture.sink.text(),
            suite_start(4, 6, 1) +
                "<testcase classname=\"integration\" name=\"passes\" time=\"3.012\"/>"
                "<testcase classname=\"integration\" name=\"fails\" time=\"0.25\"><failure "
                "message=\"expected &lt;a&gt; &amp; &quot;b&quot;\" type=\"assert\"/><system-out>"
                "<![CDATA[]]>&#xA;<![CDATA[thread 'fails' (7) panicked at t.cpp:1:2:]]>&#xA;"
                "<![CDATA[expected <a> & \"b\"]]>&#xA;<![CDATA[more]]>&#xA;<![CDATA[]]>"
                "</system-out></testcase>"
                "<testcase classname=\"integration\" name=\"should_fail\" time=\"0.000001\">"
                "<failure message=\"test did not panic&#xA;as expected\" type=\"assert\"/>"
                "</testcase>"
                "<testcase classname=\"integration\" name=\"slow\" time=\"2\"><failure "
                "message=\"time limit exceeded\" type=\"timeout\"/></testcase>"
                "<testcase classname=\"integration\" name=\"unread\" time=\"0.000000005\">"
                "<failure message=\"\" type=\"assert\"/></testcase>" +
                std::string(kSuiteEnd));
}

// On standard output the same outcomes keep the document as it always was.
TEST(JunitFormat, ReportIgnoresWhatOnlyTheCopyWrites) {
  Fixture fixture;
  RunTally tally;
  tally.total = 2;
  fixture.formatter->run_start(2, std::nullopt);
  const CaseDescriptor passing = make_case("passes");
  const CaseDescriptor failing = make_case("fails");
  fixture.formatter->case_result(passing, ran(Kind::ok, nanoseconds(3'012'000'000)), std::nullopt,
                                 "", tally);
  // Both the 5 ns and the failure line must stay out of this document: the time reads 0 because no
  // time argument is passed, and the failure element has no message attribute.
  fixture.formatter->case_result(failing, ran(Kind::failed, nanoseconds(5), "expected a"),
                                 std::nullopt, "", tally);
  tally.passed = 1;
  tally.failed = 1;
  fixture.formatter->run_finish(tally);
  EXPECT_EQ(fixture.sink.text(),
            suite_start(1, 2, 0) +
                "<testcase classname=\"integration\" name=\"passes\" time=\"0\"/>"
                "<testcase classname=\"integration\" name=\"fails\" time=\"0\"><failure "
                "type=\"assert\"/></testcase>" +
                std::string(kSuiteEnd));
}

}  // namespace
}  // namespace runner::detail
