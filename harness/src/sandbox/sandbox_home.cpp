#include "sandbox/sandbox_home.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness/sandbox.hpp"
#include "sandbox/directory.hpp"
#include "system/host.hpp"
#include "system/os_error.hpp"
#include "text/escape.hpp"

namespace harness {
namespace detail {

// Each name from 64 bits of the system's entropy: seeding a generator for the one or two names a
// home takes cost more than the rest of its making.
NameSource random_home_names() {
  return [] {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t bits = random_bits();
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) {
      name += kAlphabet[bits % kAlphabet.size()];
      bits /= kAlphabet.size();
    }
    return name;
  };
}

std::filesystem::path create_unique_dir(const std::filesystem::path& base,
                                        const NameSource& next_name) {
  for (unsigned attempt = 0; attempt < kMaxHomeAttempts; ++attempt) {
    std::filesystem::path candidate = base / next_name();
    const int error = make_private_dir(candidate);
    if (error == 0) return candidate;
    if (!is_already_exists(error))
      throw OsError::at_path("cannot create directory", candidate.string(), error);
  }
  throw OsError("cannot create directory in " + text::quoted(base.string()) +
                ": too many temporary files exist (already exists)");
}

// Deletes the home; what cannot be deleted is named on the suite's standard error, whatever
// the case's verdict, which stays the hook's.
void remove_home(const std::filesystem::path& home) noexcept {
  const std::optional<std::string> leftover = remove_tree(home);
  if (!leftover) return;
  try {
    runner::write_to_stderr("warning: the sandbox home " + text::quoted(home.string()) +
                            " is left behind: " + *leftover + "\n");
  } catch (...) {
    // Out of memory: nothing more can be said.
  }
}

}  // namespace detail

SandboxHome SandboxHome::create(runner::SourceLocation where) {
  try {
    SandboxHome home;
    home.cleanup_ = runner::ExitCleanup::acquire(
        [&home] {
          home.path_ = detail::create_unique_dir(detail::temp_dir(), detail::random_home_names());
          return [path = home.path_] { detail::remove_home(path); };
        },
        where);
    return home;
  } catch (const detail::OsError& error) {
    throw runner::Failure(std::string("unexpected error: ") + error.what(), where);
  }
}

SandboxHome::SandboxHome(SandboxHome&& other) noexcept
    : path_(std::move(other.path_)), cleanup_(std::move(other.cleanup_)) {
  other.path_.clear();
}

SandboxHome::~SandboxHome() {
  cleanup_.release([this] { detail::remove_home(path_); });
}

}  // namespace harness
