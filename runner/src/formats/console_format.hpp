#pragma once
// What the pretty and terse formats write alike: listed names, the run's opening line and the
// long-running warning. Each format adds its own results and summary.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/formatter.hpp"

namespace runner::detail {

class ConsoleFormatter : public Formatter {
 public:
  void case_discovered(const CaseDescriptor& descriptor, std::string_view kind_word) override {
    write(std::string(descriptor.name) + ": " + std::string(kind_word) + "\n");
  }
  void run_start(std::size_t count, std::optional<std::uint64_t> shuffle_seed) override {
    std::string text = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
    if (shuffle_seed) text += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    write(text + "\n");
  }
  // The text names the threshold of a run, whatever threshold a test sets.
  void case_timeout(const CaseDescriptor& descriptor) override {
    write("test " + std::string(descriptor.name) + " has been running for over " +
          std::to_string(kLongRunningAfter.count()) + " seconds\n");
  }

 protected:
  explicit ConsoleFormatter(const FormatterSettings& settings) : settings_(settings) {}
  void write(const std::string& text) { settings_.sink->write(text); }

  FormatterSettings settings_;
};

}  // namespace runner::detail
