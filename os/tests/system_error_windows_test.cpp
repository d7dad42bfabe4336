/*
 * Checks the Windows error mapping and message text together: each code in a table must give its
 * kind and a trimmed message, and a code without a system text must fall back to its number.
 */
#include <gtest/gtest.h>

#include <string>

#include "os/error_kind.hpp"
#include "os/system_message.hpp"

namespace {

using os::ErrorKind;

TEST(SystemError, WindowsCodesHaveTheirKindAndAOneLineMessage) {
  struct Row {
    int code;
    ErrorKind kind;
  };
  // These codes are all settled by the switch in error_kind, before the library's mapping is
  // asked. Written as numbers, they need no windows.h here.
  const Row rows[] = {
      {2, ErrorKind::not_found},         {3, ErrorKind::not_found},
      {5, ErrorKind::permission_denied}, {183, ErrorKind::already_exists},
      {87, ErrorKind::invalid_input},    {193, ErrorKind::executable_file_format_error},
      {232, ErrorKind::broken_pipe},     {995, ErrorKind::interrupted},
      {112, ErrorKind::storage_full},    {145, ErrorKind::directory_not_empty},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(os::error_kind(row.code), row.kind) << row.code;
    const std::string message = os::system_message(row.code);
    EXPECT_FALSE(message.empty()) << row.code;
    // One line, without the line end or blank FormatMessage ends it with.
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
    EXPECT_NE(message.back(), ' ') << message;
  }
}

TEST(SystemError, ACodeWithoutAMessageIsNamedByItsNumber) {
  // 0x7FFF0123 is 2147418403 and still fits a signed int, so the number is printed without a minus
  // sign.
  EXPECT_EQ(os::system_message(0x7FFF0123), "Unknown error 2147418403");
}

}  // namespace
