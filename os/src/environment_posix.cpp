/*
 * Looks the name up with getenv and copies the value, which later environment changes could
 * overwrite.
 */
#include <cstdlib>

#include "os/environment.hpp"

namespace os {

std::optional<std::string> get_env(const std::string& name) {
  if (!usable_env_name(name)) return std::nullopt;
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace os
