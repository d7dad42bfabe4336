#pragma once
// The portable kind of a system error code, one table for every part of the tree that reports
// one: the runner names it in a debug form (`kind: NotFound`), the harness in words
// (`os error 2, not found`).

#include <string_view>

namespace os {

enum class ErrorKind {
  not_found,
  permission_denied,
  already_exists,
  not_a_directory,
  is_a_directory,
  directory_not_empty,
  read_only_filesystem,
  storage_full,
  quota_exceeded,
  file_too_large,
  invalid_filename,
  filesystem_loop,
  executable_file_busy,
  executable_file_format_error,
  invalid_input,
  interrupted,
  broken_pipe,
  would_block,
  out_of_memory,
  too_many_open_files,
  argument_list_too_long,
  no_child_process,
  uncategorized,
};

// The kind of an error code of the system's own calls: errno on POSIX, GetLastError's code on
// Windows.
ErrorKind error_kind(int code) noexcept;

// The kind of an errno value, whatever the platform's own codes are (the standard library's
// generic error codes are errno values on every platform).
ErrorKind errno_kind(int code) noexcept;

// "NotFound": the kind as a debug form names it.
std::string_view kind_name(ErrorKind kind) noexcept;

// "not found": the kind in words, as a message shows it.
std::string_view kind_text(ErrorKind kind) noexcept;

}  // namespace os
