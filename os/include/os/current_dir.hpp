#pragma once
// Paths read against the process's current folder.

#include <filesystem>

namespace os {

// A relative path as it stands in the current folder; unchanged when the current folder cannot
// be read (it was deleted, or the process may not know it), so the caller gets the relative path
// rather than none. The caller decides what is relative: Windows has forms that the C++ library
// misreads.
std::filesystem::path in_current_dir(const std::filesystem::path& relative);

}  // namespace os
