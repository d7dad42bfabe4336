#pragma once
// The run's report on its way to standard output, held by the reporting thread only while it
// works. A system call per line is dearer than a trivial case; the bytes of several events go
// out in one write instead, at the moments where anything else could come next on the screen:
// before a case starts or is released, before the reporting thread waits for a result, before a
// note or a case's after-result text goes to standard error, and when the run ends. So the
// order of all that reaches the terminal stays that of the events, and a case that ends the
// process finds every line written that was due before it started.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/output_sink.hpp"

namespace runner::detail {

class ReportBuffer final : public OutputSink {
 public:
  // Room for this many bytes is taken once: holding a write never allocates, so memory that runs
  // short while a result is reported never leaves part of an event held.
  static constexpr std::size_t kHeldBytes = std::size_t{64} << 10;

  explicit ReportBuffer(OutputSink& out) : out_(out) { held_.reserve(kHeldBytes); }
  ReportBuffer(const ReportBuffer&) = delete;
  ReportBuffer& operator=(const ReportBuffer&) = delete;
  // What is still held is lost: flush() writes it, and may throw.
  ~ReportBuffer() override = default;

  // Held; bytes that would not fit go out after what is held, at once (a results block of a large
  // output is never copied here).
  void write(std::string_view bytes) override {
    if (bytes.size() > held_.capacity() - held_.size()) flush();
    if (bytes.size() > held_.capacity()) {
      out_.write(bytes);
      return;
    }
    held_.append(bytes);
  }

  // Throws OutputError as the sink does; the bytes are not held again.
  void flush() {
    if (held_.empty()) return;
    try {
      out_.write(held_);
    } catch (...) {
      held_.clear();
      throw;
    }
    held_.clear();
  }

  // For a way out by an exception: writes what is held, if it can.
  void flush_unwinding() noexcept {
    try {
      flush();
    } catch (...) {
      // The exception on its way out is the one to report.
    }
  }

 private:
  OutputSink& out_;
  std::string held_;
};

}  // namespace runner::detail
