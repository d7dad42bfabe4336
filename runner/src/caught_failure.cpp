/*
 * Turns the exception being handled into a CaughtFailure, and a CaughtFailure into report text.
 * catch_current_failure sorts the exception by type and keeps its message and place;
 * failure_report lays these out, and adds a backtrace or a hint only to a first report.
 */
#include "caught_failure.hpp"

#include <exception>
#include <typeinfo>

#include "platform.hpp"

namespace runner::detail {

CaughtFailure catch_current_failure(const CaseDescriptor& descriptor) {
  CaughtFailure caught;
  caught.file = std::string(descriptor.source_path);
  caught.line = descriptor.start_line;
  caught.column = descriptor.start_col;
  try {
    // Throws the current exception again to find its type, so this must be called while one is
    // being handled; otherwise a bare throw ends in std::terminate.
    throw;
  } catch (const Failure& failure) {
    caught.payload = CaughtFailure::Payload::text;
    caught.message = failure.message();
    caught.file = platform::native_source_path(failure.where().file_name());
    caught.line = static_cast<std::uint32_t>(failure.where().line());
    caught.column = static_cast<std::uint32_t>(failure.where().column());
    caught.backtrace = failure.backtrace();
  } catch (const std::exception& error) {
    caught.payload = CaughtFailure::Payload::other_type;
    caught.message = error.what();
    // typeid on the reference gives the dynamic type, so a std::runtime_error is named as itself,
    // not as std::exception.
    caught.type_name = platform::type_name(typeid(error));
  } catch (...) {
    caught.payload = CaughtFailure::Payload::unknown;
    caught.message = "exception of unknown type";
    caught.type_name = "unknown";
  }
  return caught;
}

std::string failure_report(std::string_view thread_name, std::uint64_t thread_id,
                           const CaughtFailure& failure, bool first_report, bool backtrace_on) {
  constexpr std::string_view kNote = "note: set TESTRUN_BACKTRACE=1 to print a backtrace of the failure\n";
  const std::string place = "' (" + std::to_string(thread_id) + ") panicked at " + failure.file + ":" +
                            std::to_string(failure.line) + ":" + std::to_string(failure.column) + ":\n";
  const std::string_view name = thread_name.empty() ? std::string_view("<unnamed>") : thread_name;
  // Reserved at its size: the message may quote an output of a gibibyte, which must not be held
  // again by temporaries or by a grown copy.
  std::string report;
  // The 9 is the length of the opening newline, the word thread, a space and a quote.
  report.reserve(9 + name.size() + place.size() + failure.message.size() + 1 + kNote.size());
  report.append("\nthread '").append(name).append(place).append(failure.message).append("\n");
  if (!first_report) return report;
  if (!backtrace_on) {
    report += kNote;
    return report;
  }
  // A failure without its own backtrace gets the stack of this call, not that of the throw.
  const std::string frames = failure.backtrace.empty() ? platform::stack_backtrace() : failure.backtrace;
  report += "stack backtrace:\n" + frames;
  return report;
}

}  // namespace runner::detail
