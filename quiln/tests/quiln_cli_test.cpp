/*
 * Drives run_cli in-process, with the arguments, a callable that supplies standard input and a
 * hook environment all passed in. The outcome carries the exit status and the texts for both
 * output streams, so each test compares all three. One table covers the refusals and a last test
 * covers a successful answer.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quiln {
namespace {

// The line feed is a separate literal because a raw string would keep \n as two characters.
const std::string kAutoPickLine =
    R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<kve-live-auto-pick>Live auto-pick is on for this session: take the next ready task from the queue and start on it.</kve-live-auto-pick>"}})"
    "\n";

TEST(Cli, RefusesBadCommandLinesAndInputOnOneStderrLine) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    // An empty optional stands for a failed read, while an empty string is a read that succeeded
    // and found nothing; the two give different messages.
    std::optional<std::string> input;
    std::string err;
  };
  // Control bytes and backslashes in a subcommand come back as hex escapes, which keeps the
  // message on one line and unambiguous. The offsets are those of the parser: the valid envelope
  // before the stray x is 37 bytes long, so x is byte 37. An agent_type of null is refused as not
  // a string, although leaving the member out is allowed.
  const Case cases[] = {
      {"no subcommand", {}, "", "quiln: missing subcommand; usage: quiln plugin-session-start\n"},
      {"unknown subcommand",
       {"plugin-session-end"},
       "",
       "quiln: unknown subcommand 'plugin-session-end'; usage: quiln plugin-session-start\n"},
      {"control bytes in the subcommand",
       {"a\nb\\"},
       "",
       "quiln: unknown subcommand 'a\\x0ab\\x5c'; usage: quiln plugin-session-start\n"},
      {"extra argument",
       {"plugin-session-start", "x"},
       "",
       "quiln: plugin-session-start takes no arguments\n"},
      {"unreadable input",
       {"plugin-session-start"},
       std::nullopt,
       "quiln: cannot read standard input\n"},
      {"empty input",
       {"plugin-session-start"},
       "",
       "quiln: invalid session envelope: unexpected end of input at byte 0\n"},
      {"trailing garbage",
       {"plugin-session-start"},
       R"({"source":"startup","session_id":"s"}x)",
       "quiln: invalid session envelope: unexpected data after the document at byte 37\n"},
      {"not an object",
       {"plugin-session-start"},
       R"(["startup"])",
       "quiln: invalid session envelope: expected a JSON object\n"},
      {"no source",
       {"plugin-session-start"},
       R"({"session_id":"s"})",
       "quiln: invalid session envelope: member \"source\" must be a string\n"},
      {"source not a string",
       {"plugin-session-start"},
       R"({"source":1,"session_id":"s"})",
       "quiln: invalid session envelope: member \"source\" must be a string\n"},
      {"no session id",
       {"plugin-session-start"},
       R"({"source":"startup"})",
       "quiln: invalid session envelope: member \"session_id\" must be a string\n"},
      {"agent type not a string",
       {"plugin-session-start"},
       R"({"source":"startup","agent_type":null,"session_id":"s"})",
       "quiln: invalid session envelope: member \"agent_type\" must be a string\n"},
      {"invalid UTF-8",
       {"plugin-session-start"},
       "{\"source\":\"startup\",\"session_id\":\"\xff\"}",
       "quiln: invalid session envelope: invalid UTF-8 at byte 34\n"},
  };
  for (const Case& c : cases) {
    bool read = false;
    const CliOutcome outcome = run_cli(
        c.args,
        [&] {
          read = true;
          return c.input;
        },
        HookEnvironment{});
    EXPECT_EQ(outcome.status, kUsageError) << c.label;
    EXPECT_EQ(outcome.out, "") << c.label;
    EXPECT_EQ(outcome.err, c.err) << c.label;
    // Input may be consumed only once the command line is known to be good: for a missing or
    // unknown subcommand or an extra argument, the callable must not have run.
    EXPECT_EQ(read, !c.args.empty() && c.args[0] == "plugin-session-start" && c.args.size() == 1)
        << c.label;
  }
}

// White space around tokens, a final line feed and an unknown member must not disturb the answer.
// The default environment has no data home, which a startup does not need.
TEST(Cli, AnswersAnEnvelope) {
  const std::vector<std::string> args{"plugin-session-start"};
  const auto input = [] {
    return std::optional<std::string>(
        " {\"source\" : "
        "\"startup\",\n\"session_id\":\"00000000-0000-4000-8000-000000000000\",\"extra\":{}}\n");
  };
  const CliOutcome outcome = run_cli(args, input, HookEnvironment{});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, kAutoPickLine);
  EXPECT_EQ(outcome.err, "");
}

}  // namespace
}  // namespace quiln
