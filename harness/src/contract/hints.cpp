/*
 * Turns the outcome of a hook run (its exit status, timing, output bytes, or the error that kept
 * it from starting) into the account and hint lines a failing case shows. Small helpers find,
 * count, cut and escape pieces of the output; the functions built on them return finished text,
 * empty where a check finds nothing to tell. HookCommand::run() and repeat_runs() pass such text
 * to write_hints(), as do the public writers at the end, except the held-output warning, which
 * goes to the runner. No state is kept between calls, and several functions take views that must
 * point into the very output they are given.
 */
#include "contract/hints.hpp"

#include <charconv>
#include <fstream>
#include <iostream>
#include <system_error>

#include "contract/settings.hpp"
#include "system/os_error.hpp"

namespace harness::detail {
namespace {

// `text` is a view into the string that was searched, so it must not outlive that string;
// auto_pick_line_hints() also relies on this to turn it back into an offset.
struct Line {
  std::size_t number = 0;  // from 1
  std::string_view text;   // without its line feed
};

// The line of `text` that holds the byte at `at`.
Line line_at(std::string_view text, std::size_t at) {
  const std::size_t feed_before = text.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t begin = at == 0 || feed_before == std::string_view::npos ? 0 : feed_before + 1;
  std::size_t number = 1;
  for (std::size_t i = 0; i < begin; ++i) number += text[i] == '\n' ? 1u : 0u;
  // The last line may have no line feed; it then runs to the end of the text.
  const std::size_t feed = text.find('\n', begin);
  return {number, text.substr(begin, feed == std::string_view::npos ? std::string_view::npos
                                                                    : feed - begin)};
}

std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  // A last line without a line feed counts too: "a\n" is 1 line, "a\nb" is 2.
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

// Forms the plural by adding an s, so it suits regular nouns only; 0 takes the plural as well.
std::string plural(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// "130 bytes in 1 line", or "empty".
std::string size_text(std::string_view text) {
  if (text.empty()) return "empty";
  return plural(text.size(), "byte") + " in " + plural(line_count(text), "line");
}

// Three decimals whatever the locale: 5001200000 ns gives "5.001s". Any count of nanoseconds in 64
// bits stays below 11 digits of seconds, so 32 characters hold the sign, the point and the
// decimals too.
std::string seconds_text(std::chrono::nanoseconds duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  char buffer[32];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
  return std::string(buffer, written.ptr) + "s";
}

// A signal takes precedence: `code` is read only when no signal is set. The phrase has no subject,
// so that callers can put "hook: " or "the hook " before it.
std::string status_text(const ExitStatus& status) {
  if (!status.signal) {
    std::string text = "exited with status " + std::to_string(status.code);
    const std::string exception = exception_description(status.code);
    if (!exception.empty()) text += " = " + exception;
    return text;
  }
  std::string text = "was killed by signal " + std::to_string(*status.signal);
  const std::string description = signal_description(*status.signal);
  if (!description.empty()) text += " (" + description + ")";
  return text;
}

// The end of the first `limit` bytes, moved back to the start of a UTF-8 sequence.
std::size_t cut_at(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx), the cut
  // would split a character, so it moves back: with a limit of 200 and a two-byte character at 199
  // and 200, the cut is 199. The size check above keeps the index in range.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
  return cut;
}

std::string not_shown(std::size_t bytes) {
  return "[" + std::to_string(bytes) + " bytes not shown]";
}

// Appends `text` with control characters written visibly (\r, \t, \n, \xHH).
void append_visible(std::string& shown, std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 on are negative and would pass the test for control
    // characters below. As unsigned they fall through to the last branch, which keeps UTF-8 text
    // readable.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      // High half first: byte 0x1B gives 1 and then b, written \x1b.
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xFu];
    } else {
      shown += c;
    }
  }
}

// `text` with control characters written visibly, whole.
std::string visible_whole(std::string_view text) {
  std::string shown;
  shown.reserve(text.size() + 2);
  append_visible(shown, text);
  return shown;
}

// The first line of a file, at most 256 bytes; empty when it cannot be read.
std::string first_line_of(const std::filesystem::path& path) {
  // Binary mode keeps a \r before the line feed, which interpreter_exit_hint() looks for.
  std::ifstream file(path, std::ios::binary);
  std::string first(256, '\0');
  file.read(first.data(), static_cast<std::streamsize>(first.size()));
  // When the file cannot be opened or is empty, gcount() is 0 and the result is an empty string. A
  // line longer than 256 bytes comes back without its end, so without any \r there.
  first.resize(static_cast<std::size_t>(file.gcount()));
  return first.substr(0, first.find('\n'));
}

// Begins with a blank because it is appended straight to a sentence.
constexpr std::string_view kWindowsLineEnds =
    " (\\r ends each line of a file saved with Windows line ends: save it with LF ends)";

// Looks in `line` for the key and string value of `wanted` with any blanks around the colon, and
// on success points `found` into `line` at the whole match; otherwise `found` is left alone. No
// blanks at all match too, so the answer tells something only when `line` lacks `wanted` itself.
bool has_blank_around_colon(std::string_view line, std::string_view wanted,
                            std::string_view& found) {
  // The split falls between the key's closing quote and the value's opening one: "a":"b" has its
  // match at 2, so the key is "a" and the value "b", each with its quotes. A `wanted` of another
  // shape has no such place and is never found.
  const std::size_t colon = wanted.find("\":\"");
  if (colon == std::string_view::npos) return false;
  const std::string_view key = wanted.substr(0, colon + 1);
  const std::string_view value = wanted.substr(colon + 2);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // A key may occur several times, with another value or as plain text, so a mismatch goes on to
  // the next occurrence rather than ending the search.
  for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
    std::size_t i = at + key.size();
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size() || line[i] != ':') continue;
    ++i;
    while (i < line.size() && blank(line[i])) ++i;
    if (line.substr(i).starts_with(value)) {
      // For {"a" : "b"} the key is at 1 and the value at 7, so 9 bytes are taken: "a" : "b".
      found = line.substr(at, i + value.size() - at);
      return true;
    }
  }
  return false;
}

bool regular_file_at(const std::filesystem::path& path) {
  // With an error code the query does not throw; a path that is missing or cannot be examined
  // counts as no regular file.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::string relative_path_hint(const std::filesystem::path& path, std::string_view what,
                               const std::filesystem::path& working_folder) {
  if (!path.is_relative()) return {};
  // Two forms that read as relative paths but are meant as something else.
  const std::string text = path.string();
  // A quote before the drive letter or root makes an absolute path read as relative, so advice
  // about the working folder would mislead.
  if (text.size() >= 2 && (text.front() == '"' || text.back() == '"')) {
    return "hint: " + std::string(what) + " " + text +
           " begins or ends with a double quote, which is part of the value (cmd.exe's "
           "set NAME=\"...\" keeps the quotes): set it without them\n";
  }
  if (text.starts_with("\\??\\")) {
    return "hint: " + std::string(what) + " \"" + text +
           "\" is an NT path (\\??\\), a form the suite does not take: give it without the "
           "prefix, as a drive or UNC path\n";
  }
  return "hint: " + std::string(what) + " \"" + path.string() +
         "\" is a relative path, taken from the suite's working folder " + working_folder.string() +
         "; an absolute path does not depend on where the suite runs\n";
}

std::string origin_hint(std::string_view origin) {
  return "hint: the path came from " + std::string(origin) + "\n";
}

// The "#!" line of a script that the system reports as not found, and whether its interpreter
// is there: a script saved with Windows line ends asks for "/bin/sh\r".
std::string script_hint(const std::string& program) {
  std::ifstream file(std::filesystem::path(program), std::ios::binary);
  std::string first(256, '\0');
  file.read(first.data(), static_cast<std::streamsize>(first.size()));
  first.resize(static_cast<std::size_t>(file.gcount()));
  if (!first.starts_with("#!")) {
    return "hint: " + program +
           " exists, but the system reports it as not found; it does not start with #!, so a "
           "program loader it needs may be missing\n";
  }
  // If no line feed came within the bytes read, find() gives npos and the line is all of them.
  const std::string_view line = std::string_view(first).substr(0, first.find('\n'));
  // Skips the "#!" and the blanks that may follow it. The interpreter then ends at the next blank;
  // \r is not taken for one, so "#!/bin/sh\r" yields "/bin/sh\r", the name the system looked for.
  std::size_t begin = 2;
  while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
  std::size_t end = begin;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  const std::string interpreter(line.substr(begin, end - begin));
  std::error_code error;
  const bool there = std::filesystem::exists(std::filesystem::path(interpreter), error);
  std::string hint = "hint: " + program +
                     " exists, but the system reports it as not found: its first line is " +
                     visible_line(line) + ", and the interpreter " + visible_line(interpreter) +
                     (there ? " exists" : " does not exist");
  // Tests the interpreter, not the line: in "#!/usr/bin/env bash\r" the \r belongs to the argument
  // and does not explain a missing interpreter. interpreter_exit_hint() covers that script once
  // env has run and failed.
  if (interpreter.ends_with('\r')) hint += kWindowsLineEnds;
  return hint + "\n";
}

}  // namespace

std::string visible_line(std::string_view line) {
  // The limit and the number of bytes not shown count the line's own bytes, before escaping: a
  // line of 250 plain bytes shows 200 and "[50 bytes not shown]", while one full of control
  // characters comes out longer than the limit.
  const std::size_t shown = cut_at(line, kQuotedLineLimit);
  std::string text;
  text.reserve(shown + 2);
  append_visible(text, line.substr(0, shown));
  if (shown < line.size()) text += " " + not_shown(line.size() - shown);
  return text;
}

std::string hook_summary_text(const ExitStatus& status, const HookTiming& timing,
                              std::string_view out, std::string_view err) {
  std::string text = "hook: " + status_text(status) + " after " + seconds_text(timing.duration) +
                     "; stdout: " + size_text(out) + "; stderr: " + size_text(err) + "\n";
  // The notice threshold comes first, so a short delay goes untold even when the output grace is
  // set to 0.
  if (timing.output_after_exit >= kHeldOutputNotice) {
    const std::string held = std::to_string(timing.output_after_exit.count());
    const std::string grace = std::to_string(timing.output_grace.count());
    // Reaching the grace exactly counts as past it, here and in held_output_warning(), which must
    // agree on which of the two endings is told.
    if (timing.output_after_exit >= timing.output_grace) {
      text += "hint: the hook exited, but something it started held its output open for " + held +
              " ms more, past " + std::string(kOutputGraceSetting) + " (" + grace +
              " ms); what it wrote later was not read\n";
    } else {
      text += "hint: the hook exited, but something it started held its output open for " + held +
              " ms more; the suite waits for that at most " + std::string(kOutputGraceSetting) +
              " (" + grace + " ms)\n";
    }
  }
  return text;
}

std::string timed_out_summary_text(std::chrono::nanoseconds duration, std::string_view out,
                                   std::string_view err) {
  return "hook: was still running at the time limit (" + std::string(kTimeLimitSetting) +
         ") and was ended after " + seconds_text(duration) + "; stdout: " + size_text(out) +
         "; stderr: " + size_text(err) + "\n";
}

// The input and the values are escaped, so that a line feed inside them cannot start a line
// without its "hook: ". Nothing is cut, since the exact input is what is needed to repeat the run
// by hand.
std::string hook_input_text(std::string_view stdin_bytes, const std::vector<EnvSetting>& env) {
  std::string text = "hook: stdin, " + plural(stdin_bytes.size(), "byte") +
                     (stdin_bytes.ends_with('\n') ? "" : " without a final line feed") +
                     ", then closed: " + visible_whole(stdin_bytes) + "\n";
  // Removed names are gathered and told in one line after the variables that were set.
  std::string removed;
  for (const EnvSetting& setting : env) {
    if (setting.value) {
      text += "hook: env " + setting.name + "=" + visible_whole(*setting.value) + "\n";
    } else {
      removed += " " + setting.name;
    }
  }
  if (!removed.empty()) text += "hook: env removed:" + removed + "\n";
  return text;
}

std::string held_output_warning(std::string_view case_name, const HookTiming& timing) {
  const bool past_grace = timing.output_after_exit >= timing.output_grace;
  // With a grace of 5000 ms, 300 ms held is not warned of and 600 ms is. With a grace of 300 ms,
  // 300 ms held is warned of, because output may have been lost. Below kHeldOutputNotice nothing
  // is, which keeps a grace of 0 from warning about every run.
  if (timing.output_after_exit < kHeldOutputNotice ||
      (timing.output_after_exit < kHeldOutputWarning && !past_grace)) {
    return {};
  }
  const std::string held = std::to_string(timing.output_after_exit.count());
  const std::string grace = std::to_string(timing.output_grace.count());
  std::string text = "warning: " + std::string(case_name) +
                     " passed, but something its hook started held the hook's output open for " +
                     held + " ms after the hook exited";
  if (past_grace) {
    return text + ", past " + std::string(kOutputGraceSetting) + " (" + grace +
           " ms); what it wrote later was not read\n";
  }
  return text + "; the suite waits for that at most " + std::string(kOutputGraceSetting) + " (" +
         grace + " ms)\n";
}

std::string interpreter_exit_hint(const ExitStatus& status, const std::filesystem::path& script) {
  if (status.signal || (status.code != 126 && status.code != 127)) return {};
  const std::string line = first_line_of(script);
  // first_line_of() has already removed the line feed, so a \r from a Windows line end is the last
  // character. An unreadable script gives an empty line and so no hint.
  if (!line.starts_with("#!") || !line.ends_with('\r')) return {};
  return "hint: " + script.string() + " exited with status " + std::to_string(status.code) +
         ", and its first line is " + visible_line(line) +
         ": the program it names is asked for with a \\r at its end" +
         std::string(kWindowsLineEnds) + "\n";
}

std::string hook_streams_text(std::string_view out, std::string_view err) {
  std::string text;
  for (const auto& [name, stream] : {std::pair{"stdout", out}, std::pair{"stderr", err}}) {
    if (stream.empty()) continue;
    text += "hook: " + std::string(name) + ":\n";
    // The bytes are written as they came, not escaped; only the cut keeps to character boundaries.
    const std::size_t shown = cut_at(stream, kAccountStreamLimit);
    std::string_view rest = stream.substr(0, shown);
    while (!rest.empty()) {
      const std::size_t feed = rest.find('\n');
      text += "hook: | ";
      text += rest.substr(0, feed);
      text += "\n";
      // Steps past the line feed too, or to the end when there is none. Empty lines in between are
      // kept: "a\n\nb" gives three lines, and the last gets a line feed of its own.
      rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
    }
    if (shown < stream.size()) text += "hook: " + not_shown(stream.size() - shown) + "\n";
  }
  return text;
}

std::string run_heading(std::uint64_t run, std::uint64_t runs) {
  return "hook: run " + std::to_string(run) + " of " + std::to_string(runs) + "\n";
}

// The run is counted from 1, as repeat_runs() does, which calls this only when more than one run
// was asked for.
std::string failed_run_hint(std::uint64_t run, std::uint64_t runs) {
  return "hint: failed in run " + std::to_string(run) + " of " + std::to_string(runs) + " (" +
         std::string(kRepeatSetting) + "); each run has a fresh home\n";
}

std::string exit_status_hints(const ExitStatus& status, std::string_view out) {
  std::string text;
  // An ordinary exit code adds no line here; only a signal or a code that has an exception
  // description does.
  if (status.signal || !exception_description(status.code).empty()) {
    text += "hint: the hook " + status_text(status) + "\n";
  }
  text += "hint: the message shows stderr only; stdout was ";
  if (out.empty()) return text + "empty\n";
  return text + size_text(out) + ", the first: " + visible_line(line_at(out, 0).text) + "\n";
}

// Does not check that the two texts are on different lines: the caller must already know that no
// line holds both. The line numbers are those of each text's first occurrence, and if either is
// absent there is no hint.
std::string scattered_needles_hint(std::string_view out, std::string_view first_needle,
                                   std::string_view second_needle) {
  const std::size_t first = out.find(first_needle);
  const std::size_t second = out.find(second_needle);
  if (first == std::string_view::npos || second == std::string_view::npos) return {};
  return "hint: stdout holds \"" + std::string(first_needle) + "\" (line " +
         std::to_string(line_at(out, first).number) + ") and \"" + std::string(second_needle) +
         "\" (line " + std::to_string(line_at(out, second).number) +
         "), but on no one line: stdout is judged line by line, so the answer must be on one "
         "line (pretty-printed JSON spreads it over several)\n";
}

std::string auto_pick_line_hints(std::string_view out, std::string_view line,
                                 std::string_view missing,
                                 std::initializer_list<std::string_view> required) {
  // `line` must be a view into `out`, not a copy: its offset comes from subtracting the two data
  // pointers.
  const Line judged = line_at(out, static_cast<std::size_t>(line.data() - out.data()));
  std::string text;
  std::string_view found;
  if (has_blank_around_colon(line, missing, found)) {
    text += "hint: line " + std::to_string(judged.number) + " of stdout has " +
            visible_line(found) + " where " + std::string(missing) +
            " is wanted: no blanks are allowed there (Python's json.dumps writes them unless "
            "given separators=(\",\", \":\"))\n";
  }
  // The offset of the judged line's line feed, or out.size() if it is the last line without one.
  const std::size_t after =
      static_cast<std::size_t>(judged.text.data() - out.data()) + judged.text.size();
  std::size_t number = judged.number;
  // Goes through the lines after the judged one. Without a line feed at `after` there are none;
  // `begin` may equal out.size(), where substr() still gives an empty line, but beyond it would
  // throw.
  for (std::size_t begin = after + 1; begin <= out.size() && after < out.size();) {
    ++number;
    const std::size_t feed = out.find('\n', begin);
    const std::string_view candidate =
        out.substr(begin, feed == std::string_view::npos ? std::string_view::npos : feed - begin);
    bool passes = true;
    // A line passes only if it holds every required text, in any order.
    for (const std::string_view needle : required) {
      passes = passes && candidate.find(needle) != std::string_view::npos;
    }
    if (passes) {
      text += "hint: line " + std::to_string(number) + " of stdout would pass, but only line " +
              std::to_string(judged.number) + ", the first with both " +
              std::string(kHookOutputKey) + " and " + std::string(kAutoPickTagName) +
              ", is judged\n";
      break;
    }
    // Must come before the step: npos + 1 wraps to 0 and would start over at the first line.
    if (feed == std::string_view::npos) break;
    begin = feed + 1;
  }
  return text;
}

std::string forbidden_text_hint(std::string_view text, std::string_view needle,
                                std::string_view stream) {
  // Only the first occurrence is told; a text without the needle gives no hint.
  const std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return {};
  const Line line = line_at(text, at);
  return "hint: line " + std::to_string(line.number) + " of " + std::string(stream) + " holds \"" +
         std::string(needle) + "\", the one text forbidden there (anything else may be written): " +
         visible_line(line.text) + "\n";
}

std::string missing_quiln_hints(const std::filesystem::path& candidate, std::string_view origin,
                                const std::filesystem::path& working_folder) {
  return relative_path_hint(candidate, "the path", working_folder) + origin_hint(origin);
}

std::string start_failure_hints(std::string_view error_kind, const std::string& program,
                                bool search_path, std::string_view origin,
                                const std::filesystem::path& working_folder) {
  const std::filesystem::path path(program);
  std::string text;
  // HookCommand::run() passes an empty kind when the error brought its own hint. Neither guess is
  // made then, but the hints on the path and its origin still follow.
  if (error_kind == "not found" && regular_file_at(path)) {
    text += script_hint(program);
  } else if (error_kind == "permission denied" && regular_file_at(path)) {
    std::error_code error;
    const auto permissions = std::filesystem::status(path, error).permissions();
    using std::filesystem::perms;
    // One execute bit of any class is enough to drop this hint. If status() fails, it gives
    // perms::unknown, which has all these bits set, so chmod is not advised on a guess.
    if ((permissions & (perms::owner_exec | perms::group_exec | perms::others_exec)) ==
        perms::none) {
      text += "hint: " + program + " is not executable: chmod +x " + program + "\n";
    }
  }
  // A bare launcher name is looked up in PATH, not in the working folder.
  if (!search_path || path.has_parent_path()) {
    text += relative_path_hint(path, "the path", working_folder);
  }
  return text + origin_hint(origin);
}

// Empty text writes nothing, so callers can pass on a builder's result untested.
void write_hints(std::string_view text) {
  if (!text.empty()) std::cerr << text << std::flush;
}

}  // namespace harness::detail

namespace harness {

// The start hints follow the summary in the same write, so they stay next to the exit status they
// explain.
void write_hook_summary(const HookRunResult& run) {
  detail::write_hints(
      detail::hook_summary_text(run.status, run.timing, run.stdout_bytes, run.stderr_bytes) +
      run.start_hints);
}

void write_hook_streams(std::string_view out, std::string_view err) {
  detail::write_hints(detail::hook_streams_text(out, err));
}

// For a case that has passed, as the warning says so itself; an empty text means the delay was too
// short to mention.
void warn_of_held_output(const HookTiming& timing) {
  const std::string warning = detail::held_output_warning(runner::current_case_name(), timing);
  if (!warning.empty()) runner::write_after_result(warning);
}

void hint_exit_status(const ExitStatus& status, std::string_view out) {
  detail::write_hints(detail::exit_status_hints(status, out));
}

// `line` has to be a view into `out`, as auto_pick_line_hints() computes its position from the
// pointers.
void hint_auto_pick_line(std::string_view out, std::string_view line, std::string_view missing,
                         std::initializer_list<std::string_view> required) {
  detail::write_hints(detail::auto_pick_line_hints(out, line, missing, required));
}

void hint_forbidden_text(std::string_view text, std::string_view needle, std::string_view stream) {
  detail::write_hints(detail::forbidden_text_hint(text, needle, stream));
}

}  // namespace harness
