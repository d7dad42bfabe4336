/*
 * Turns the exception that ended a case into a CaughtFailure, then into report text written
 * through write_captured. catch_current_failure runs first, inside the handler, and
 * write_failure_report later formats its result with failure_report. Memory may run out at any
 * step, so the helpers fall back from the whole text to its two ends, and then to a fixed short
 * text. A long message may be released while the report is written, so whatever else needs the
 * message has to read it before that.
 */
#include "execution/caught_failure.hpp"

#include <exception>
#include <optional>
#include <typeinfo>

#include "execution/case_execution.hpp"
#include "execution/output_capture.hpp"
#include "execution/type_name.hpp"
#include "platform/platform.hpp"

namespace runner::detail {

namespace {

// Short enough for the string's own storage: needs no memory.
constexpr std::string_view kOutOfMemory = "out of memory";

// Falls back to shortened_message only for a text longer than kShortenedMessageBytes. With that
// limit shortened_message does not call back here, so the two functions cannot recurse endlessly.
std::string bounded_copy(std::string_view text) noexcept {
  try {
    return std::string(text);
  } catch (...) {
    return text.size() > kShortenedMessageBytes ? shortened_message(text, kShortenedMessageBytes)
                                                : std::string(kOutOfMemory);
  }
}

}  // namespace

// Keeps the first and last `keep / 2` bytes around a marker: 5000 bytes with a `keep` of 1000 give
// 500 bytes, "4000 bytes not shown", and 500 bytes. The marker comes on top of `keep`, and the
// cuts may split a multi-byte character.
std::string shortened_message(std::string_view text, std::size_t keep) noexcept {
  if (text.size() <= keep) return bounded_copy(text);
  try {
    const std::size_t half = keep / 2;
    std::string shortened(text.substr(0, half));
    shortened += "\n[";
    shortened += std::to_string(text.size() - 2 * half);
    shortened += " bytes not shown: out of memory]\n";
    shortened += text.substr(text.size() - half);
    return shortened;
  } catch (...) {
    return std::string(kOutOfMemory);
  }
}

// Gives the first line that is not empty, where a lone "\r" counts as empty; a message without
// such a line gives an empty string. A cut line may be three bytes longer than `keep`, for the
// dots.
std::string summary_line(std::string_view message, std::size_t keep) noexcept {
  std::string_view line;
  while (!message.empty() && line.empty()) {
    const std::size_t end = message.find('\n');
    line = message.substr(0, end);
    message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  try {
    if (line.size() <= keep) return std::string(line);
    // `line[cut]` exists because the line is longer than `keep`. If a three-byte character starts
    // at byte 1023 and `keep` is 1024, the cut moves back to 1023 and drops that character whole.
    std::size_t cut = keep;
    // Back to the start of a sequence: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0U) == 0x80U) --cut;
    return std::string(line.substr(0, cut)) + "...";
  } catch (...) {
    return {};
  }
}

// Call this only while an exception is being handled: the bare `throw` below ends the process when
// there is none. The case's own position is filled in first and stays for exceptions that carry no
// position.
CaughtFailure catch_current_failure(const CaseDescriptor& descriptor) noexcept {
  CaughtFailure caught;
  caught.file = bounded_copy(descriptor.source_path);
  caught.line = descriptor.start_line;
  caught.column = descriptor.start_col;
  try {
    throw;
  } catch (const Failure& failure) {
    caught.payload = CaughtFailure::Payload::text;
    caught.message = bounded_copy(failure.message());
    caught.backtrace_wanted = failure.backtrace_wanted();
    try {
      caught.file = platform::native_source_path(failure.where().file_name());
      caught.backtrace = failure.backtrace();
    } catch (...) {
      caught.file = bounded_copy(failure.where().file_name());
    }
    caught.line = static_cast<std::uint32_t>(failure.where().line());
    caught.column = static_cast<std::uint32_t>(failure.where().column());
  } catch (const std::exception& error) {
    caught.backtrace_wanted = backtrace_wanted();
    caught.payload = CaughtFailure::Payload::other_type;
    caught.message = bounded_copy(error.what());
    try {
      // `error` is a reference to a polymorphic type, so typeid names the type actually thrown,
      // not std::exception.
      caught.type_name = type_name(typeid(error));
    } catch (...) {
      caught.type_name = bounded_copy(typeid(error).name());
    }
  } catch (...) {
    caught.backtrace_wanted = backtrace_wanted();
    caught.payload = CaughtFailure::Payload::unknown;
    caught.message = bounded_copy("exception of unknown type");
    caught.type_name = "unknown";
  }
  return caught;
}

std::string failure_report(std::string_view thread_name, std::uint64_t thread_id,
                           const CaughtFailure& failure, bool first_report, bool backtrace_on) {
  constexpr std::string_view kNote =
      "note: set TESTRUN_BACKTRACE=1 to print a backtrace of the failure\n";
  const std::string place = "' (" + std::to_string(thread_id) + ") panicked at " + failure.file +
                            ":" + std::to_string(failure.line) + ":" +
                            std::to_string(failure.column) + ":\n";
  const std::string_view name = thread_name.empty() ? std::string_view("<unnamed>") : thread_name;
  // Reserved at its size: the message may quote an output of a gibibyte, which must not be held
  // again by temporaries or by a grown copy.
  std::string report;
  // The 9 is the length of "\nthread '" and the 1 is the closing newline. A backtrace is not
  // counted.
  report.reserve(9 + name.size() + place.size() + failure.message.size() + 1 + kNote.size());
  report.append("\nthread '").append(name).append(place).append(failure.message).append("\n");
  if (!first_report) return report;
  if (!backtrace_on) {
    report += kNote;
    return report;
  }
  // Without a stored backtrace the stack is taken here, so it shows the reporting call and not the
  // throw point.
  const std::string frames =
      failure.backtrace.empty() ? platform::stack_backtrace() : failure.backtrace;
  report += "stack backtrace:\n" + frames;
  return report;
}

}  // namespace runner::detail

namespace runner::detail {

void write_failure_report(std::string_view thread_name, std::uint64_t thread_id,
                          CaughtFailure& failure, bool first_report, bool backtrace_on) noexcept {
  // The captured output itself may be what leaves no room: keeping only its ends frees it.
  const auto make_room = [] {
    const std::string_view captured = current_thread_capture();
    if (captured.size() > kShortenedMessageBytes) {
      replace_thread_capture(shortened_message(captured, kShortenedMessageBytes));
    }
  };
  // The message's ends, kept for the shortened report once the message itself is released.
  std::optional<std::string> ends;
  try {
    const std::string report =
        failure_report(thread_name, thread_id, failure, first_report, backtrace_on);
    // The report already holds the full message, so the original can go. Its ends are copied
    // first, and the swap gives the memory back, which clear() need not do.
    if (failure.message.size() > kShortenedMessageBytes) {
      ends = shortened_message(failure.message, kShortenedMessageBytes);
      std::string().swap(failure.message);
    }
    if (write_captured(report, true)) return;
    make_room();
    if (write_captured(report, true)) return;
  } catch (...) {
  }
  // The same report with the message cut and without a backtrace.
  try {
    // `ends` is set only if the first attempt got as far as releasing the message; otherwise the
    // message is still whole and is shortened here.
    CaughtFailure shortened;
    shortened.payload = failure.payload;
    shortened.file = failure.file;
    shortened.line = failure.line;
    shortened.column = failure.column;
    shortened.message =
        ends ? std::move(*ends) : shortened_message(failure.message, kShortenedMessageBytes);
    const std::string report =
        failure_report(thread_name, thread_id, shortened, first_report, false);
    if (write_captured(report, true)) return;
    make_room();
    if (write_captured(report, true)) return;
  } catch (...) {
  }
  (void)write_captured("\nthread panicked; its report was lost: out of memory\n", true);
}

}  // namespace runner::detail
