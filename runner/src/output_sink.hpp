#pragma once
// Where a report goes: standard output in a run, a buffer in tests.

#include <stdexcept>
#include <string>
#include <string_view>

namespace runner::detail {

// Thrown by a sink that cannot write; the runner ends with "error: io error when listing tests: ...".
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

class StringSink final : public OutputSink {
 public:
  void write(std::string_view bytes) override { text_.append(bytes); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace runner::detail
