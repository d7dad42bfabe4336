#pragma once
// What quiln needs from the operating system beyond the standard library.

#include <filesystem>
#include <optional>
#include <string>

namespace quiln::platform {

// Standard input and output carry bytes unchanged (no line-end or end-of-file translation).
void use_binary_stdio();

// An environment variable as UTF-8 text, or nothing when it is unset.
std::optional<std::string> env_text(const char* name);

// An environment variable as a native path, or nothing when it is unset or empty.
std::optional<std::filesystem::path> env_path(const char* name);

}  // namespace quiln::platform
