// The compact console format: one character per passing or ignored case.

#include "formats/console_format.hpp"
#include "formats/console_text.hpp"

namespace runner::detail {
namespace {

constexpr std::size_t kLineWidth = 88;

// Passing and ignored cases add a mark to the open row; a failure closes that row and gets a line
// of its own. The counters carry over from one case_result call to the next, and run_start must
// come first, since it supplies the total.
class TerseFormatter final : public ConsoleFormatter {
 public:
  explicit TerseFormatter(const FormatterSettings& settings) : ConsoleFormatter(settings) {}

  void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    total_ = count;
    ConsoleFormatter::run_start(count, shuffle_seed);
  }

  void case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds>, std::string_view,
                   const RunTally&) override {
    const bool color = settings_.use_color;
    switch (outcome.kind) {
      case CaseOutcome::Kind::ok: mark(paint(".", Color::green, color)); return;
      case CaseOutcome::Kind::ignored: mark(paint("i", Color::yellow, color)); return;
      case CaseOutcome::Kind::failed:
      case CaseOutcome::Kind::failed_with_message:
      case CaseOutcome::Kind::time_limit_failed:
        // end_of_row runs before reported_ goes up, so the suffix counts only the cases before
        // this failure: three passes out of ten, then a failure, give "... 3/10" and then the
        // FAILED line.
        write(end_of_row() + std::string(descriptor.name) + " --- " +
              paint("FAILED", Color::red, color) + "\n");
        ++reported_;
        return;
    }
  }

  void run_finish(const RunTally& tally) override {
    // Block by block: joining them would hold the cases' output once more.
    if (settings_.show_output)
      write(results_block("successes", tally.successes, settings_.to_terminal));
    if (!tally.succeeded() && !tally.failures.empty())
      write(results_block("failures", tally.failures, settings_.to_terminal));
    std::string text = summary(tally, settings_.use_color);
    // The reason for ignoring is printed only when the run's single case was ignored and carries a
    // message.
    if (tally.total == 1 && tally.ignores.size() == 1 && tally.ignores.front()->ignore_message) {
      const CaseDescriptor& only = *tally.ignores.front();
      text += "test: " + std::string(only.name) +
              ", ignore_message: " + std::string(*only.ignore_message) + "\n\n";
    }
    write(text);
  }

 private:
  void mark(const std::string& character) {
    ++reported_;
    std::string text = character;
    // The row closes at 87 marks, as 87 % 88 == 87, and end_of_row resets the column. The count
    // already includes this mark, so the first full row of 200 passing cases ends in " 87/200".
    if (++column_ % kLineWidth == kLineWidth - 1) text += end_of_row();
    write(text);
  }

  // The progress suffix that closes a row of marks, when one is open.
  std::string end_of_row() {
    // Straight after a full row or another failure no row is open, so no stray suffix is written.
    if (column_ == 0) return {};
    column_ = 0;
    return " " + std::to_string(reported_) + "/" + std::to_string(total_) + "\n";
  }

  std::size_t total_ = 0;
  std::size_t column_ = 0;
  // Counts failures too, unlike column_, which counts only the marks in the open row.
  std::size_t reported_ = 0;
};

}  // namespace

std::unique_ptr<Formatter> make_terse_formatter(const FormatterSettings& settings) {
  return std::make_unique<TerseFormatter>(settings);
}

}  // namespace runner::detail
