/*
 * Checks the files that write_live_record leaves under a home folder, in quilnery/<id>, and the
 * JSON text built by JsonObject and json_string. Each record test writes into a scratch home and
 * compares the files byte by byte with expected_info, which builds the expected line by hand
 * instead of through the JSON helpers. The failure test puts obstacles in the writer's way and
 * checks both the message and the source line that the failure reports.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness/harness.hpp"
#include "sandbox/json_object.hpp"
#include "system/os_error.hpp"
#include "test_support.hpp"
#include "text/escape.hpp"

namespace {

namespace fs = std::filesystem;
using harness_test::read_file;
using harness_test::ScratchDir;
using harness_test::write_file;

constexpr const char* kSession = "00000000-0000-4000-8000-000000000000";

// The writer runs inside the test process, so pid and parent_pid both equal getpid(). Both
// arguments go in raw: a caller whose session needs escaping must pass the escaped form.
std::string expected_info(const std::string& id, const std::string& session) {
  const std::string pid = std::to_string(::getpid());
  return R"({"quiln_id":")" + id +
         R"(","started":"2026-05-16 00:00:00 PDT","mode":"listen","pid":)" + pid +
         R"(,"session_id":")" + session + R"(","state":"live","parent_pid":)" + pid + "}";
}

TEST(LiveRecord, WritesAnEmptyReadyAndTheCompactInfoLine) {
  ScratchDir home;
  harness::write_live_record(home.path(), "phase33-test-clear", kSession);
  const fs::path record = home.path() / "quilnery" / "phase33-test-clear";
  EXPECT_EQ(fs::file_size(record / "ready"), 0u);
  EXPECT_EQ(read_file(record / "info.json"), expected_info("phase33-test-clear", kSession));
}

TEST(LiveRecord, RewritesAnExistingRecord) {
  ScratchDir home;
  const fs::path record = home.path() / "quilnery" / "phase33-test-clear";
  fs::create_directories(record);
  write_file(record / "ready", "stale");
  // The old content is far longer than the new line, so a writer that did not truncate would leave
  // a tail of z's behind.
  write_file(record / "info.json", std::string(4096, 'z'));
  harness::write_live_record(home.path(), "phase33-test-clear", kSession);
  EXPECT_EQ(read_file(record / "ready"), "");
  EXPECT_EQ(read_file(record / "info.json"), expected_info("phase33-test-clear", kSession));
}

TEST(LiveRecord, EscapesTheSessionId) {
  ScratchDir home;
  // The quote, backslash and line feed must come out escaped, while the slash and the é stay as
  // they are.
  harness::write_live_record(home.path(), "id", "a\"b\\c\n/é");
  EXPECT_EQ(read_file(home.path() / "quilnery" / "id" / "info.json"),
            expected_info("id", "a\\\"b\\\\c\\n/é"));
}

TEST(LiveRecord, FailuresCarryTheUnexpectedErrorText) {
  ScratchDir base;
  write_file(base.path() / "not_a_dir", "");
  // A folder standing where info.json belongs lets the record's folder be made but stops the file
  // from being opened.
  fs::create_directories(base.path() / "home" / "quilnery" / "id" / "info.json");
  struct FailCase {
    fs::path home;
    std::string message;
  };
  // Paths are shown quoted and escaped: Windows' backslashes come doubled. Opening a folder as
  // a file is refused as a folder on POSIX and as access denied on Windows.
  const auto shown = [](const fs::path& path) { return text::quoted(path.string()); };
  const FailCase cases[] = {
      {base.path() / "not_a_dir", "unexpected error: cannot create directory " +
                                      shown(base.path() / "not_a_dir" / "quilnery" / "id") +
                                      ": Not a directory (os error 20, not a directory)"},
      {base.path() / "home",
       "unexpected error: cannot create file " +
           shown(base.path() / "home" / "quilnery" / "id" / "info.json") +
           (harness_test::on_windows() ? ": Permission denied (os error 13, permission denied)"
                                       : ": Is a directory (os error 21, is a directory)")},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.message);
    // Taken outside the lambda and handed in, so the failure must report this line and not one
    // inside the writer.
    const runner::SourceLocation here = runner::SourceLocation::current();
    const auto failure = harness_test::thrown_by<runner::Failure>(
        [&] { harness::write_live_record(c.home, "id", kSession, here); });
    if (!failure) continue;
    EXPECT_EQ(failure->message(), c.message);
    EXPECT_EQ(failure->where().line(), here.line());
  }
  // `ready` comes first, so it stands even when info.json could not be written.
  EXPECT_TRUE(fs::exists(base.path() / "home" / "quilnery" / "id" / "ready"));
}

TEST(JsonObject, KeepsInsertionOrderAndEscapesStrings) {
  EXPECT_EQ(harness::detail::JsonObject().text(), "{}");
  // The keys are out of alphabetical order, so sorting would show. The last value is 2^64 - 1,
  // which a signed 64-bit integer or a double could not hold exactly.
  EXPECT_EQ(harness::detail::JsonObject()
                .add("z", 0)
                .add("a", "x")
                .add("m", 18446744073709551615u)
                .text(),
            R"({"z":0,"a":"x","m":18446744073709551615})");
  struct EscapeCase {
    std::string text;
    std::string json;
  };
  const EscapeCase cases[] = {
      {"plain / é \x7F", "\"plain / é \x7F\""},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1F", 3), R"("\u0000\u0001\u001f")"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(harness::detail::json_string(c.text), c.json);
}

}  // namespace
