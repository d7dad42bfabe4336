// A suite whose cases produce every outcome and every case kind, with output that is hard to carry
// in a report: markup, CDATA terminators, control bytes and ill-formed UTF-8. The machine-readable
// report tests run it. Each case is described at the line of the function it runs.

#include <chrono>
#include <iostream>
#include <thread>

#include "runner/runner.hpp"

namespace {

constexpr std::string_view kSourcePath = "runner/tests/formats_fixture.cpp";

// Shared by a unit case and a documentation case, so the same function appears in the reports
// under two names.
void passes_quietly() {}

void passes_with_output() { std::cout << "plain words\nsecond line\n"; }

void prints_markup_then_fails() {
  // The leading "]]>" would end a CDATA section early if a report copied it unchanged; the rest
  // needs escaping in XML, in JSON or in both.
  std::cout << "]]> <?xml version=\"1.0\"?> <tag attr='x'> & \"quoted\" back\\slash\n";
  // The NUL is streamed as a single char, because a string literal printed as a C string would
  // stop at it. The bytes FF and FE never occur in valid UTF-8.
  std::cout << "tab\there \x1b[31mred\x1b[0m bad:\xFF\xFE del:\x7f nul:" << '\0' << "\n\n";
  std::cerr << "on stderr\n";
  // Puts markup into the failure message as well, apart from the captured output.
  runner::fail("expected <b> & \"c\"");
}

// Throws a value that is not a std::exception, so it offers no message text.
void throws_a_non_failure() { throw 42; }

void should_panic_but_returns() {}

// The message lacks the expected "bang", so the case fails although it does panic. Its line break
// and angle brackets must survive in the reports.
void should_panic_with_other_text() { runner::fail("boom\n<second line>"); }

// At 120 ms this passes the 100 ms critical limit for a unit case.
void sleeps_past_the_critical_time() {
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
}

void never_runs() {}

// The columns come from the length of the case name, including any prefix: "codec::passes_quietly"
// has 21 characters, so the end column is 6 + 21 = 27.
constexpr runner::CaseDescriptor describe(std::string_view name, std::uint32_t line,
                                          runner::CaseKind kind, void (*run)()) {
  runner::CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.source_path = kSourcePath;
  descriptor.start_line = line;
  descriptor.start_col = 6;
  descriptor.end_line = line;
  descriptor.end_col = 6 + static_cast<std::uint32_t>(name.size());
  descriptor.case_kind = kind;
  descriptor.run = run;
  return descriptor;
}

// Takes the descriptor by value and returns the changed copy, so it can wrap describe inside the
// constant table.
constexpr runner::CaseDescriptor with_should_panic(runner::CaseDescriptor descriptor,
                                                   runner::ShouldPanic should_panic) {
  descriptor.should_panic = should_panic;
  return descriptor;
}

// A nullopt message marks a case ignored without a reason, which the reports must tell apart from
// one that has a reason.
constexpr runner::CaseDescriptor ignored(runner::CaseDescriptor descriptor,
                                         std::optional<std::string_view> message) {
  descriptor.ignore = true;
  descriptor.ignore_message = message;
  return descriptor;
}

// Entries are in ascending byte order of name. The names include nested "::" paths and one with a
// file path, spaces and parentheses.
constexpr runner::CaseDescriptor kCases[] = {
    describe("codec::passes_quietly", 15, runner::CaseKind::unit, passes_quietly),
    describe("codec::timing::sleeps_past_the_critical_time", 32, runner::CaseKind::unit,
             sleeps_past_the_critical_time),
    ignored(describe("ignored_plain", 36, runner::CaseKind::integration, never_runs), std::nullopt),
    ignored(describe("ignored_with_reason", 36, runner::CaseKind::integration, never_runs),
            "needs a \"network\""),
    describe("passes_with_output", 17, runner::CaseKind::unclassified, passes_with_output),
    describe("prints_markup_then_fails", 19, runner::CaseKind::integration,
             prints_markup_then_fails),
    with_should_panic(describe("should_panic_but_returns", 28, runner::CaseKind::integration,
                               should_panic_but_returns),
                      runner::ShouldPanic::yes()),
    with_should_panic(describe("should_panic_with_other_text", 30, runner::CaseKind::integration,
                               should_panic_with_other_text),
                      runner::ShouldPanic::with_text("bang")),
    describe("src/codec.cpp - decode (line 3)", 15, runner::CaseKind::documentation,
             passes_quietly),
    describe("throws_a_non_failure", 26, runner::CaseKind::integration, throws_a_non_failure),
};

}  // namespace

int main(int argc, char** argv) { return runner::run_main(argc, argv, kCases); }
