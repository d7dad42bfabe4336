/*
 * Answers questions about the running process and its surroundings through Win32 calls, plus two
 * names fixed when the code is built. Both path queries start from a MAX_PATH buffer and call
 * again with a larger one when the result does not fit. Nothing is cached, so every query asks the
 * system afresh.
 */
#include <windows.h>

#include <cstdint>
#include <system_error>

#include "host.hpp"

namespace harness::detail {
namespace {

constexpr std::string_view kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "X86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "AARCH64";
#elif defined(__i386__) || defined(_M_IX86)
    "I686";
#else
    "UNKNOWN";
#endif

}  // namespace

std::optional<std::filesystem::path> current_exe() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A full buffer means the path was cut short.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(std::move(buffer));
    }
    // Doubling from 260 reaches 33280 as its last size; a path that fills even that gives nullopt,
    // which ends the loop.
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::uint64_t process_id() noexcept { return ::GetCurrentProcessId(); }

std::filesystem::path temp_dir() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // A result above the buffer size is the size needed, terminator included; on success it is the
  // length without the terminator.
  if (length > buffer.size()) {
    buffer.resize(length);
    length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  std::filesystem::path base;
  if (length > 0 && length <= buffer.size()) {
    buffer.resize(length);
    base = std::filesystem::path(std::move(buffer));
    // The system ends the folder with a separator; paths and messages read better without it.
    if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
  }
  // An empty base counts as relative too, so a failed query falls back to the current directory.
  if (base.is_relative()) {
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    if (!error) base = cwd / base;
  }
  return base;
}

std::string_view executable_suffix() noexcept { return ".exe"; }

std::string target_launcher_variable() {
  return "TARGET_LAUNCHER_" + std::string(kArch) + "_WINDOWS";
}

}  // namespace harness::detail
