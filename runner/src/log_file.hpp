#pragma once
// The optional log file: one line per result of a run, or per case of a listing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "outcome.hpp"
#include "platform.hpp"

namespace runner::detail {

class LogFile {
 public:
  // Creates or truncates the file; throws OutputError when it cannot.
  explicit LogFile(const std::string& path) : file_(platform::OutputFile::create(path)) {}

  // "{result word} {name}[ <{time}s>]\n"
  void result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
              std::optional<std::chrono::nanoseconds> exec_time);
  // "{kind word} {name}\n"
  void discovered(const CaseDescriptor& descriptor, std::string_view kind_word);

 private:
  platform::OutputFile file_;
};

// The text of one result line, without writing it.
std::string log_result_line(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                            std::optional<std::chrono::nanoseconds> exec_time);

}  // namespace runner::detail
