/*
 * Joins a path onto the current folder; an absolute one would replace the folder instead.
 */
#include "os/current_dir.hpp"

#include <system_error>

namespace os {

std::filesystem::path in_current_dir(const std::filesystem::path& relative) {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  return error ? relative : current / relative;
}

}  // namespace os
