/*
 * Plain text checks on a name; the environment itself is not read.
 */
#include "os/environment.hpp"

namespace os {

bool usable_env_name(std::string_view name) noexcept {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace os
