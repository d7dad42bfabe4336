/*
 * Sorts errno values into portable kinds and gives each kind its two spellings. The tables are
 * separate switches kept in step by hand: a new kind needs a case in both spelling tables, and one
 * in the errno table if an errno value stands for it. The spellings are views of string literals,
 * so they stay valid for the whole run and nothing is allocated. A value without a case of its own
 * ends as uncategorized rather than as an error.
 */
#include "os/error_kind.hpp"

#include <cerrno>

namespace os {

// Expects the positive errno value itself. Several values can share a kind, so the code cannot be
// recovered from the result; a caller that wants to show the number must keep it. Zero has no case
// and gives uncategorized.
ErrorKind errno_kind(int code) noexcept {
  switch (code) {
    case ENOENT: return ErrorKind::not_found;
    case EACCES:
    case EPERM: return ErrorKind::permission_denied;
    case EEXIST: return ErrorKind::already_exists;
    case ENOTDIR: return ErrorKind::not_a_directory;
    case EISDIR: return ErrorKind::is_a_directory;
    case ENOTEMPTY: return ErrorKind::directory_not_empty;
    case EROFS: return ErrorKind::read_only_filesystem;
    case ENOSPC: return ErrorKind::storage_full;
    case EFBIG: return ErrorKind::file_too_large;
    case ENAMETOOLONG: return ErrorKind::invalid_filename;
    case ELOOP: return ErrorKind::filesystem_loop;
    case ETXTBSY: return ErrorKind::executable_file_busy;
    case ENOEXEC: return ErrorKind::executable_file_format_error;
    case EINVAL: return ErrorKind::invalid_input;
    case EINTR: return ErrorKind::interrupted;
    case EPIPE: return ErrorKind::broken_pipe;
    // Where EWOULDBLOCK has the same value, as on Linux, this case covers it too; a second label
    // there would be a duplicate and not compile.
    case EAGAIN: return ErrorKind::would_block;
    case ENOMEM: return ErrorKind::out_of_memory;
    // The process's own limit and the system-wide one are reported alike.
    case EMFILE:
    case ENFILE: return ErrorKind::too_many_open_files;
    case E2BIG: return ErrorKind::argument_list_too_long;
    case ECHILD: return ErrorKind::no_child_process;
    default: return ErrorKind::uncategorized;
  }
}

// The switch has no default, so compilers that check enum switches can warn when a kind is left
// out.
std::string_view kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::not_found: return "NotFound";
    case ErrorKind::permission_denied: return "PermissionDenied";
    case ErrorKind::already_exists: return "AlreadyExists";
    case ErrorKind::not_a_directory: return "NotADirectory";
    case ErrorKind::is_a_directory: return "IsADirectory";
    case ErrorKind::directory_not_empty: return "DirectoryNotEmpty";
    case ErrorKind::read_only_filesystem: return "ReadOnlyFilesystem";
    case ErrorKind::storage_full: return "StorageFull";
    case ErrorKind::quota_exceeded: return "QuotaExceeded";
    case ErrorKind::file_too_large: return "FileTooLarge";
    case ErrorKind::invalid_filename: return "InvalidFilename";
    case ErrorKind::filesystem_loop: return "FilesystemLoop";
    case ErrorKind::executable_file_busy: return "ExecutableFileBusy";
    case ErrorKind::executable_file_format_error: return "ExecutableFileFormatError";
    case ErrorKind::invalid_input: return "InvalidInput";
    case ErrorKind::interrupted: return "Interrupted";
    case ErrorKind::broken_pipe: return "BrokenPipe";
    case ErrorKind::would_block: return "WouldBlock";
    case ErrorKind::out_of_memory: return "OutOfMemory";
    case ErrorKind::too_many_open_files: return "TooManyOpenFiles";
    case ErrorKind::argument_list_too_long: return "ArgumentListTooLong";
    case ErrorKind::no_child_process: return "NoChildProcess";
    case ErrorKind::uncategorized: break;
  }
  // Reached for uncategorized and for a value outside the enum, so each path returns a name.
  return "Uncategorized";
}

// Lower case, to fit inside a sentence: ENOENT becomes not_found and then "not found". The words
// are not derived from kind_name; "read-only filesystem" has a hyphen that splitting
// ReadOnlyFilesystem at its capitals would lose.
std::string_view kind_text(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::not_found: return "not found";
    case ErrorKind::permission_denied: return "permission denied";
    case ErrorKind::already_exists: return "already exists";
    case ErrorKind::not_a_directory: return "not a directory";
    case ErrorKind::is_a_directory: return "is a directory";
    case ErrorKind::directory_not_empty: return "directory not empty";
    case ErrorKind::read_only_filesystem: return "read-only filesystem";
    case ErrorKind::storage_full: return "storage full";
    case ErrorKind::quota_exceeded: return "quota exceeded";
    case ErrorKind::file_too_large: return "file too large";
    case ErrorKind::invalid_filename: return "invalid filename";
    case ErrorKind::filesystem_loop: return "filesystem loop";
    case ErrorKind::executable_file_busy: return "executable file busy";
    case ErrorKind::executable_file_format_error: return "executable file format error";
    case ErrorKind::invalid_input: return "invalid input";
    case ErrorKind::interrupted: return "interrupted";
    case ErrorKind::broken_pipe: return "broken pipe";
    case ErrorKind::would_block: return "would block";
    case ErrorKind::out_of_memory: return "out of memory";
    case ErrorKind::too_many_open_files: return "too many open files";
    case ErrorKind::argument_list_too_long: return "argument list too long";
    case ErrorKind::no_child_process: return "no child process";
    case ErrorKind::uncategorized: break;
  }
  return "uncategorized";
}

}  // namespace os
