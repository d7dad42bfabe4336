/*
 * Tests the hook's decision, the search for a live instance and the escaping of the printed line
 * against real files. TempHome builds a throwaway data home, and its write_record lays down the
 * two files that make a record. The tests then call session_start_output or find_live_instance on
 * that home and compare whole results, so a change of wording or escaping shows up here too.
 */
#include "session_start.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "hook_output.hpp"
#include "live_record.hpp"

namespace quiln {
namespace {

// Shared by the envelopes and the seeded records, so that a record matches unless a row
// deliberately names another session.
constexpr const char* kSession = "00000000-0000-4000-8000-000000000000";

const std::string kAutoPickLine =
    R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<kve-live-auto-pick>Live auto-pick is on for this session: take the next ready task from the queue and start on it.</kve-live-auto-pick>"}})"
    "\n";

// The id goes in as given, so the caller passes it already escaped for markup: kve&amp;live for an
// instance named kve&live.
std::string reorientation_line(const std::string& escaped_id) {
  return R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<kve-reorientation>This session was cleared while quiln instance )" +
         escaped_id +
         R"( is live for it: carry on with that instance's work.</kve-reorientation>"}})"
         "\n";
}

// A data home of the test's own, removed with everything in it.
class TempHome {
 public:
  TempHome() {
    static std::atomic<int> counter{0};
    // The counter separates homes made within one process, and the random number separates test
    // processes running at the same time.
    path_ =
        std::filesystem::temp_directory_path() /
        ("quiln_test_" + std::to_string(std::random_device{}()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  // A copy would name the same folder, and whichever object died first would delete it under the
  // other.
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    // The overload taking an error code reports a failed removal there instead of throwing, which
    // from a destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

  void write(const std::filesystem::path& relative, const std::string& bytes) const {
    std::filesystem::create_directories((path_ / relative).parent_path());
    // Binary mode keeps Windows from rewriting line feeds. The temporary stream closes at the end
    // of this statement, so the bytes are in the file before a test reads it.
    std::ofstream(path_ / relative, std::ios::binary) << bytes;
  }

  // A record as the suite writes it.
  void write_record(const std::string& id, const std::string& session,
                    const std::string& state) const {
    // A record is a folder with an empty ready file beside info.json. The id and the other
    // arguments are pasted into the JSON unescaped, so they must not contain quotes or
    // backslashes.
    write("quilnery/" + id + "/ready", "");
    write("quilnery/" + id + "/info.json",
          R"({"quiln_id":")" + id +
              R"(","started":"2026-05-16 00:00:00 PDT","mode":"listen","pid":42,"session_id":")" +
              session + R"(","state":")" + state + R"(","parent_pid":42})");
  }

 private:
  std::filesystem::path path_;
};

TEST(SessionStart, ChoosesThePathByEnvelopeAndEnvironment) {
  struct Case {
    const char* label;
    Envelope envelope;
    bool handoff_child;
    std::string expected;
  };
  // Both the agent type and the source are compared exactly: "Thessic" is an ordinary agent and
  // still gets the auto-pick line, while "Startup" is an unknown source and gets nothing.
  const Case cases[] = {
      {"clean startup", {"startup", std::nullopt, kSession}, false, kAutoPickLine},
      {"other agent type", {"startup", "reviewer", kSession}, false, kAutoPickLine},
      {"thessic wrapper", {"startup", "thessic", kSession}, false, ""},
      {"agent type letter case counts", {"startup", "Thessic", kSession}, false, kAutoPickLine},
      {"hand-off child", {"startup", std::nullopt, kSession}, true, ""},
      {"hand-off child on clear", {"clear", std::nullopt, kSession}, true, ""},
      {"clear without record", {"clear", std::nullopt, kSession}, false, ""},
      {"resume", {"resume", std::nullopt, kSession}, false, ""},
      {"compact", {"compact", std::nullopt, kSession}, false, ""},
      {"source letter case counts", {"Startup", std::nullopt, kSession}, false, ""},
  };
  // One home can serve all rows because none writes to it; being empty, it gives the plain clear
  // row no record to find.
  const TempHome home;
  for (const Case& c : cases) {
    EXPECT_EQ(session_start_output(c.envelope, {c.handoff_child, home.path()}), c.expected)
        << c.label;
  }
}

TEST(SessionStart, ClearReorientsTowardsTheLiveInstanceOfTheSession) {
  const TempHome home;
  home.write_record("phase33-test-clear", kSession, "live");
  const std::string output =
      session_start_output({"clear", std::nullopt, kSession}, {false, home.path()});
  EXPECT_EQ(output, reorientation_line("phase33-test-clear"));
  // States separately that a clear does not auto-pick, so this still holds if the expected line is
  // reworded.
  EXPECT_EQ(output.find("auto-pick"), std::string::npos);
}

// Without a data home there is nowhere to look for records, and the result is silence rather than
// an error.
TEST(SessionStart, ClearWithoutDataHomeSaysNothing) {
  EXPECT_EQ(session_start_output({"clear", std::nullopt, kSession}, {false, std::nullopt}), "");
}

TEST(LiveRecord, OnlyAReadyLiveRecordOfTheSameSessionCounts) {
  struct Case {
    const char* label;
    // A plain function pointer, so the seeding lambdas cannot capture and must reach the home
    // through their parameter.
    void (*seed)(const TempHome&);
    std::optional<std::string> expected;
  };
  // Apart from the rows that find an instance, each breaks one condition. The row that is not JSON
  // holds the right session and state but lacks the closing brace, so matching on text alone would
  // wrongly accept it. In the row on ordering, c is written before b, and a comes first by name
  // but is stopped, so the answer is b.
  const Case cases[] = {
      {"no quilnery", [](const TempHome&) {}, std::nullopt},
      {"live record", [](const TempHome& h) { h.write_record("a", kSession, "live"); }, "a"},
      {"other session", [](const TempHome& h) { h.write_record("a", "other", "live"); },
       std::nullopt},
      {"not live", [](const TempHome& h) { h.write_record("a", kSession, "stopped"); },
       std::nullopt},
      {"no ready",
       [](const TempHome& h) {
         // Starting from a complete record and taking one file away leaves the missing ready file
         // as the only reason for refusal.
         h.write_record("a", kSession, "live");
         std::filesystem::remove(h.path() / "quilnery/a/ready");
       },
       std::nullopt},
      {"ready is a directory",
       [](const TempHome& h) {
         h.write_record("a", kSession, "live");
         std::filesystem::remove(h.path() / "quilnery/a/ready");
         // The name exists again but as a folder, so a mere existence check would not be enough.
         std::filesystem::create_directory(h.path() / "quilnery/a/ready");
       },
       std::nullopt},
      {"no info", [](const TempHome& h) { h.write("quilnery/a/ready", ""); }, std::nullopt},
      {"info not json",
       [](const TempHome& h) {
         h.write("quilnery/a/ready", "");
         h.write("quilnery/a/info.json",
                 R"({"session_id":")" + std::string(kSession) + R"(","state":"live")");
       },
       std::nullopt},
      {"info not an object",
       [](const TempHome& h) {
         h.write("quilnery/a/ready", "");
         h.write("quilnery/a/info.json", R"(["live"])");
       },
       std::nullopt},
      {"session id not a string",
       [](const TempHome& h) {
         h.write("quilnery/a/ready", "");
         h.write("quilnery/a/info.json", R"({"session_id":0,"state":"live"})");
       },
       std::nullopt},
      {"a file where a record would be", [](const TempHome& h) { h.write("quilnery/a", ""); },
       std::nullopt},
      {"first live one by name",
       [](const TempHome& h) {
         h.write_record("c", kSession, "live");
         h.write_record("b", kSession, "live");
         h.write_record("a", kSession, "stopped");
       },
       "b"},
      {"name that is not UTF-8",
       [](const TempHome& h) { h.write_record("\xff", kSession, "live"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh home for each row, since most rows use the same folder name and leftovers would
    // change the next result.
    const TempHome home;
    c.seed(home);
    EXPECT_EQ(find_live_instance(home.path(), kSession), c.expected) << c.label;
  }
}

TEST(HookOutput, NamesAreEscapedAsMarkupAndJson) {
  // The ampersands that the escapes for < and > bring in are not escaped a second time.
  EXPECT_EQ(markup_escaped("a<b>&c"), "a&lt;b&gt;&amp;c");
  // '<' and '>' cannot stand in a Windows folder name; '&' can, and takes the same path.
  const TempHome home;
  home.write_record("kve&live", kSession, "live");
  const std::string output =
      session_start_output({"clear", std::nullopt, kSession}, {false, home.path()});
  // The folder is named with a bare ampersand, and the escaped form appears only in the printed
  // line.
  EXPECT_EQ(output, reorientation_line("kve&amp;live"));
  EXPECT_EQ(
      session_start_line("\"\\\n\x01"),
      R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"\"\\\n\u0001"}})"
      "\n");
}

}  // namespace
}  // namespace quiln
