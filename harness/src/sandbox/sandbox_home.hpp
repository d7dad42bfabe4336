#pragma once
// How a sandbox home gets its unique name; separate so a test can force collisions.

#include <filesystem>
#include <functional>
#include <string>

namespace harness::detail {

inline constexpr unsigned kMaxHomeAttempts = 65536;

using NameSource = std::function<std::string()>;

// ".tmp" and six letters or digits from a generator seeded afresh from the system's entropy.
NameSource random_home_names();

// Creates base/<name> (mode 0700, never an existing one) for names drawn from `next_name`,
// passing over names that exist, up to kMaxHomeAttempts tries. Throws OsError.
std::filesystem::path create_unique_dir(const std::filesystem::path& base,
                                        const NameSource& next_name);

}  // namespace harness::detail
