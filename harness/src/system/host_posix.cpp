#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <system_error>

#include "os/current_dir.hpp"
#include "system/environment.hpp"
#include "system/host.hpp"
#include "system/posix_features.hpp"

namespace harness::detail {
namespace {

constexpr std::string_view kArch =
#if defined(__x86_64__)
    "X86_64";
#elif defined(__aarch64__)
    "AARCH64";
#elif defined(__i386__)
    "X86";
#elif defined(__arm__)
    "ARM";
#elif defined(__riscv) && __riscv_xlen == 64
    "RISCV64GC";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    "POWERPC64LE";
#elif defined(__s390x__)
    "S390X";
#else
    "UNKNOWN";
#endif

constexpr std::string_view kOs =
#if defined(__linux__)
    "LINUX";
#elif defined(__APPLE__)
    "DARWIN";
#elif defined(__FreeBSD__)
    "FREEBSD";
#else
    "UNKNOWN";
#endif

}  // namespace

std::optional<std::filesystem::path> current_exe() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

std::uint64_t process_id() noexcept { return static_cast<std::uint64_t>(::getpid()); }

// One system call where the system has it: std::random_device first probes the processor, which
// under a hypervisor costs more than the rest of a home's making.
std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (posix_features::fill_from_entropy(std::as_writable_bytes(std::span(&bits, 1)))) return bits;
  std::random_device entropy;
  return (std::uint64_t{entropy()} << 32) | entropy();
}

std::filesystem::path temp_dir() {
  std::filesystem::path base = "/tmp";
  if (auto tmpdir = get_env("TMPDIR"); tmpdir && !tmpdir->empty()) base = *tmpdir;
  if (base.is_relative()) base = os::in_current_dir(base);
  return base;
}

std::string_view executable_suffix() noexcept { return ""; }

std::string_view process_group_word() noexcept { return "group"; }

// A path is bytes: every value names one.
std::string path_setting_problem(std::string_view, std::string_view, std::string_view) {
  return {};
}

std::string target_name() { return std::string(kArch) + "_" + std::string(kOs); }

PathKind path_kind(const std::filesystem::path& path) noexcept {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {errno, false};
  return {0, S_ISREG(status.st_mode)};
}

}  // namespace harness::detail
