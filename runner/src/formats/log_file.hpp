#pragma once
// The optional log file: one line per result of a run, or per case of a listing. It takes the
// formatter events like any format, so the fan-out feeds it beside the one chosen.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "formats/formatter.hpp"
#include "formats/outcome.hpp"
#include "platform/platform.hpp"

namespace runner::detail {

class LogFile final : public Formatter {
 public:
  // Creates or truncates the file; throws OutputError when it cannot.
  explicit LogFile(const std::string& path) : file_(platform::OutputFile::create(path)) {}

  // "{kind word} {name}\n"
  void case_discovered(const CaseDescriptor& descriptor, std::string_view kind_word) override;
  // "{result word} {name}[ <{time}s>]\n"
  void case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> exec_time, std::string_view output,
                   const RunTally& tally) override;

 private:
  platform::OutputFile file_;
};

// The text of one result line, without writing it.
std::string log_result_line(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                            std::optional<std::chrono::nanoseconds> exec_time);

}  // namespace runner::detail
