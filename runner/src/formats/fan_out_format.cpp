// Several formats fed from one run: the chosen one, the log file, the JUnit copy.

#include <memory>
#include <utility>
#include <vector>

#include "formats/formatter.hpp"

namespace runner::detail {
namespace {

// Each override repeats one event to the held formatters in vector order, so they all see the run
// in the same sequence. An event added to Formatter needs an override here too, or the empty
// default in the base would swallow it for the whole group. An exception such as OutputError
// leaves the loop at once, so formatters later in the vector do not get that event.
class FanOut final : public Formatter {
 public:
  explicit FanOut(std::vector<std::unique_ptr<Formatter>> formatters)
      : formatters_(std::move(formatters)) {}

  void discovery_start() override {
    for (const auto& formatter : formatters_) formatter->discovery_start();
  }
  void case_discovered(const CaseDescriptor& descriptor, std::string_view kind_word) override {
    for (const auto& formatter : formatters_) formatter->case_discovered(descriptor, kind_word);
  }
  void discovery_finish(const DiscoveryCounts& counts) override {
    for (const auto& formatter : formatters_) formatter->discovery_finish(counts);
  }
  void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    for (const auto& formatter : formatters_) formatter->run_start(count, shuffle_seed);
  }
  void case_start(const CaseDescriptor& descriptor) override {
    for (const auto& formatter : formatters_) formatter->case_start(descriptor);
  }
  void case_timeout(const CaseDescriptor& descriptor) override {
    for (const auto& formatter : formatters_) formatter->case_timeout(descriptor);
  }
  void case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> exec_time, std::string_view output,
                   const RunTally& tally) override {
    for (const auto& formatter : formatters_)
      formatter->case_result(descriptor, outcome, exec_time, output, tally);
  }
  void run_finish(const RunTally& tally) override {
    for (const auto& formatter : formatters_) formatter->run_finish(tally);
  }

 private:
  // Holds no null: fan_out drops those first, and the loops above dereference without a check.
  std::vector<std::unique_ptr<Formatter>> formatters_;
};

}  // namespace

std::unique_ptr<Formatter> fan_out(std::vector<std::unique_ptr<Formatter>> formatters) {
  std::erase(formatters, nullptr);
  // Counted after the nulls are gone, so a chosen format with two absent extras comes back
  // unwrapped. An empty list yields a FanOut whose events do nothing.
  if (formatters.size() == 1) return std::move(formatters.front());
  return std::make_unique<FanOut>(std::move(formatters));
}

}  // namespace runner::detail
