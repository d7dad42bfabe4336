/*
 * Writes a plain-text record of a run or a listing, one entry per case. For a result,
 * log_result_line builds the text and case_result hands it to the file in a single write; a listed
 * case is put together and written directly. The remaining events keep the empty defaults of
 * Formatter, so the file has no header and no summary.
 */
#include "formats/log_file.hpp"

#include "formats/console_text.hpp"

namespace runner::detail {

std::string log_result_line(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                            std::optional<std::chrono::nanoseconds> exec_time) {
  std::string line;
  switch (outcome.kind) {
    case CaseOutcome::Kind::ok: line = "ok"; break;
    case CaseOutcome::Kind::failed: line = "failed"; break;
    case CaseOutcome::Kind::failed_with_message: line = "failed: " + outcome.message; break;
    case CaseOutcome::Kind::ignored:
      line = descriptor.ignore_message ? "ignored: " + std::string(*descriptor.ignore_message)
                                       : "ignored";
      break;
    case CaseOutcome::Kind::time_limit_failed: line = "failed (time limit exceeded)"; break;
  }
  line += ' ';
  line += descriptor.name;
  // With a time of 120 ms a passing case "a::b" reads "ok a::b <0.120s>"; without a time the line
  // ends after the name.
  if (exec_time) {
    line += " <";
    line += fixed_seconds(*exec_time, 3);
    line += "s>";
  }
  return line + "\n";
}

void LogFile::case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                          std::optional<std::chrono::nanoseconds> exec_time, std::string_view,
                          const RunTally&) {
  file_.write(log_result_line(descriptor, outcome, exec_time));
}

void LogFile::case_discovered(const CaseDescriptor& descriptor, std::string_view kind_word) {
  file_.write(std::string(kind_word) + " " + std::string(descriptor.name) + "\n");
}

}  // namespace runner::detail
