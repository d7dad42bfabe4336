#pragma once
// A sink that keeps what a report wrote, for tests that compare whole outputs.

#include <string>
#include <string_view>

#include "platform/output_sink.hpp"

namespace runner::detail {

class StringSink final : public OutputSink {
 public:
  void write(std::string_view bytes) override { text_.append(bytes); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace runner::detail
