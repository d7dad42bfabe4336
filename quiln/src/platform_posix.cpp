/*
 * Supplies the platform functions on POSIX, where standard streams already carry bytes unchanged
 * and variables are read with getenv.
 */
#include <cstdlib>

#include "platform.hpp"

namespace quiln::platform {

void use_binary_stdio() {}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset here, whereas env_text returns it as an empty string.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace quiln::platform
