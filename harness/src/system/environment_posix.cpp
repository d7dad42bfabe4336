#include <cerrno>
#include <cstdlib>

#include "system/environment.hpp"

extern char** environ;

namespace harness::detail {

int set_env(const std::string& name, const std::string& value) {
  if (!os::usable_env_name(name) || value.find('\0') != std::string::npos) return EINVAL;
  return ::setenv(name.c_str(), value.c_str(), 1) == 0 ? 0 : errno;
}

int remove_env(const std::string& name) {
  if (!os::usable_env_name(name)) return EINVAL;
  return ::unsetenv(name.c_str()) == 0 ? 0 : errno;
}

std::vector<EnvEntry> env_snapshot() {
  std::vector<EnvEntry> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    entries.push_back({std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))});
  }
  return entries;
}

bool env_names_equal(std::string_view a, std::string_view b) noexcept { return a == b; }

}  // namespace harness::detail
