#include <gtest/gtest.h>

#include <cerrno>

#include "os_error.hpp"

namespace {

using harness::detail::describe_os_error;
using harness::detail::OsError;
using harness::detail::debug_quoted;

TEST(OsError, DiagnosticFormShowsMessageNumberAndKind) {
  EXPECT_EQ(std::string(OsError::at_path("cannot create directory", "/tmp/.tmpAb3xY9", EACCES).what()),
            "cannot create directory \"/tmp/.tmpAb3xY9\": Permission denied (os error 13, permission denied)");
  EXPECT_EQ(describe_os_error(ENOENT), "No such file or directory (os error 2, not found)");
  EXPECT_EQ(describe_os_error(std::make_error_code(std::errc::file_exists)),
            "File exists (os error 17, already exists)");
  EXPECT_EQ(describe_os_error(EDOM), "Numerical argument out of domain (os error 33, uncategorized)");
}

TEST(Quoted, EscapesWhatWouldReadAmbiguously) {
  struct QuoteCase {
    std::string text;
    std::string shown;
  };
  const QuoteCase cases[] = {
      {"KVE_HOME", R"("KVE_HOME")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"/tmp/é✓", "\"/tmp/é✓\""},
      {"bad\xFF\xC3", R"("bad\xFF\xC3")"},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(debug_quoted(c.text), c.shown);
}

}  // namespace
