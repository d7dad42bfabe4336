#include "system/os_error.hpp"

#include "os/error_kind.hpp"
#include "os/system_message.hpp"
#include "text/escape.hpp"

namespace harness::detail {
namespace {

std::string described(std::string message, int code, os::ErrorKind kind) {
  return std::move(message) + " (os error " + std::to_string(code) + ", " +
         std::string(os::kind_text(kind)) + ")";
}

}  // namespace

OsError OsError::at_path(std::string_view action, std::string_view path, int code) {
  return OsError(std::string(action) + " " + text::quoted(path) + ": " + describe_os_error(code),
                 os::kind_text(os::error_kind(code)));
}

OsError OsError::at_path(std::string_view action, std::string_view path,
                         const std::error_code& error) {
  std::string_view kind;
  if (error.category() == std::generic_category())
    kind = os::kind_text(os::errno_kind(error.value()));
  if (error.category() == std::system_category())
    kind = os::kind_text(os::error_kind(error.value()));
  return OsError(std::string(action) + " " + text::quoted(path) + ": " + describe_os_error(error),
                 kind);
}

std::string describe_os_error(int code) {
  return described(os::system_message(code), code, os::error_kind(code));
}

std::string describe_errno(int code) {
  // generic_category's message is strerror's text without strerror's shared buffer.
  return described(std::generic_category().message(code), code, os::errno_kind(code));
}

std::string describe_os_error(const std::error_code& error) {
  if (error.category() == std::generic_category()) return describe_errno(error.value());
  if (error.category() == std::system_category()) return describe_os_error(error.value());
  return error.message();
}

}  // namespace harness::detail
