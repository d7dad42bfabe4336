#include <cstring>

#include "system/os_error.hpp"

namespace harness::detail {

std::string signal_description(int signal) {
  // strsignal may share its buffer between threads: cases call this only while they hold the
  // env lock, and the text is copied at once.
  const char* text = ::strsignal(signal);
  return text == nullptr ? std::string() : std::string(text);
}

// A POSIX process that dies of a fault dies by a signal, which its exit status says apart.
std::string exception_description(std::uint32_t) { return {}; }

}  // namespace harness::detail
