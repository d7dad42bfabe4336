#pragma once
// Reading the process's environment.

#include <optional>
#include <string>
#include <string_view>

namespace os {

// Whether a variable of this name can exist: not empty, without '=' (on Windows '=' may only
// start a name the system keeps for itself, as its per-drive folders "=C:") or NUL.
bool usable_env_name(std::string_view name) noexcept;

// The value of a variable, or none when it is absent or its name is not usable. POSIX gives the
// raw bytes; Windows gives the UTF-16 value in UTF-8, an unpaired surrogate in its own
// three-byte form (not valid UTF-8, see utf8::from_utf16).
std::optional<std::string> get_env(const std::string& name);

}  // namespace os
