#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "system/os_error.hpp"

namespace harness::detail {

// A Windows process ends with an exit code, never by a signal.
std::string signal_description(int) { return {}; }

std::string exception_description(std::uint32_t code) {
  // The exceptions a program raises by a fault of its own, and the failures the system ends a
  // program with before or instead of its code: the status is its exit code.
  static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 22> kNames{{
      {0x80000002, "datatype misalignment"},
      {0x80000003, "breakpoint"},
      {0x80000004, "single step"},
      {0xC0000005, "access violation"},
      {0xC0000006, "in-page error"},
      {0xC0000008, "invalid handle"},
      {0xC000001D, "illegal instruction"},
      {0xC0000025, "noncontinuable exception"},
      {0xC000008C, "array bounds exceeded"},
      {0xC000008D, "floating-point denormal operand"},
      {0xC000008E, "floating-point division by zero"},
      {0xC000008F, "floating-point inexact result"},
      {0xC0000090, "floating-point invalid operation"},
      {0xC0000091, "floating-point overflow"},
      {0xC0000092, "floating-point stack check"},
      {0xC0000093, "floating-point underflow"},
      {0xC0000094, "integer division by zero"},
      {0xC0000095, "integer overflow"},
      {0xC0000096, "privileged instruction"},
      {0xC00000FD, "stack overflow"},
      {0xC0000374, "heap corruption"},
      {0xC0000409, "stack buffer overrun"},
  }};
  for (const auto& [known, name] : kNames) {
    if (known != code) continue;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    return std::string(hex) + " (" + std::string(name) + ")";
  }
  return {};
}

}  // namespace harness::detail
