#pragma once
// Facts about the running suite process and the target it was built for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace harness::detail {

// The full path of the running executable, or none when the system cannot tell.
std::optional<std::filesystem::path> current_exe();
std::uint64_t process_id() noexcept;
// 64 bits of the system's entropy, for names nobody may guess.
std::uint64_t random_bits();
// The system's directory for temporary files, made absolute against the current directory.
std::filesystem::path temp_dir();
// What stands at a path, links followed: `error` is the system's code of looking (errno on POSIX,
// GetLastError's on Windows) or 0, and then `regular_file` tells whether it is one.
struct PathKind {
  int error = 0;
  bool regular_file = false;
};
PathKind path_kind(const std::filesystem::path& path) noexcept;
// Why a path read from `setting` (`what` it names, e.g. "the program") cannot be used, or empty
// when it can: on Windows, a value with an unpaired surrogate (see unpaired_surrogate_problem);
// on POSIX every value is a usable path.
std::string path_setting_problem(std::string_view what, std::string_view setting,
                                 std::string_view value);
// ".exe" on Windows, empty elsewhere.
std::string_view executable_suffix() noexcept;
// What a started program is ended with the processes it started in, for messages: "group" (its
// process group) on POSIX, "job" (its job object) on Windows.
std::string_view process_group_word() noexcept;
// The target this build is for, as the build environment names it in its settings: the
// architecture and the system in capitals, e.g. "X86_64_LINUX".
std::string target_name();

}  // namespace harness::detail
