// A suite of cases with every kind of result, run by the runner's end-to-end tests.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "runner/runner.hpp"

namespace {

using runner::CaseDescriptor;
using runner::CaseKind;
using runner::ShouldPanic;

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void fails_first() {
  std::cout << "fails_first writes to stdout\n";
  std::cerr << "fails_first writes to stderr\n";
  runner::fail("expected 1 to equal 2\nleft: 1\nright: 2");
}

// Throws an ordinary standard exception instead of calling runner::fail, so the runner must also
// handle failures that are not its own type.
void fails_second() {
  std::cout << "fails_second writes before it throws\n";
  throw std::runtime_error("a plain runtime error");
}

// The text would show up in the output if the runner ever ran an ignored case.
void marked_ignore() { std::cout << "an ignored case ran\n"; }

// Runs as long as FIXTURE_LONG_MS says, to watch the long-running warning by hand.
void long_running() {
  // Without the variable the case returns at once, so normal runs are not slowed down.
  const char* setting = std::getenv("FIXTURE_LONG_MS");
  sleep_ms(setting != nullptr ? std::atol(setting) : 0);
}

void passes() {}

void prints_and_passes() {
  std::cout << "hello from prints_and_passes\n";
  std::cerr << "and from its stderr\n";
}

// Ends normally, which makes the should-panic cases that use it fail for want of a panic.
void returns() {}

void fails_plainly() { runner::fail("failing as expected"); }

// Does not contain "expected words", so the text match must fail. The quotes, tab and newline also
// test how the message is displayed.
void fails_with_other_words() { runner::fail("it said \"something else\"\tinstead\n"); }

void throws_logic_error() { throw std::logic_error("not a failure"); }

// The wanted "expected words" is only part of this message, so the match is by substring, not
// equality.
void fails_with_expected_words() { runner::fail("the expected words are here"); }

// An int carries no message, so there is nothing to compare with the expected text.
void throws_int() { throw 42; }

// Sleeps 120 ms, past the 100 ms critical limit for unit cases.
void slow_unit() { sleep_ms(120); }

// Alternates the streams line by line, 2500 lines on each. The tag in every line shows which case
// wrote it when spams_a and spams_b run at the same time.
void spam(const char* tag) {
  for (int i = 0; i < 5000; ++i) {
    (i % 2 == 0 ? std::cout : std::cerr) << tag << " line " << i << '\n';
  }
}
void spams_a() { spam("spams_a"); }
void spams_b() { spam("spams_b"); }

// An escape from a noexcept function cannot be caught: the process ends at once.
void throw_past_noexcept() noexcept(false) { runner::fail("escapes"); }
void terminates() {
  // The escape and bell bytes put control characters into output that was captured just before the
  // process dies.
  std::cout << "terminates wrote this first\x1b]0;t\x07\n";
  []() noexcept { throw_past_noexcept(); }();
}

// Waits for FIXTURE_WAIT_FILE to exist, so a test can see that this case's line is on the
// console before the case ends.
void waits_for_file() {
  const char* path = std::getenv("FIXTURE_WAIT_FILE");
  // Without a file to wait for, the case passes immediately.
  if (path == nullptr) return;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The deadline is checked only while the file is missing, so a file that exists always wins. The
  // 30-second limit keeps a broken test from hanging, and the steady clock ignores changes to the
  // system time.
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > give_up) runner::fail("the file never appeared");
    sleep_ms(5);
  }
}

constexpr std::string_view kSource = "runner/tests/fixture_suite.cpp";

// Column 6 is where a function's name starts after "void ", and the end column lies just past the
// case name: for "passes", 6 + 6 = 12.
constexpr CaseDescriptor make(std::string_view name, void (*run)(), std::uint32_t line,
                              ShouldPanic should_panic = ShouldPanic::no(),
                              CaseKind kind = CaseKind::integration) {
  CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.should_panic = should_panic;
  descriptor.source_path = kSource;
  descriptor.start_line = line;
  descriptor.start_col = 6;
  descriptor.end_line = line;
  descriptor.end_col = static_cast<std::uint32_t>(6 + name.size());
  descriptor.case_kind = kind;
  descriptor.run = run;
  return descriptor;
}

// Every ignored case gets marked_ignore as its function. A nullopt reason means ignored without an
// explanation.
constexpr CaseDescriptor ignored(std::string_view name, std::uint32_t line,
                                 std::optional<std::string_view> reason) {
  CaseDescriptor descriptor = make(name, marked_ignore, line);
  descriptor.ignore = true;
  descriptor.ignore_message = reason;
  return descriptor;
}

// In ascending byte order of name, as a suite's table is.
const CaseDescriptor kCases[] = {
    make("fails_first", fails_first, 20),
    make("fails_second", fails_second, 26),
    ignored("ignored_plain", 100, std::nullopt),
    ignored("ignored_with_reason", 101, "needs a network"),
    make("long_running", long_running, 34),
    make("passes", passes, 39),
    make("prints_and_passes", prints_and_passes, 41),
    make("should_panic_any_fails", returns, 46, ShouldPanic::yes()),
    make("should_panic_any_passes", fails_plainly, 48, ShouldPanic::yes()),
    make("should_panic_text_mismatch", fails_with_other_words, 50,
         ShouldPanic::with_text("expected words")),
    make("should_panic_text_non_string", throws_logic_error, 52,
         ShouldPanic::with_text("expected words")),
    make("should_panic_text_passes", fails_with_expected_words, 54,
         ShouldPanic::with_text("expected words")),
    make("should_panic_text_returns", returns, 56, ShouldPanic::with_text("expected words")),
    make("should_panic_text_unknown", throws_int, 58, ShouldPanic::with_text("expected words")),
    make("slow_unit", slow_unit, 60, ShouldPanic::no(), CaseKind::unit),
    make("spams_a", spams_a, 67),
    make("spams_b", spams_b, 68),
    make("terminates", terminates, 72),
    make("waits_for_file", waits_for_file, 79),
};

}  // namespace

// The value run_main returns becomes the exit status of the process.
int main(int argc, char** argv) { return runner::run_main(argc, argv, kCases); }
