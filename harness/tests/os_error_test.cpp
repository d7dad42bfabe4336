/*
 * Checks how system error codes are turned into text: the message, then the number and a kind in
 * brackets. Plain integers are read as the system's own codes, so their tests are split by
 * platform, while errno values from the standard library must read the same on both.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "system/os_error.hpp"
#include "test_support.hpp"

namespace {

using harness::detail::describe_os_error;
using harness::detail::OsError;

TEST(OsError, DiagnosticFormShowsMessageNumberAndKind) {
  if (harness_test::on_windows())
    GTEST_SKIP() << "the system's codes are not errno values on Windows";
  // The path is shown in quotes between the action and the description.
  EXPECT_EQ(
      std::string(OsError::at_path("cannot create directory", "/tmp/.tmpAb3xY9", EACCES).what()),
      "cannot create directory \"/tmp/.tmpAb3xY9\": Permission denied (os error 13, permission "
      "denied)");
  EXPECT_EQ(describe_os_error(ENOENT), "No such file or directory (os error 2, not found)");
  EXPECT_EQ(describe_os_error(std::make_error_code(std::errc::file_exists)),
            "File exists (os error 17, already exists)");
  // EDOM stands for the codes that have no kind of their own.
  EXPECT_EQ(describe_os_error(EDOM),
            "Numerical argument out of domain (os error 33, uncategorized)");
}

TEST(OsError, ErrnoFromTheStandardLibraryReadsAlikeEverywhere) {
  // make_error_code gives an errc the generic category, whose values are errno numbers on Windows
  // too, so this test needs no skip.
  EXPECT_EQ(describe_os_error(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13, permission denied)");
  EXPECT_EQ(harness::detail::describe_errno(ENOENT),
            "No such file or directory (os error 2, not found)");
}

TEST(OsError, WindowsCodesShowTheirNumberAndKind) {
  if (!harness_test::on_windows()) GTEST_SKIP() << "Windows error codes";
  struct CodeCase {
    int code;
    std::string end;
  };
  // Different codes may share a kind: 2 and 3 both end in "not found", and only the number tells
  // them apart.
  const CodeCase cases[] = {
      {2, " (os error 2, not found)"},
      {3, " (os error 3, not found)"},
      {5, " (os error 5, permission denied)"},
      {183, " (os error 183, already exists)"},
      {87, " (os error 87, invalid input)"},
      {193, " (os error 193, executable file format error)"},
      {232, " (os error 232, broken pipe)"},
  };
  for (const CodeCase& c : cases) {
    const std::string text = describe_os_error(c.code);
    EXPECT_TRUE(text.ends_with(c.end)) << text;
    // The system's message stands first, without the line end the system gives it.
    EXPECT_GT(text.size(), c.end.size()) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

}  // namespace
