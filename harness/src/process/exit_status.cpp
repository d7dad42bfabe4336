/*
 * Renders an exit status as diagnostic text.
 */
#include "harness/process_output.hpp"

namespace harness {

std::string ExitStatus::diagnostic() const {
  // A set signal wins and `code` is left out: 9 gives "signal 9".
  const std::string inner = signal ? "signal " + std::to_string(*signal) : std::to_string(code);
  return "ExitStatus(ExitStatus(" + inner + "))";
}

}  // namespace harness
