#pragma once
// A case's failure as the runner sees it once caught, and the report written for it.

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/runner.hpp"

namespace runner::detail {

struct CaughtFailure {
  // text: a runner::Failure, whose message is the payload; other_type: any other std::exception;
  // unknown: anything else thrown.
  enum class Payload { text, other_type, unknown };
  Payload payload = Payload::unknown;
  std::string message;    // the failure's message, what(), or a stand-in for unknown payloads
  std::string type_name;  // other_type: the exception's type; unknown: "unknown"
  std::string file;       // where the failing check stands
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // Whether the report carries a backtrace: a Failure's reading at its throw; for anything else
  // thrown, read as it is caught.
  bool backtrace_wanted = false;
  std::string backtrace;  // taken at the throw point, when backtraces were on
};

// Call from inside a catch block. Exceptions without a location of their own are placed at
// the case's declaration. When memory runs short the message is kept shortened (see
// shortened_message) rather than lost; never throws.
CaughtFailure catch_current_failure(const CaseDescriptor& descriptor) noexcept;

// `text` when it is at most `keep` bytes; otherwise its first and last keep/2 bytes around a
// note of how many were left out for want of memory (the head of a message says what failed,
// the tail of captured output holds the failure report); when even that cannot be had, the
// note alone. Never throws.
std::string shortened_message(std::string_view text, std::size_t keep) noexcept;

// How much of a message a shortened report keeps.
inline constexpr std::size_t kShortenedMessageBytes = 4096;

// The first line of `message` that is not empty, without its line end, for a one-line summary
// (the failure element of the XML_OUTPUT_FILE copy). A longer line is cut to `keep` bytes, at
// the start of a UTF-8 sequence, and ends in "..."; empty when memory runs short. Never throws.
std::string summary_line(std::string_view message, std::size_t keep) noexcept;

// "\nthread '{}' ({}) panicked at {}:{}:{}:\n{}\n", followed, for the first report of the
// process only, by the backtrace note or, with backtraces on, the backtrace itself.
std::string failure_report(std::string_view thread_name, std::uint64_t thread_id,
                           const CaughtFailure& failure, bool first_report, bool backtrace_on);

// Writes the report where the case's output goes (its capture, or standard error), shortened
// when memory runs short: a failure is never left unreported, nor does reporting it end the
// process. A message longer than a shortened report keeps is released once the report is built
// (it may quote a hook's whole output, which must not be held a third time). Never throws.
void write_failure_report(std::string_view thread_name, std::uint64_t thread_id,
                          CaughtFailure& failure, bool first_report, bool backtrace_on) noexcept;

}  // namespace runner::detail
