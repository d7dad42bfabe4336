#include "os_error.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "utf8/utf8.hpp"

namespace harness::detail {

OsError OsError::at_path(std::string_view action, std::string_view path, int code) {
  return OsError(std::string(action) + " " + detail::debug_quoted(path) + ": " + describe_os_error(code));
}

OsError OsError::at_path(std::string_view action, std::string_view path, const std::error_code& error) {
  return OsError(std::string(action) + " " + detail::debug_quoted(path) + ": " + describe_os_error(error));
}

std::string describe_errno(int code) {
  // generic_category's message is strerror's text without strerror's shared buffer.
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ", " +
         std::string(errno_kind(code)) + ")";
}

std::string describe_os_error(const std::error_code& error) {
  if (error.category() == std::generic_category()) return describe_errno(error.value());
  if (error.category() == std::system_category()) return describe_os_error(error.value());
  return error.message();
}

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
    case EAGAIN: return "would block";
    case ENOMEM: return "out of memory";
    case EMFILE:
    case ENFILE: return "too many open files";
    case E2BIG: return "argument list too long";
    case ECHILD: return "no child process";
    default: return "uncategorized";
  }
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[pos]);
    if (byte >= 0x80) {
      // Copy a whole well-formed sequence, or show the stray byte.
      std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > 1 && pos + length <= text.size() && utf8::is_valid(text.substr(pos, length))) {
        out.append(text.substr(pos, length));
        pos += length;
        continue;
      }
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
      ++pos;
      continue;
    }
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[12];
          std::snprintf(hex, sizeof hex, "\\u{%x}", byte);
          out += hex;
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++pos;
  }
  out += '"';
  return out;
}

}  // namespace harness::detail
