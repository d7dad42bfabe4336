// A suite of 100 trivial cases, for the terse format's rows: case_050 is ignored and case_095
// fails.

#include <cstdio>
#include <string>
#include <vector>

#include "runner/runner.hpp"

namespace {

void passes() {}
void fails() { runner::fail("case_095 fails on purpose"); }

}  // namespace

int main(int argc, char** argv) {
  // All names are built before any descriptor refers to them. Adding names later could reallocate
  // the vector and leave earlier descriptors pointing at freed or moved text.
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    // Zero padding makes byte order match numeric order: case_009 sorts before case_010.
    std::snprintf(name, sizeof name, "case_%03d", i);
    names.emplace_back(name);
  }
  std::vector<runner::CaseDescriptor> cases;
  for (const std::string& name : names) {
    runner::CaseDescriptor descriptor;
    descriptor.name = name;
    descriptor.source_path = "runner/tests/fixture_many.cpp";
    descriptor.start_line = 1;
    descriptor.start_col = 1;
    descriptor.end_line = 1;
    // The end column lies just past the name: 1 plus the 8 characters of case_050 gives 9.
    descriptor.end_col = static_cast<std::uint32_t>(1 + name.size());
    descriptor.case_kind = runner::CaseKind::unit;
    descriptor.ignore = name == "case_050";
    descriptor.run = name == "case_095" ? fails : passes;
    cases.push_back(descriptor);
  }
  return runner::run_main(argc, argv, cases);
}
