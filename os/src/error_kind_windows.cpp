/*
 * Turns a Windows error code into an ErrorKind in two steps. The switch settles the codes listed
 * in it; the rest go through the standard library's mapping to errno values and then through
 * errno_kind. A code the library cannot map comes out as uncategorized.
 */
#include <windows.h>

#include <system_error>

#include "os/error_kind.hpp"

namespace os {

ErrorKind error_kind(int code) noexcept {
  switch (code) {
    // Codes the standard library's own mapping to errno values leaves out or puts elsewhere.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
    case ERROR_ENVVAR_NOT_FOUND: return ErrorKind::not_found;
    case ERROR_ACCESS_DENIED: return ErrorKind::permission_denied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return ErrorKind::already_exists;
    case ERROR_DIRECTORY: return ErrorKind::not_a_directory;
    case ERROR_DIR_NOT_EMPTY: return ErrorKind::directory_not_empty;
    case ERROR_WRITE_PROTECT: return ErrorKind::read_only_filesystem;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorKind::storage_full;
    case ERROR_FILE_TOO_LARGE: return ErrorKind::file_too_large;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME: return ErrorKind::invalid_filename;
    case ERROR_BAD_EXE_FORMAT: return ErrorKind::executable_file_format_error;
    case ERROR_INVALID_PARAMETER: return ErrorKind::invalid_input;
    case ERROR_OPERATION_ABORTED: return ErrorKind::interrupted;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return ErrorKind::broken_pipe;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ErrorKind::out_of_memory;
    default: break;
  }
  // For a code without an errno equivalent the condition stays in the system category and its
  // value is still the raw Windows code. errno_kind would misread that number as an errno value,
  // so only conditions of the generic category are passed on.
  const std::error_condition condition = std::system_category().default_error_condition(code);
  if (condition.category() != std::generic_category()) return ErrorKind::uncategorized;
  return errno_kind(condition.value());
}

}  // namespace os
