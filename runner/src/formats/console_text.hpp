#pragma once
// Pieces the pretty and terse formats share: colour, time figures, results blocks, summary.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/run_options.hpp"
#include "formats/outcome.hpp"

namespace runner::detail {

enum class Color { green, red, yellow };

// The text wrapped in an ANSI SGR foreground colour and reset, or unchanged without colour.
std::string paint(std::string_view text, Color color, bool use_color);

// Seconds with a fixed number of decimals, e.g. "0.120".
std::string fixed_seconds(std::chrono::nanoseconds duration, int decimals);

// " <0.120s>", coloured by the case kind's thresholds; empty without limits or a time.
std::string time_figure(const CaseDescriptor& descriptor, const std::optional<TimeLimits>& limits,
                        std::optional<std::chrono::nanoseconds> exec_time, bool use_color);

// "\n" H ":\n", the captured outputs (when any is not empty), "\n" H ":\n", the sorted names.
// Written `to_terminal`, the outputs' control characters are shown, not sent
// (text::visible_controls): a case's output must not drive the terminal that shows the report.
std::string results_block(std::string_view heading, const std::vector<CaseAndOutput>& cases,
                          bool to_terminal);

// "\ntest result: ok. 4 passed; ...; finished in 0.01s\n\n"
std::string summary(const RunTally& tally, bool use_color);

// "test {} ... " or "test {} - should panic ... "
std::string case_prefix(const CaseDescriptor& descriptor);

// "4 tests, 0 benchmarks\n"
std::string discovery_counts_line(const DiscoveryCounts& counts);

}  // namespace runner::detail
