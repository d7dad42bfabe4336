// A suite whose first case fails with a message of 12 MiB, and whose last prints 3 MiB before it
// fails. With FIXTURE_ALLOCATION_LIMIT set, every single allocation of at least that many bytes
// fails, as when memory runs short (with FIXTURE_LIMIT_REPORTING_THREAD set, only on the thread
// that writes the report): the failure cannot be reported whole and must come out shortened,
// without ending the run.

#include <cstdlib>
#include <iostream>
#include <new>
#include <string>

#include "runner/runner.hpp"

namespace {

std::size_t allocation_limit() noexcept {
  static const std::size_t limit = [] {
    const char* text = std::getenv("FIXTURE_ALLOCATION_LIMIT");
    return text == nullptr ? 0 : static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
  }();
  return limit;
}

// The reporting thread runs no case: it is the thread without a case's name.
bool limited_here() noexcept {
  static const bool reporting_only = std::getenv("FIXTURE_LIMIT_REPORTING_THREAD") != nullptr;
  return !reporting_only || runner::current_case_name().empty();
}

void fails_with_huge_message() { runner::fail(std::string(std::size_t{12} << 20, 'x')); }

void passes() {}

void prints_then_fails() {
  std::cout << std::string(std::size_t{3} << 20, 'y');
  runner::fail("boom");
}

const runner::CaseDescriptor kCases[] = {
    {.name = "fails_with_huge_message",
     .ignore = false,
     .ignore_message = std::nullopt,
     .should_panic = runner::ShouldPanic::no(),
     .source_path = "runner/tests/fixture_memory.cpp",
     .start_line = 32,
     .start_col = 6,
     .end_line = 32,
     .end_col = 29,
     .case_kind = runner::CaseKind::unit,
     .run = fails_with_huge_message},
    {.name = "passes",
     .ignore = false,
     .ignore_message = std::nullopt,
     .should_panic = runner::ShouldPanic::no(),
     .source_path = "runner/tests/fixture_memory.cpp",
     .start_line = 34,
     .start_col = 6,
     .end_line = 34,
     .end_col = 12,
     .case_kind = runner::CaseKind::unit,
     .run = passes},
    {.name = "prints_then_fails",
     .ignore = false,
     .ignore_message = std::nullopt,
     .should_panic = runner::ShouldPanic::no(),
     .source_path = "runner/tests/fixture_memory.cpp",
     .start_line = 36,
     .start_col = 6,
     .end_line = 36,
     .end_col = 23,
     .case_kind = runner::CaseKind::unit,
     .run = prints_then_fails},
};

}  // namespace

void* operator new(std::size_t size) {
  const std::size_t limit = allocation_limit();
  if (limit != 0 && size >= limit && limited_here()) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

int main(int argc, char** argv) {
  (void)limited_here();
  return runner::run_main(argc, argv, kCases);
}
