// The extended-length form of Windows paths; pure text, so checked on every platform.

#include <gtest/gtest.h>

#include <string>

#include "system/windows_path.hpp"

namespace {

// The prefix makes Windows take a path literally, without resolving it against a current folder,
// so only a full path may get it. For a share, `\\?\UNC\` replaces the two leading backslashes.
// Paths that already start with `\\?\` or `\\.\` come back unchanged, so applying the form twice
// does no harm.
TEST(WindowsPath, FullPathsTakeTheExtendedLengthForm) {
  struct Case {
    std::wstring path;
    std::wstring form;
  };
  const Case cases[] = {
      {L"C:\\Users\\me\\Temp\\.tmpAb3xY9", L"\\\\?\\C:\\Users\\me\\Temp\\.tmpAb3xY9"},
      {L"z:\\", L"\\\\?\\z:\\"},
      {L"\\\\server\\share\\tmp\\.tmpAb3xY9", L"\\\\?\\UNC\\server\\share\\tmp\\.tmpAb3xY9"},
      {L"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
      // Not full: left as it is rather than made literal.
      {L"relative\\dir", L"relative\\dir"},
      {L"C:relative", L"C:relative"},
      {L"\\rooted", L"\\rooted"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    // Narrowing unit by unit is enough for the failure text, since the paths in these tables are
    // ASCII.
    EXPECT_EQ(harness::detail::extended_length_form(c.path), c.form)
        << std::string(c.path.begin(), c.path.end());
  }
}

// Both prefixes are dropped, and `UNC` is matched in either case.
TEST(WindowsPath, PrefixesAreDroppedWhereAPlainFormExists) {
  struct Case {
    std::wstring path;
    std::wstring plain;
  };
  const Case cases[] = {
      {L"\\\\?\\C:\\dir\\hook.bat", L"C:\\dir\\hook.bat"},
      {L"\\\\.\\z:\\hook.cmd", L"z:\\hook.cmd"},
      {L"\\\\?\\UNC\\server\\share\\hook.bat", L"\\\\server\\share\\hook.bat"},
      {L"\\\\?\\unc\\server\\share", L"\\\\server\\share"},
      {L"\\\\.\\UNC\\server\\share", L"\\\\server\\share"},
      {L"C:\\plain", L"C:\\plain"},
      {L"\\\\server\\share", L"\\\\server\\share"},
      // No drive or share to fall back on: unchanged, for the caller to refuse.
      {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\x.bat",
       L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\x.bat"},
      {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
      {L"\\\\?\\UNC\\", L"\\\\?\\UNC\\"},
      {L"\\\\?\\C:", L"\\\\?\\C:"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(harness::detail::without_extended_length_prefix(c.path), c.plain)
        << std::string(c.path.begin(), c.path.end());
  }
}

// The forms TMP and TEMP may take: each names one place, whatever the current drive.
TEST(WindowsPath, AbsoluteFormsIncludeThePrefixedOnes) {
  struct Case {
    std::wstring path;
    bool absolute;
  };
  // Either slash will do. `C:relative` depends on the drive's current folder and `\rooted` on the
  // current drive, so neither is absolute. Two backslashes alone name no server, and a third one
  // leaves the server name empty.
  const Case cases[] = {
      {L"C:\\Users\\me\\Temp", true},
      {L"c:/tmp", true},
      {L"\\\\server\\share\\tmp", true},
      {L"\\\\?\\Z:\\tmp", true},
      {L"\\\\.\\Z:\\tmp", true},
      {L"\\\\?\\UNC\\server\\share\\tmp", true},
      {L"//server/share", true},
      {L"C:relative", false},
      {L"\\rooted", false},
      {L"/rooted", false},
      {L"relative\\dir", false},
      {L"\\\\", false},
      {L"\\\\\\x", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(harness::detail::is_absolute_windows_path(c.path), c.absolute)
        << std::string(c.path.begin(), c.path.end());
  }
}

TEST(WindowsPath, AnUnpairedSurrogateIsNamedWithItsUnitAndTheSetting) {
  using harness::detail::unpaired_surrogate_problem;
  // ED A0 80 carries the bits D, 20 and 00 (hex): D000 + 20 * 40 + 0 = D800, the first surrogate.
  // The message shows the path escaped, so it stays readable although its bytes are not valid
  // UTF-8, and it names the setting twice.
  EXPECT_EQ(unpaired_surrogate_problem("the program", "BUILT_EXE_quiln", "C:\\h\xED\xA0\x80.exe"),
            "the program \"C:\\\\h\\xED\\xA0\\x80.exe\" from BUILT_EXE_quiln holds an unpaired "
            "surrogate (U+D800), which the suite cannot pass on: it hands paths to the hook and "
            "writes them in messages as UTF-8 text; give BUILT_EXE_quiln a path that is valid "
            "Unicode");
  // The other end of the range: D000 + 3F * 40 + 3F = DFFF. The `z` after it is no hex digit, so
  // it ends the escape and shows that text may follow the surrogate.
  EXPECT_NE(unpaired_surrogate_problem("x", "TMP", "\xED\xBF\xBFz").find("(U+DFFF)"),
            std::string::npos);
  // Well-formed text, U+D7FF (ED 9F BF) and a pair written as one character, holds none.
  for (const char* fine : {"C:\\tmp", "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "", "\xED\xA0"}) {
    // An empty result means no problem was found. The last case breaks off after two of the three
    // bytes, so it is not reported as a surrogate.
    EXPECT_EQ(unpaired_surrogate_problem("x", "TMP", fine), "") << fine;
  }
}

}  // namespace
