// The default console format: one line per case.

#include "console_text.hpp"
#include "formatter.hpp"

namespace runner::detail {
namespace {

class PrettyFormatter final : public Formatter {
 public:
  // The settings are copied, but write() dereferences their sink without a check, so it has to be
  // set before the first call that prints.
  explicit PrettyFormatter(const FormatterSettings& settings) : settings_(settings) {}

  void discovery_start() override {}

  void case_discovered(const CaseDescriptor& descriptor, std::string_view kind_word) override {
    write(std::string(descriptor.name) + ": " + std::string(kind_word) + "\n");
  }

  void discovery_finish(const DiscoveryCounts& counts) override {
    // The separating blank line appears only when something was listed; an empty listing starts
    // directly with the counts.
    std::string text = counts.tests + counts.benchmarks > 0 ? "\n" : "";
    write(text + discovery_counts_line(counts));
  }

  void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    std::string text = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
    if (shuffle_seed) text += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    write(text + "\n");
  }

  // With one worker the line stays open while the case runs.
  void case_start(const CaseDescriptor& descriptor) override {
    // With several workers other cases may report before this one ends, so nothing is written here
    // and case_result writes the whole line at once.
    if (!settings_.multi_threaded) write(case_prefix(descriptor));
  }

  void case_timeout(const CaseDescriptor& descriptor) override {
    // The wording is fixed: a threshold shortened through RunSetup::long_running_after still
    // prints 60 seconds.
    write("test " + std::string(descriptor.name) + " has been running for over 60 seconds\n");
  }

  void case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> exec_time, std::string_view,
                   const RunTally&) override {
    // Completes what case_start began. With one worker the prefix is already on the console, so
    // the line starts empty and only the verdict is added; with several, the prefix goes in here.
    // Both methods must test the same setting, or the prefix would be missing or doubled.
    std::string line = settings_.multi_threaded ? case_prefix(descriptor) : std::string();
    const bool color = settings_.use_color;
    switch (outcome.kind) {
      case CaseOutcome::Kind::ok: line += paint("ok", Color::green, color); break;
      case CaseOutcome::Kind::failed:
      case CaseOutcome::Kind::failed_with_message: line += paint("FAILED", Color::red, color); break;
      case CaseOutcome::Kind::ignored:
        line += descriptor.ignore_message
                    ? paint("ignored, " + std::string(*descriptor.ignore_message), Color::yellow, color)
                    : paint("ignored", Color::yellow, color);
        break;
      case CaseOutcome::Kind::time_limit_failed:
        line += paint("FAILED (time limit exceeded)", Color::red, color);
        break;
      case CaseOutcome::Kind::bench:
        // A benchmark line carries its measurement in outcome.message and ends here, so it skips
        // the time figure added below for the other kinds.
        write(line + paint("bench", Color::cyan, color) + ": " + outcome.message + "\n");
        return;
    }
    line += time_figure(descriptor, settings_.time_limits, exec_time, color);
    write(line + "\n");
  }

  bool run_finish(const RunTally& tally) override {
    // Block by block: joining them would hold the cases' output once more.
    if (settings_.show_output) write(results_block("successes", tally.successes));
    // Cases that failed outright and cases that only exceeded their time limit are kept in
    // separate lists, and each list gets its own block when it has entries.
    if (tally.failed > 0) {
      if (!tally.failures.empty()) write(results_block("failures", tally.failures));
      if (!tally.time_failures.empty()) write(results_block("failures (time limit exceeded)", tally.time_failures));
    }
    write(summary(tally, settings_.use_color));
    // The result follows the failure count alone, so ignored cases do not fail a run.
    return tally.failed == 0;
  }

 private:
  void write(const std::string& text) { settings_.sink->write(text); }

  FormatterSettings settings_;
};

}  // namespace

std::unique_ptr<Formatter> make_pretty_formatter(const FormatterSettings& settings) {
  return std::make_unique<PrettyFormatter>(settings);
}

}  // namespace runner::detail
