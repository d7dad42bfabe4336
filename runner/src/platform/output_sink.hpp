#pragma once
// Where a report goes: standard output or the log file in a run, a buffer in tests.

#include <stdexcept>
#include <string>
#include <string_view>

namespace runner::detail {

// Thrown by a sink that cannot write; the runner ends with "error: io error when listing tests:
// ...".
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;  // what() is the error's debug form
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes all of `bytes` at once and makes them visible (no buffering past this call).
  virtual void write(std::string_view bytes) = 0;
};

}  // namespace runner::detail
