#pragma once
// Diagnostic forms of errors, shared by every step that reports one in a case's message.

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace harness::detail {

// An error whose what() is its full diagnostic form, e.g.
// `cannot create directory "/tmp/.tmpAb3xY9": Permission denied (os error 13, permission denied)`.
class OsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;

  // "{action} {debug_quoted path}: {describe_os_error(code)}"; action like "cannot create directory".
  static OsError at_path(std::string_view action, std::string_view path, int code);
};

// "Permission denied (os error 13, permission denied)": the system's message, the number and a
// portable kind.
std::string describe_os_error(int code);
std::string describe_os_error(const std::error_code& error);

// The portable kind of an errno value, e.g. "not found"; "uncategorized" when none fits.
std::string_view os_error_kind(int code) noexcept;

// The text between double quotes with quotes, backslashes and control characters escaped and
// bytes that are not UTF-8 shown as \xHH, so a path or value reads unambiguously in a message.
std::string debug_quoted(std::string_view text);

}  // namespace harness::detail
