/*
 * Turns error codes into messages that carry the system's wording, the number and a short kind. An
 * error_code is first sorted by its category, which decides whether its number is read as an errno
 * value or as the system's own code; the at_path forms then add the action and the quoted path.
 */
#include "os_error.hpp"
#include "text/escape.hpp"

#include <cerrno>

namespace harness::detail {

OsError OsError::at_path(std::string_view action, std::string_view path, int code) {
  return OsError(std::string(action) + " " + text::quoted(path) + ": " + describe_os_error(code),
                 os_error_kind(code));
}

OsError OsError::at_path(std::string_view action, std::string_view path,
                         const std::error_code& error) {
  // Stays empty for an error of any other category, whose numbers neither table can interpret.
  std::string_view kind;
  if (error.category() == std::generic_category()) kind = errno_kind(error.value());
  if (error.category() == std::system_category()) kind = os_error_kind(error.value());
  return OsError(std::string(action) + " " + text::quoted(path) + ": " + describe_os_error(error),
                 kind);
}

// ENOENT on Linux, for example, ends in "(os error 2, not found)".
std::string describe_errno(int code) {
  // generic_category's message is strerror's text without strerror's shared buffer.
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ", " +
         std::string(errno_kind(code)) + ")";
}

// The category has to be checked before the number is used: 5 is EIO as an errno value but
// ERROR_ACCESS_DENIED as a Windows system code.
std::string describe_os_error(const std::error_code& error) {
  if (error.category() == std::generic_category()) return describe_errno(error.value());
  if (error.category() == std::system_category()) return describe_os_error(error.value());
  return error.message();
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view errno_kind(int code) noexcept {
  switch (code) {
    case ENOENT: return "not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EEXIST: return "already exists";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case EROFS: return "read-only filesystem";
    case ENOSPC: return "storage full";
    case ENAMETOOLONG: return "invalid filename";
    case ELOOP: return "filesystem loop";
    case ETXTBSY: return "executable file busy";
    case ENOEXEC: return "executable file format error";
    case EINVAL: return "invalid input";
    case EINTR: return "interrupted";
    case EPIPE: return "broken pipe";
    // On Linux EWOULDBLOCK is the same number, so a second label for it would not compile.
    case EAGAIN: return "would block";
    case ENOMEM: return "out of memory";
    case EMFILE:
    case ENFILE: return "too many open files";
    case E2BIG: return "argument list too long";
    case ECHILD: return "no child process";
    default: return "uncategorized";
  }
}

}  // namespace harness::detail
