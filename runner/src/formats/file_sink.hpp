#pragma once
// A report written to a file of its own (the XML_OUTPUT_FILE copy of the JUnit document).

#include <string>
#include <string_view>

#include "platform/output_sink.hpp"
#include "platform/platform.hpp"

namespace runner::detail {

class FileSink final : public OutputSink {
 public:
  // Creates or truncates the file; throws OutputError (the OS error's debug form) when it cannot.
  explicit FileSink(const std::string& path) : file_(platform::OutputFile::create(path)) {}
  void write(std::string_view bytes) override { file_.write(bytes); }

 private:
  platform::OutputFile file_;
};

}  // namespace runner::detail
