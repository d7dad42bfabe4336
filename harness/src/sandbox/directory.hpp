#pragma once
// Creating and deleting the sandbox home's directories.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace harness::detail {

// Creates one directory readable only by its owner; its parent must exist. Returns 0 or the
// system's error number (EEXIST when something already stands there).
int make_private_dir(const std::filesystem::path& path) noexcept;

// Whether an error of make_private_dir means that something already stands at the path.
bool is_already_exists(int code) noexcept;

// Moments of a removal at which a test stands in for a hook that changes the tree while it is
// being deleted. Each is given the folder concerned, its path written as the caller named the
// tree; a removal without them goes straight on.
struct RemovalProbe {
  // A folder beneath the top was listed, and is about to be opened.
  std::function<void(const std::filesystem::path&)> before_opening;
  // A folder whose owner lacks some access to it was opened and checked, and is about to be
  // given full access for its owner (POSIX only).
  std::function<void(const std::filesystem::path&)> before_unlocking;
  // A folder beneath the top was emptied, and the walk is about to leave it for its parent.
  std::function<void(const std::filesystem::path&)> before_leaving;
  // A folder, the top too, was emptied and is about to be removed from its parent (POSIX only).
  std::function<void(const std::filesystem::path&)> before_removing;
};

// Deletes the directory and everything beneath it. Symbolic links are removed themselves, never
// followed, and directories the hook made read-only or unreadable are opened up first, so an
// unprivileged suite leaves nothing behind either. A folder on another file system, or on which
// another folder is mounted, is left in place and never entered, nor changed; on Windows a file
// that other links share keeps its attributes. Returns nothing when the tree is gone whole;
// otherwise the first reason something stayed, as `cannot remove "<path>": <system text>`.
std::optional<std::string> remove_tree(const std::filesystem::path& path,
                                       const RemovalProbe& probe = {}) noexcept;

// The path as the system's calls take it however deep a tree beneath it goes: on Windows the
// extended-length form of its full path (past 260 characters, whatever the system's long-path
// setting), unchanged elsewhere and wherever it cannot be made full.
std::filesystem::path long_path(const std::filesystem::path& path);

}  // namespace harness::detail
