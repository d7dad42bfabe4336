// The default console format: one line per case.

#include "formats/console_format.hpp"
#include "formats/console_text.hpp"

namespace runner::detail {
namespace {

// A case's line is made by two events. With one worker, case_start writes the prefix and
// case_result completes the line; with several, case_result writes prefix and result together,
// since lines left open by cases running at once would run into each other.
class PrettyFormatter final : public ConsoleFormatter {
 public:
  explicit PrettyFormatter(const FormatterSettings& settings) : ConsoleFormatter(settings) {}

  void discovery_finish(const DiscoveryCounts& counts) override {
    // The blank line sets the counts apart from the listed cases; an empty listing has nothing to
    // separate and starts with the counts.
    std::string text = counts.tests + counts.benchmarks > 0 ? "\n" : "";
    write(text + discovery_counts_line(counts));
  }

  // With one worker the line stays open while the case runs.
  void case_start(const CaseDescriptor& descriptor) override {
    if (!settings_.multi_threaded) write(case_prefix(descriptor));
  }

  void case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> exec_time, std::string_view,
                   const RunTally&) override {
    // Must stay the exact opposite of the condition in case_start, or the prefix would appear
    // twice or not at all.
    std::string line = settings_.multi_threaded ? case_prefix(descriptor) : std::string();
    const bool color = settings_.use_color;
    switch (outcome.kind) {
      case CaseOutcome::Kind::ok: line += paint("ok", Color::green, color); break;
      case CaseOutcome::Kind::failed:
      case CaseOutcome::Kind::failed_with_message:
        line += paint("FAILED", Color::red, color);
        break;
      case CaseOutcome::Kind::ignored:
        // A message "slow" gives "ignored, slow", all of it coloured.
        line +=
            descriptor.ignore_message
                ? paint("ignored, " + std::string(*descriptor.ignore_message), Color::yellow, color)
                : paint("ignored", Color::yellow, color);
        break;
      case CaseOutcome::Kind::time_limit_failed:
        line += paint("FAILED (time limit exceeded)", Color::red, color);
        break;
    }
    // Goes before the newline to stay on the case's line; it is empty without limits or a time.
    line += time_figure(descriptor, settings_.time_limits, exec_time, color);
    write(line + "\n");
  }

  void run_finish(const RunTally& tally) override {
    // Block by block: joining them would hold the cases' output once more.
    if (settings_.show_output)
      write(results_block("successes", tally.successes, settings_.to_terminal));
    // The two kinds of failure are kept in separate lists, so a run that failed only on time
    // limits prints just the second block. The summary comes last in either case, below any
    // blocks.
    if (!tally.succeeded()) {
      if (!tally.failures.empty())
        write(results_block("failures", tally.failures, settings_.to_terminal));
      if (!tally.time_failures.empty())
        write(results_block("failures (time limit exceeded)", tally.time_failures,
                            settings_.to_terminal));
    }
    write(summary(tally, settings_.use_color));
  }
};

}  // namespace

std::unique_ptr<Formatter> make_pretty_formatter(const FormatterSettings& settings) {
  return std::make_unique<PrettyFormatter>(settings);
}

}  // namespace runner::detail
