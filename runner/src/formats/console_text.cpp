/*
 * Builds the pieces of text that console reports are made of, from a single coloured word up to
 * the whole block of kept outputs. Every function returns a new string and writes nothing, so
 * order and destination stay with the caller. Colour and terminal handling arrive as arguments,
 * and no state is kept between calls.
 */
#include "formats/console_text.hpp"

#include <algorithm>
#include <cstdio>

#include "text/escape.hpp"
#include "utf8/utf8.hpp"

namespace runner::detail {
namespace {

std::string_view sgr_code(Color color) {
  switch (color) {
    case Color::green: return "32";
    case Color::red: return "31";
    case Color::yellow: return "33";
  }
  return "0";
}

// Zero takes the plural as well: "0 tests", "1 test", "2 tests".
std::string counted(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count) + " " + std::string(noun);
  if (count != 1) text += 's';
  return text;
}

}  // namespace

std::string paint(std::string_view text, Color color, bool use_color) {
  if (!use_color) return std::string(text);
  // The closing code resets all attributes, so painting text that already holds painted parts
  // would lose the outer colour after the first inner one.
  return "\x1b[" + std::string(sgr_code(color)) + "m" + std::string(text) + "\x1b[0m";
}

std::string fixed_seconds(std::chrono::nanoseconds duration, int decimals) {
  const double seconds = std::chrono::duration<double>(duration).count();
  char text[64];
  // Rounds rather than cuts: 1234567890 ns with 3 decimals gives "1.235". A nanosecond count in 64
  // bits stays below ten billion seconds, so the buffer has ample room for the 2 or 3 decimals
  // used here.
  std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
  return text;
}

std::string time_figure(const CaseDescriptor& descriptor, const std::optional<TimeLimits>& limits,
                        std::optional<std::chrono::nanoseconds> exec_time, bool use_color) {
  if (!limits || !exec_time) return {};
  // Appended piece by piece: GCC 12 at -O3 warns falsely on "literal" + std::string.
  // The colour covers the leading blank too.
  std::string figure = " <";
  figure += fixed_seconds(*exec_time, 3);
  figure += "s>";
  const TimeThreshold& threshold = limits->for_kind(descriptor.case_kind);
  // Critical is tested first, since a time past it is normally past the warning threshold too and
  // would otherwise turn yellow. The exact duration is compared, not the rounded figure: 499.9996
  // ms shows as 0.500s yet stays below a 500 ms threshold.
  if (*exec_time >= threshold.critical) return paint(figure, Color::red, use_color);
  if (*exec_time >= threshold.warn) return paint(figure, Color::yellow, use_color);
  return figure;
}

std::string results_block(std::string_view heading, const std::vector<CaseAndOutput>& cases,
                          bool to_terminal) {
  std::string heading_line = "\n";
  heading_line += heading;
  heading_line += ":\n";
  // Reserved at its size, and valid output appended as it is: a case's output may be a
  // gibibyte, which must not be held again by a decoded copy or a grown block.
  std::size_t size = 2 * heading_line.size() + 1;
  // Fixed text takes 24 bytes a case: 18 around the name in its header, 1 after the output and 5
  // in the name list; 28 leaves some spare. Decoded output or visible controls can be longer than
  // the original, and the block may then still grow.
  for (const CaseAndOutput& c : cases) size += 2 * c.descriptor->name.size() + 28 + c.output.size();
  std::string block;
  block.reserve(size);
  block += heading_line;
  const bool any_output = std::any_of(cases.begin(), cases.end(),
                                      [](const CaseAndOutput& c) { return !c.output.empty(); });
  if (any_output) {
    block += "\n";
    for (const CaseAndOutput& c : cases) {
      if (c.output.empty()) continue;
      block.append("---- ").append(c.descriptor->name).append(" stdout ----\n");
      // Only ill-formed output is decoded into a copy.
      std::string decoded;
      // A view of either the original output or the decoded copy, which is declared outside the
      // branch so that it lives until the append.
      std::string_view output(c.output);
      if (utf8::first_invalid(output) != std::string_view::npos) {
        decoded = utf8::decode_lossy(output);
        output = decoded;
      }
      if (to_terminal) {
        block += text::visible_controls(output);
      } else {
        block += output;
      }
      block += "\n";
    }
  }
  // The heading comes a second time above the names, even when no case had output and nothing
  // stands between the two.
  block += heading_line;
  std::vector<std::string_view> names;
  names.reserve(cases.size());
  for (const CaseAndOutput& c : cases) names.push_back(c.descriptor->name);
  // Only the names are sorted, by byte value; the outputs above keep the order of the given list.
  std::sort(names.begin(), names.end());
  for (const std::string_view name : names) block += "    " + std::string(name) + "\n";
  return block;
}

std::string summary(const RunTally& tally, bool use_color) {
  std::string text = "\ntest result: ";
  text += tally.succeeded() ? paint("ok", Color::green, use_color)
                            : paint("FAILED", Color::red, use_color);
  text += ". " + std::to_string(tally.passed) + " passed; " + std::to_string(tally.failed) +
          " failed; " + std::to_string(tally.ignored) + " ignored; 0 measured; " +
          std::to_string(tally.filtered_out) + " filtered out; finished in " +
          fixed_seconds(tally.elapsed, 2) + "s\n\n";
  return text;
}

std::string case_prefix(const CaseDescriptor& descriptor) {
  // An ignored case gets no marker, as it does not run. When ignored cases are asked for,
  // selection has already cleared the flag, so they show it.
  if (descriptor.should_panic.mode != ShouldPanic::Mode::no && !descriptor.ignore) {
    return "test " + std::string(descriptor.name) + " - should panic ... ";
  }
  return "test " + std::string(descriptor.name) + " ... ";
}

std::string discovery_counts_line(const DiscoveryCounts& counts) {
  return counted(counts.tests, "test") + ", " + counted(counts.benchmarks, "benchmark") + "\n";
}

}  // namespace runner::detail
