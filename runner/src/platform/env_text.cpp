#include "os/environment.hpp"
#include "platform/platform.hpp"
#include "utf8/utf8.hpp"

namespace runner::detail::platform {

std::optional<std::string> env_text(const std::string& name) {
  std::optional<std::string> value = os::get_env(name);
  // On Windows an unpaired surrogate comes out as bytes that are not UTF-8: such a value counts
  // as unset, as one that is not UTF-8 does elsewhere.
  if (value && !utf8::is_valid(*value)) return std::nullopt;
  return value;
}

}  // namespace runner::detail::platform
