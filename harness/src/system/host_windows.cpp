#include <windows.h>

#include <cstdint>
#include <memory>
#include <random>
#include <system_error>

#include "os/current_dir.hpp"
#include "os/environment.hpp"
#include "system/host.hpp"
#include "system/os_error.hpp"
#include "system/unique_handle.hpp"
#include "system/windows_path.hpp"
#include "utf8/utf16.hpp"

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

// The setting GetTempPathW took the temporary folder from: the first of TMP, TEMP and
// USERPROFILE that is set, else the Windows folder.
std::string temp_setting() {
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    const std::optional<std::string> value = os::get_env(name);
    if (value && !value->empty()) return name;
  }
  return "the Windows folder";
}

}  // namespace

std::optional<std::filesystem::path> current_exe() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A full buffer means the path was cut short.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(std::move(buffer));
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::uint64_t process_id() noexcept { return ::GetCurrentProcessId(); }

std::uint64_t random_bits() {
  std::random_device entropy;
  return (std::uint64_t{entropy()} << 32) | entropy();
}

std::filesystem::path temp_dir() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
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
  // Not path::is_relative: the library reads `\\?\Z:\tmp` as having no drive, and would put
  // the current one in front.
  if (!is_absolute_windows_path(base.native())) base = os::in_current_dir(base);
  const std::string problem = unpaired_surrogate_problem("the temporary folder", temp_setting(),
                                                         utf8::from_utf16(base.native()));
  if (!problem.empty()) throw OsError(problem);
  return base;
}

std::string path_setting_problem(std::string_view what, std::string_view setting,
                                 std::string_view value) {
  return unpaired_surrogate_problem(what, setting, value);
}

std::string_view executable_suffix() noexcept { return ".exe"; }

std::string_view process_group_word() noexcept { return "job"; }

std::string target_name() { return std::string(kArch) + "_WINDOWS"; }

PathKind path_kind(const std::filesystem::path& path) noexcept {
  // Opening follows links and, with backup semantics, opens folders too; only the file's
  // attributes are asked for, so no sharing rule of another opener stands in the way.
  const UniqueHandle owned(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (owned.get() == nullptr) return {static_cast<int>(::GetLastError()), false};
  const HANDLE file = owned.get();
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file, &information))
    return {static_cast<int>(::GetLastError()), false};
  // A device such as NUL opens as well, but is no file on a disk.
  const bool on_disk = ::GetFileType(file) == FILE_TYPE_DISK;
  return {0, on_disk && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0};
}

}  // namespace harness::detail
