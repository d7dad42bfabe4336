/*
 * Checks the errno mapping against a table of kinds, by name and by text, and then that no two
 * kinds share a name or a text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "os/error_kind.hpp"

namespace {

using os::ErrorKind;

TEST(ErrorKind, ErrnoValuesHaveOneKindEverywhere) {
  struct Row {
    int code;
    std::string_view name;
    std::string_view text;
  };
  // EACCES and EPERM share one kind, so the mapping is not one to one. EDOM stands for a value
  // without a kind of its own.
  const Row rows[] = {
      {ENOENT, "NotFound", "not found"},
      {EACCES, "PermissionDenied", "permission denied"},
      {EPERM, "PermissionDenied", "permission denied"},
      {EISDIR, "IsADirectory", "is a directory"},
      {ENOTEMPTY, "DirectoryNotEmpty", "directory not empty"},
      {EFBIG, "FileTooLarge", "file too large"},
      {EPIPE, "BrokenPipe", "broken pipe"},
      {EMFILE, "TooManyOpenFiles", "too many open files"},
      {EDOM, "Uncategorized", "uncategorized"},
  };
  for (const Row& row : rows) {
    const ErrorKind kind = os::errno_kind(row.code);
    EXPECT_EQ(os::kind_name(kind), row.name) << row.code;
    EXPECT_EQ(os::kind_text(kind), row.text) << row.code;
  }
}

TEST(ErrorKind, EveryKindHasItsOwnNameAndText) {
  // The range ends at uncategorized, so a kind declared after it would go unchecked. Comparing i
  // only with smaller j meets each pair once: 2 is compared with 0 and 1.
  for (int i = 0; i <= static_cast<int>(ErrorKind::uncategorized); ++i) {
    for (int j = 0; j < i; ++j) {
      const auto a = static_cast<ErrorKind>(i);
      const auto b = static_cast<ErrorKind>(j);
      EXPECT_NE(os::kind_name(a), os::kind_name(b)) << i << " " << j;
      EXPECT_NE(os::kind_text(a), os::kind_text(b)) << i << " " << j;
    }
  }
}

}  // namespace
