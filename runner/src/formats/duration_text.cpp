#include "formats/duration_text.hpp"

#include <array>
#include <charconv>

namespace runner::detail {

std::string seconds_text(std::chrono::nanoseconds duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  // Fixed notation of the largest double needs 309 integer digits plus sign; nanosecond counts
  // never come near that, but the buffer is sized so that to_chars cannot fail.
  std::array<char, 400> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                    std::chars_format::fixed);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace runner::detail
