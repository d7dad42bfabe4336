// The extended-length form of Windows paths; pure text, so checked on every platform.

#include <gtest/gtest.h>

#include <string>

#include "windows_path.hpp"

namespace {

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
    EXPECT_EQ(harness::detail::extended_length_form(c.path), c.form)
        << std::string(c.path.begin(), c.path.end());
  }
}

}  // namespace
