#pragma once
// The suite process's own environment. Callers hold the env lock (take_env_lock) while they
// change it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/environment.hpp"

namespace harness::detail {

struct EnvEntry {
  std::string name;
  std::string value;
};

// The raw bytes of a variable (on Windows its UTF-8 form), or none when it is absent.
using os::get_env;
// Both return 0 or the system's error number (a name that is empty or holds '=' or NUL, and a
// value holding NUL, are refused with EINVAL rather than silently cut short).
int set_env(const std::string& name, const std::string& value);
int remove_env(const std::string& name);
// Every variable of the process, in the order the system keeps them.
std::vector<EnvEntry> env_snapshot();
// Whether two variable names denote the same variable on this platform.
bool env_names_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace harness::detail
