// The compact console format: one character per passing or ignored case.

#include "console_text.hpp"
#include "formatter.hpp"

namespace runner::detail {
namespace {

// Rows stay one mark short of this: mark() closes a row at its 87th mark.
constexpr std::size_t kLineWidth = 88;

// Keeps two counts that must move together with the output: column_ is the number of marks in the
// open row and returns to zero when the row closes, while reported_ is the number of results so
// far, whether shown as a mark or on a line of its own, and never goes back.
class TerseFormatter final : public Formatter {
 public:
  explicit TerseFormatter(const FormatterSettings& settings) : settings_(settings) {}

  void discovery_start() override {}

  void case_discovered(const CaseDescriptor& descriptor, std::string_view kind_word) override {
    write(std::string(descriptor.name) + ": " + std::string(kind_word) + "\n");
  }

  void discovery_finish(const DiscoveryCounts&) override {}

  void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    // Kept for the progress suffix, which is written long after this call.
    total_ = count;
    std::string text = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
    if (shuffle_seed) text += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    write(text + "\n");
  }

  void case_start(const CaseDescriptor&) override {}

  void case_timeout(const CaseDescriptor& descriptor) override {
    write("test " + std::string(descriptor.name) + " has been running for over 60 seconds\n");
  }

  void case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds>, std::string_view, const RunTally&) override {
    const bool color = settings_.use_color;
    switch (outcome.kind) {
      case CaseOutcome::Kind::ok: mark(paint(".", Color::green, color)); return;
      case CaseOutcome::Kind::ignored: mark(paint("i", Color::yellow, color)); return;
      case CaseOutcome::Kind::failed:
      case CaseOutcome::Kind::failed_with_message:
      case CaseOutcome::Kind::time_limit_failed:
        // Closing the open row first puts the name at the start of a line. The suffix is built
        // before reported_ grows, so it counts only the earlier results: a failure after three
        // marks in a run of 10 writes " 3/10", a newline and then its own line, and leaves
        // reported_ at 4.
        write(end_of_row() + std::string(descriptor.name) + " --- " + paint("FAILED", Color::red, color) + "\n");
        ++reported_;
        return;
      case CaseOutcome::Kind::bench:
        write(end_of_row() + std::string(descriptor.name) + " --- " + paint("bench", Color::cyan, color) + ": " +
              outcome.message + "\n");
        ++reported_;
        return;
    }
  }

  bool run_finish(const RunTally& tally) override {
    // Block by block: joining them would hold the cases' output once more.
    if (settings_.show_output) write(results_block("successes", tally.successes));
    if (tally.failed > 0 && !tally.failures.empty()) write(results_block("failures", tally.failures));
    std::string text = summary(tally, settings_.use_color);
    // A lone ignored case showed only an "i", which drops its reason, so the reason is added after
    // the summary. The size check comes before front(), which needs a non-empty list.
    if (tally.total == 1 && tally.ignores.size() == 1 && tally.ignores.front()->ignore_message) {
      const CaseDescriptor& only = *tally.ignores.front();
      text += "test: " + std::string(only.name) + ", ignore_message: " + std::string(*only.ignore_message) + "\n\n";
    }
    write(text);
    return tally.failed == 0;
  }

 private:
  void mark(const std::string& character) {
    // Counted before the row may close, so that the suffix includes this mark: the 87th mark in a
    // run of 200 is followed by " 87/200".
    ++reported_;
    std::string text = character;
    if (++column_ % kLineWidth == kLineWidth - 1) text += end_of_row();
    write(text);
  }

  // The progress suffix that closes a row of marks, when one is open.
  std::string end_of_row() {
    // Without an open row there is nothing to close, so failures in a row follow each other
    // without suffixes or blank lines between them. This also covers a failure right after a full
    // row.
    if (column_ == 0) return {};
    column_ = 0;
    return " " + std::to_string(reported_) + "/" + std::to_string(total_) + "\n";
  }

  void write(const std::string& text) { settings_.sink->write(text); }

  FormatterSettings settings_;
  std::size_t total_ = 0;
  std::size_t column_ = 0;
  std::size_t reported_ = 0;
};

}  // namespace

std::unique_ptr<Formatter> make_terse_formatter(const FormatterSettings& settings) {
  return std::make_unique<TerseFormatter>(settings);
}

}  // namespace runner::detail
