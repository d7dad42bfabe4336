#pragma once
// The report's way to standard output: each write goes straight to the file descriptor, so
// report lines and uncaptured case output keep their order.

#include "platform/output_sink.hpp"

namespace runner::detail {

class StdoutSink final : public OutputSink {
 public:
  // Throws OutputError with the OS error's debug form.
  void write(std::string_view bytes) override;
};

}  // namespace runner::detail
