/*
 * Hands report bytes straight to the platform's standard output and turns a nonzero error code
 * into OutputError.
 */
#include "formats/stdout_sink.hpp"

#include "platform/platform.hpp"

namespace runner::detail {

void StdoutSink::write(std::string_view bytes) {
  if (const int error = platform::write_all(platform::StdStream::out, bytes); error != 0) {
    throw OutputError(platform::os_error_debug(error));
  }
}

}  // namespace runner::detail
