// The texts the suite adds for a hook's author: hints, the account of a run, the note and the
// warnings. The end-to-end tests (tests/e2e/hints_test.py) show them in whole reports; here the
// rules that a report alone cannot reach.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "contract/hints.hpp"
#include "contract/run_notice.hpp"

namespace harness::detail {
namespace {

// The limit counts bytes of the raw line, and the note about the cut comes on top of it, so a
// shown line can be longer than kQuotedLineLimit.
TEST(Hints, QuotedLinesShowControlCharactersAndAreCut) {
  // A carriage return at the end of a #! line would not be seen in a terminal; spelled as \r it
  // can be.
  EXPECT_EQ("#!/bin/sh\\r", visible_line("#!/bin/sh\r"));
  // Tab and carriage return have short escapes. Other control bytes become \x and two lower-case
  // hex digits, and 0x7f counts as one of them although it lies above the printable range.
  EXPECT_EQ("a\\tb\\x1b[0m\\x7f", visible_line("a\tb\x1b[0m\x7f"));
  const std::string long_line(kQuotedLineLimit + 5, 'x');
  // The number is what was left out, not the length of the line: limit + 5 bytes in, 5 reported.
  EXPECT_EQ(std::string(kQuotedLineLimit, 'x') + " [5 bytes not shown]", visible_line(long_line));
  // Never inside a UTF-8 sequence: the cut moves back to its start.
  const std::string accented = std::string(kQuotedLineLimit - 1, 'x') + "\xc3\xa9";
  // The text is limit + 1 bytes, and a plain cut at the limit would fall between \xc3 and \xa9.
  // Both bytes are dropped, so the count is 2 and not 1.
  EXPECT_EQ(std::string(kQuotedLineLimit - 1, 'x') + " [2 bytes not shown]",
            visible_line(accented));
}

// A stream without output gets no heading, so two empty streams give an empty text.
TEST(Hints, TheAccountShowsEachStreamUpToItsLimit) {
  EXPECT_EQ("", hook_streams_text("", ""));
  // An empty line in the middle is kept as a bare mark. The final line feed of "e\n" ends its line
  // and adds no empty one, while "two", which has none, still gets its line ended.
  EXPECT_EQ("hook: stdout:\nhook: | one\nhook: | \nhook: | two\nhook: stderr:\nhook: | e\n",
            hook_streams_text("one\n\ntwo", "e\n"));
  // The count of the bytes left out stands on a line of its own without the "| " mark, so it
  // cannot be taken for something the hook printed.
  const std::string flood(kAccountStreamLimit + 10, 'y');
  EXPECT_EQ("hook: stderr:\nhook: | " + std::string(kAccountStreamLimit, 'y') +
                "\nhook: [10 bytes not shown]\n",
            hook_streams_text("", flood));
}

// Sizes are worded by count: "1 byte in 1 line", "4 bytes in 2 lines", and "empty" for none. A
// last line without a line feed still counts as a line, as "x" shows.
TEST(Hints, TheSummaryNamesTheStatusTimeAndSizes) {
  HookTiming timing;
  timing.duration = std::chrono::milliseconds(1234);
  timing.output_grace = std::chrono::milliseconds(5000);
  EXPECT_EQ("hook: exited with status 3 after 1.234s; stdout: 1 byte in 1 line; stderr: empty\n",
            hook_summary_text(ExitStatus{3, std::nullopt}, timing, "x", ""));
  // Until here output_after_exit had its default, and the summary stood without a hint. 250 ms is
  // enough for the hint, although held_output_warning stays silent at 499 ms under the same grace.
  timing.output_after_exit = std::chrono::milliseconds(250);
  EXPECT_EQ(
      "hook: exited with status 0 after 1.234s; stdout: empty; stderr: 4 bytes in 2 lines\n"
      "hint: the hook exited, but something it started held its output open for 250 ms more; "
      "the suite waits for that at most AUTO_PICK_OUTPUT_GRACE_MS (5000 ms)\n",
      hook_summary_text(ExitStatus{}, timing, "", "a\nb\n"));
}

// The hint is given only if a line after the judged one holds all the required texts; the judged
// line is passed as a view into the whole output.
TEST(Hints, ALaterPassingLineIsNamed) {
  constexpr std::string_view kEvent = R"("hookEventName":"SessionStart")";
  const std::initializer_list<std::string_view> required = {harness::kHookOutputKey, kEvent,
                                                            harness::kAutoPickTag};
  // Has the key and the tag, which make it the judged line, but lacks the event, so it would not
  // pass.
  const std::string judged = "hookSpecificOutput <kve-live-auto-pick>";
  const std::string later =
      R"(hookSpecificOutput "hookEventName":"SessionStart" <kve-live-auto-pick>)";
  const std::string out = "x\n" + judged + "\nnoise\n" + later + "\n";
  const std::string_view line = std::string_view(out).substr(2, judged.size());
  EXPECT_EQ(
      "hint: line 4 of stdout would pass, but only line 2, the first with both "
      "hookSpecificOutput and kve-live-auto-pick, is judged\n",
      auto_pick_line_hints(out, line, kEvent, required));
  // The last line now has the event but neither the key nor the tag. One required text is not
  // enough to pass, so nothing is hinted.
  const std::string without_later =
      "x\n" + judged + "\nnoise\n" + R"("hookEventName":"SessionStart")";
  EXPECT_EQ("", auto_pick_line_hints(without_later,
                                     std::string_view(without_later).substr(2, judged.size()),
                                     kEvent, required));
}

TEST(Hints, BlanksAroundTheColonAreQuoted) {
  // A tab before the colon and two spaces after it: the hint spells the tab as \t and leaves the
  // spaces as they are. The output is a single line, so it also serves as the judged line; "none"
  // occurs nowhere in it, so no line can count as passing.
  const std::string out = "{\"hookEventName\"\t:  \"SessionStart\"}";
  EXPECT_EQ(
      "hint: line 1 of stdout has \"hookEventName\"\\t:  \"SessionStart\" where "
      "\"hookEventName\":\"SessionStart\" is wanted: no blanks are allowed there (Python's "
      "json.dumps writes them unless given separators=(\",\", \":\"))\n",
      auto_pick_line_hints(out, out, R"("hookEventName":"SessionStart")", {"none"}));
}

// cmd.exe's `set BUILT_EXE_quiln="C:\hooks\hook.bat"` keeps the quotes, and a `\??\` path is
// the system's internal form: each reads as a relative path, but is named for what it is.
TEST(Hints, AQuotedValueAndAnNtPathAreNamedForWhatTheyAre) {
  // Neither expected text mentions this folder: the form of the value explains the trouble, not
  // where it would lead from here.
  const std::filesystem::path working = "work";
  // The quotes in the hint are those of the value itself; no second pair is put around it. The
  // value below has none of its own and is shown in added ones.
  EXPECT_EQ(missing_quiln_hints("\"C:\\hooks\\hook.bat\"", "BUILT_EXE_quiln", working),
            "hint: the path \"C:\\hooks\\hook.bat\" begins or ends with a double quote, which is "
            "part of the value (cmd.exe's set NAME=\"...\" keeps the quotes): set it without "
            "them\nhint: the path came from BUILT_EXE_quiln\n");
  EXPECT_EQ(missing_quiln_hints("\\??\\C:\\hooks\\hook.exe", "BUILT_EXE_quiln", working),
            "hint: the path \"\\??\\C:\\hooks\\hook.exe\" is an NT path (\\??\\), a form the suite "
            "does not take: give it without the prefix, as a drive or UNC path\nhint: the path "
            "came from BUILT_EXE_quiln\n");
}

TEST(RunNotice, LookAlikeSettingsAreWarnedOfWhereCaseCounts) {
  // PATH has none of the prefixes and is passed over, and so is TARGET_LAUNCHER_C_D, a launcher
  // name in exact case for another target than the one asked about.
  const std::vector<std::string> names = {"PATH",
                                          "BUILT_EXE_quiln",
                                          "BUILT_EXE_QUILN",
                                          "built_exe_other",
                                          "AUTO_PICK_OUTPUT_GRACE_MS",
                                          "Auto_Pick_Output_Grace_Ms",
                                          "AUTO_PICK_X",
                                          "TARGET_LAUNCHER_A_B",
                                          "target_launcher_a_b",
                                          "TARGET_LAUNCHER_C_D"};
  // The warnings come in byte order of the names, not in the order given: AUTO_PICK_X precedes
  // Auto_Pick_Output_Grace_Ms because 'U' sorts before 'u'.
  EXPECT_EQ(
      "warning: AUTO_PICK_X is set but not read: the suite reads only AUTO_PICK_OUTPUT_GRACE_MS, "
      "AUTO_PICK_HOOK_TIMEOUT_MS and AUTO_PICK_REPEAT\n"
      "warning: Auto_Pick_Output_Grace_Ms is set but not read: the setting is "
      "AUTO_PICK_OUTPUT_GRACE_MS, and letter case counts\n"
      "warning: BUILT_EXE_QUILN is set but not read: the setting is BUILT_EXE_quiln, and letter "
      "case counts\n"
      "warning: built_exe_other is set but not read: the suite runs only quiln, from "
      "BUILT_EXE_quiln\n"
      "warning: target_launcher_a_b is set but not read: the setting is TARGET_LAUNCHER_A_B, and "
      "letter case counts\n",
      setting_warnings(names, "TARGET_LAUNCHER_A_B", false));
  // Where names ignore case (Windows), only the unknown ones are not read.
  EXPECT_EQ(
      "warning: AUTO_PICK_X is set but not read: the suite reads only AUTO_PICK_OUTPUT_GRACE_MS, "
      "AUTO_PICK_HOOK_TIMEOUT_MS and AUTO_PICK_REPEAT\n"
      "warning: built_exe_other is set but not read: the suite runs only quiln, from "
      "BUILT_EXE_quiln\n",
      setting_warnings(names, "TARGET_LAUNCHER_A_B", true));
}

TEST(Hints, WhatTheCaseSentIsShownWhole) {
  // A value without content stands for a removal. Set variables get a line each in the order
  // given; the removed ones are gathered in one last line, although here they stand between the
  // others.
  const std::vector<EnvSetting> env = {{"KVE_HOME", "/tmp/.tmpA"},
                                       {"QUILN_ECHO_COMMUNE", std::nullopt},
                                       {"QUILN_HANDOFF_CHILD", "1"},
                                       {"CLAUDE_CODE_TEAM_NAME", std::nullopt}};
  // Longer than kQuotedLineLimit, so a text cut as visible_line cuts would show up as a mismatch.
  const std::string envelope = R"({"source":"startup"})" + std::string(kQuotedLineLimit, 'x');
  EXPECT_EQ("hook: stdin, " + std::to_string(envelope.size()) +
                " bytes without a final line feed, then closed: " + envelope +
                "\nhook: env KVE_HOME=/tmp/.tmpA\nhook: env QUILN_HANDOFF_CHILD=1\n"
                "hook: env removed: QUILN_ECHO_COMMUNE CLAUDE_CODE_TEAM_NAME\n",
            hook_input_text(envelope, env));
  // Control characters are shown, never sent, also in a value.
  EXPECT_EQ("hook: stdin, 2 bytes, then closed: \\r\\n\nhook: env A=b\\x1bc\n",
            hook_input_text("\r\n", {{"A",
                                      "b\x1b"
                                      "c"}}));
}

TEST(Hints, UnderRepeatTheFailingRunIsNamed) {
  // The run number is printed as given, with nothing added, so a caller that counts from zero has
  // to add one first.
  EXPECT_EQ("hook: run 7 of 30\n", run_heading(7, 30));
  EXPECT_EQ("hint: failed in run 7 of 30 (AUTO_PICK_REPEAT); each run has a fresh home\n",
            failed_run_hint(7, 30));
}

TEST(Hints, HeldOutputOfAPassingCaseIsWarnedOf) {
  HookTiming timing;
  timing.output_grace = std::chrono::milliseconds(5000);
  // A slow system's own delay in closing pipes is no matter for a warning.
  timing.output_after_exit = std::chrono::milliseconds(499);
  // One millisecond below the threshold: 499 is silent, 500 warns.
  EXPECT_EQ("", held_output_warning("a_case", timing));
  timing.output_after_exit = std::chrono::milliseconds(500);
  EXPECT_EQ(
      "warning: a_case passed, but something its hook started held the hook's output open "
      "for 500 ms after the hook exited; the suite waits for that at most "
      "AUTO_PICK_OUTPUT_GRACE_MS (5000 ms)\n",
      held_output_warning("a_case", timing));
  // Beyond the grace the wording changes, because the suite stopped reading and later output is
  // lost, not merely late.
  timing.output_after_exit = std::chrono::milliseconds(5046);
  EXPECT_EQ(
      "warning: a_case passed, but something its hook started held the hook's output open "
      "for 5046 ms after the hook exited, past AUTO_PICK_OUTPUT_GRACE_MS (5000 ms); what "
      "it wrote later was not read\n",
      held_output_warning("a_case", timing));
  // Output the grace cut short is always told; with no grace, a run that held nothing is not.
  timing.output_grace = std::chrono::milliseconds(200);
  // Reaching the grace exactly counts as past it, and this warns although 200 ms is below the
  // threshold of 500.
  timing.output_after_exit = std::chrono::milliseconds(200);
  EXPECT_EQ(
      "warning: a_case passed, but something its hook started held the hook's output open "
      "for 200 ms after the hook exited, past AUTO_PICK_OUTPUT_GRACE_MS (200 ms); what it "
      "wrote later was not read\n",
      held_output_warning("a_case", timing));
  timing.output_grace = std::chrono::milliseconds(0);
  // Here too the two times are equal, but zero means that nothing was held, so equality alone must
  // not warn.
  timing.output_after_exit = std::chrono::milliseconds(0);
  EXPECT_EQ("", held_output_warning("a_case", timing));
}

TEST(RunNotice, TheNoteNamesTheProgramWhereItCameFromAndTheLauncher) {
  // An absolute folder of this system, whatever its spelling of one.
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  // Normalized as the note does it, since the temporary folder may be spelled with a trailing or
  // doubled separator.
  const std::string hooks_quiln = (folder / "hooks" / "quiln").lexically_normal().string();
  LocatedProgram located;
  // A relative setting is resolved against the folder passed in, and its original spelling is
  // quoted beside the result.
  located.quiln = "hooks/../hooks/quiln";
  located.from_setting = true;
  EXPECT_EQ("note: testing " + hooks_quiln +
                " (from BUILT_EXE_quiln, \"hooks/../hooks/quiln\" taken from the working folder)\n",
            program_note(located, "TARGET_LAUNCHER_A_B", folder));
  // Already absolute and not from a setting: the note quotes no original spelling and says that
  // the variable is not set.
  located.quiln = folder / "hooks" / "quiln";
  located.from_setting = false;
  located.launcher = "qemu-aarch64 -L /usr/aarch64";
  EXPECT_EQ("note: testing " + hooks_quiln +
                " (the quiln beside the suite; BUILT_EXE_quiln is not set) through the launcher "
                "\"qemu-aarch64 -L /usr/aarch64\" (from TARGET_LAUNCHER_A_B)\n",
            program_note(located, "TARGET_LAUNCHER_A_B", folder));
  located.launcher.reset();
  located.from_setting = true;
  // Wins over from_setting, which is true as well: the note names the configure-time value and not
  // BUILT_EXE_quiln.
  located.from_configure = true;
  EXPECT_EQ("note: testing " + hooks_quiln + " (from AUTO_PICK_QUILN, set at configure time)\n",
            program_note(located, "TARGET_LAUNCHER_A_B", folder));
}

TEST(RunNotice, AfterTheSummaryARunOfTheStandInSaysSo) {
  // The "." part must be gone from the note. The expected path is built by the same normalization,
  // so the test holds whichever separator the system prefers.
  const std::filesystem::path quiln = std::filesystem::path("/opt/s/./quiln");
  EXPECT_EQ("note: this run tested the stand-in quiln that comes with the suite (" +
                quiln.lexically_normal().string() +
                "), not a hook of your own; to test yours: export "
                "BUILT_EXE_quiln=/absolute/path/to/your/quiln\n",
            stand_in_note(quiln));
}

}  // namespace
}  // namespace harness::detail
