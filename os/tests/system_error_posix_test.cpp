/*
 * Checks on POSIX that errno values are taken directly as system codes, including EDQUOT, which
 * error_kind settles before it asks errno_kind.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "os/error_kind.hpp"
#include "os/system_message.hpp"

namespace {

using os::ErrorKind;

TEST(SystemError, ErrnoValuesAreTheSystemsCodes) {
  EXPECT_EQ(os::error_kind(ENOENT), ErrorKind::not_found);
  EXPECT_EQ(os::error_kind(EDQUOT), ErrorKind::quota_exceeded);
  EXPECT_EQ(os::error_kind(EDOM), ErrorKind::uncategorized);
  EXPECT_EQ(os::system_message(ENOENT), "No such file or directory");
}

}  // namespace
