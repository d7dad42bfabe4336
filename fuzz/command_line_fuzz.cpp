// The runner's command line on arbitrary argument vectors and settings.
//
// Input: the first byte's low three bits give how many settings come first; the rest is cut at NUL
// bytes. Each setting piece is one byte choosing a TESTRUN_* name and then its value; the pieces
// after the settings are the arguments, program path first.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_line/command_line.hpp"
#include "utf8/utf8.hpp"

namespace {

using runner::detail::Format;
using runner::detail::HelpRequested;
using runner::detail::ParsedOptions;
using runner::detail::ParseResult;
using runner::detail::Refusal;
using runner::detail::SettingProblem;

// Every setting the runner may read; asking for any other name is a fault.
constexpr std::array<std::string_view, 9> kSettings{
    "TESTRUN_UNSTABLE",     "TESTRUN_NOCAPTURE", "TESTRUN_SHUFFLE",
    "TESTRUN_SHUFFLE_SEED", "TESTRUN_TIME_UNIT", "TESTRUN_TIME_INTEGRATION",
    "TESTRUN_TIME_DOC",     "TESTRUN_THREADS",   "TESTRUN_BACKTRACE"};

// What follows the program name in the usage line. Its length also tells the help check where the
// rest of the text starts.
constexpr std::string_view kUsageTail = " [OPTIONS] [FILTERS...]\n\nOptions:\n";

// Aborting, rather than returning an error, is what makes the fuzzer report the input as a crash
// and keep it.
void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// The transparent comparator std::less<> lets Lookup search with a string_view without building a
// string.
struct Input {
  std::map<std::string, std::string, std::less<>> settings;
  std::vector<std::string> args;
};

// The bytes 1, 7, '4', 0, 'p', 0, '-', 'h' announce one setting. Its piece starts with 7, which
// picks TESTRUN_THREADS with the value "4", and the arguments become "p" and "-h".
Input split_input(const std::uint8_t* data, std::size_t size) {
  Input input;
  if (size == 0) return input;
  std::size_t settings_left = data[0] & 7;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t start = 0;
  // The bound is inclusive so that a trailing NUL still yields a last empty piece: "a" and a NUL
  // give the arguments "a" and "".
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find('\0', start), rest.size());
    const std::string_view piece = rest.substr(start, end - start);
    if (settings_left > 0) {
      --settings_left;
      // An empty piece uses up one of the announced settings but sets nothing, since it has no
      // byte to choose a name with.
      if (!piece.empty()) {
        const auto index = static_cast<std::uint8_t>(piece[0]) % kSettings.size();
        // A later piece that picks the same name replaces the earlier value.
        input.settings[std::string(kSettings[index])] = std::string(piece.substr(1));
      }
    } else if (!(rest.empty() && start == 0)) {
      // An input of one byte leaves no text to cut, and the condition above keeps it from becoming
      // one empty argument. The parser thus also meets a vector without even a program path.
      input.args.emplace_back(piece);
    }
    start = end + 1;
  }
  return input;
}

// Holds references only, so the input and the list must outlive every copy of the lookup. Each
// name is logged before the search, so requests for unset names are checked too.
struct Lookup {
  const Input& input;
  std::vector<std::string>& asked;

  std::optional<std::string> operator()(std::string_view name) const {
    asked.emplace_back(name);
    const auto found = input.settings.find(name);
    // The real lookup gives a value only for valid Unicode text.
    if (found == input.settings.end() || !utf8::is_valid(found->second)) return std::nullopt;
    return found->second;
  }
};

// Testing the suffix covers the value both as an argument of its own and joined to its flag, as in
// "-Zunstable-options". It is a necessary sign only, not proof that the flag was given.
bool ends_with_unstable_value(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (std::string_view(arg).ends_with("unstable-options")) return true;
  }
  return false;
}

// Filters come from the arguments unchanged and in order.
bool is_subsequence(std::span<const std::string> part, std::span<const std::string> whole) {
  std::size_t at = 0;
  for (const std::string& item : part) {
    while (at < whole.size() && whole[at] != item) ++at;
    // Taking the earliest match each time is enough to decide the question. Stepping past it
    // afterwards means repeats need separate partners: {a, a} is not found in {a}, while {b, c} is
    // found in {a, b, x, c}.
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

// Checks rules that hold for any accepted command line, without working out which options the
// arguments should have given.
void check_parsed(const ParsedOptions& parsed, const Input& input, bool unstable_switch) {
  const auto& options = parsed.options;
  // subspan(1) on an empty vector would be undefined, hence the offset of 0 when there is no
  // program path.
  const std::span<const std::string> after_program =
      std::span<const std::string>(input.args).subspan(input.args.empty() ? 0 : 1);
  require(is_subsequence(options.filters, after_program), "filters are arguments, in order");
  require(!options.test_threads || *options.test_threads > 0, "a worker count is positive");
  // With json or junit the notice belongs in error_notice and ends in a line feed; with other
  // formats it belongs in notice without one. The remaining field must be empty.
  const bool machine = options.format == Format::json || options.format == Format::junit;
  const std::string& notice = machine ? parsed.error_notice : parsed.notice;
  const std::string& other = machine ? parsed.notice : parsed.error_notice;
  require(notice.empty() != options.logfile.has_value(),
          "the logfile notice comes exactly with a logfile");
  require(other.empty(), "the logfile notice goes to one stream only");
  if (options.logfile) {
    require(notice == (machine ? "warning: `--logfile` is deprecated\n"
                               : "warning: `--logfile` is deprecated"),
            "notice text");
  }
  if (options.time_limits) {
    for (const auto* threshold : {&options.time_limits->unit, &options.time_limits->integration,
                                  &options.time_limits->documentation}) {
      require(threshold->warn <= threshold->critical, "warn time never exceeds critical time");
    }
  }
  const bool unstable_used = options.format == Format::json || options.format == Format::junit ||
                             options.fail_fast || options.exclude_should_panic ||
                             options.time_limits || options.shuffle || options.shuffle_seed;
  if (unstable_used) {
    require(unstable_switch && ends_with_unstable_value(after_program),
            "unstable features only with -Z unstable-options and the switch set");
  }
}

// The index comparison comes first so that each std::get on b below cannot throw. Options are
// compared field by field, so a new one is covered only once it is added here.
bool same_result(const ParseResult& a, const ParseResult& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<Refusal>(&a)) return x->message == std::get<Refusal>(b).message;
  if (const auto* x = std::get_if<SettingProblem>(&a)) {
    return x->message == std::get<SettingProblem>(b).message;
  }
  if (const auto* x = std::get_if<HelpRequested>(&a)) {
    return x->text == std::get<HelpRequested>(b).text;
  }
  const auto& x = std::get<ParsedOptions>(a);
  const auto& y = std::get<ParsedOptions>(b);
  return x.notice == y.notice && x.error_notice == y.error_notice &&
         x.options.filters == y.options.filters && x.options.skip == y.options.skip &&
         x.options.format == y.options.format && x.options.color == y.options.color &&
         x.options.test_threads == y.options.test_threads &&
         x.options.logfile == y.options.logfile &&
         x.options.shuffle_seed == y.options.shuffle_seed &&
         x.options.no_capture == y.options.no_capture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = split_input(data, size);
  std::vector<std::string> asked;
  const runner::detail::EnvLookup env = Lookup{input, asked};

  const ParseResult result = runner::detail::parse_command_line(input.args, env);

  // This runs before the result is looked at, so it also holds for refusals and help.
  for (const std::string& name : asked) {
    bool known = false;
    for (std::string_view setting : kSettings) known = known || name == setting;
    require(known, "only the runner's own settings are read");
  }

  // Messages are held to valid UTF-8 only when all arguments are. Settings need no such test, as
  // Lookup never hands out an invalid value.
  bool args_valid = true;
  for (const std::string& arg : input.args) args_valid = args_valid && utf8::is_valid(arg);

  if (const auto* refusal = std::get_if<Refusal>(&result)) {
    require(!refusal->message.empty(), "a refusal says why");
    if (args_valid) require(utf8::is_valid(refusal->message), "a refusal of valid text is valid");
  } else if (const auto* problem = std::get_if<SettingProblem>(&result)) {
    require(!problem->message.empty(), "an environment problem says why");
    if (args_valid) require(utf8::is_valid(problem->message), "a problem message is valid text");
  } else if (const auto* help = std::get_if<HelpRequested>(&result)) {
    const std::string program = input.args.empty() ? "" : input.args.front();
    std::string usage = "Usage: " + program + std::string(kUsageTail);
    // With an empty program name two openings are accepted: the plain one, with two blanks after
    // the colon, and one with "..." in place of the name.
    if (program.empty() && !help->text.starts_with(usage)) {
      usage = "Usage: ..." + std::string(kUsageTail);
    }
    require(help->text.starts_with(usage), "help starts with the usage line naming the program");
    // Only the program path in the usage line depends on the input.
    const std::vector<std::string> plain{"program", "-h"};
    // If "-h" gave anything but help, std::get would throw, and the uncaught exception would stop
    // the fuzzer as well.
    const auto reference = std::get<HelpRequested>(
        runner::detail::parse_command_line(plain, [](std::string_view) { return std::nullopt; }));
    const std::string_view plain_usage = "Usage: program";
    // Each text is cut after its own usage line, whose length varies with the program name, and
    // the remainders must match exactly.
    require(std::string_view(help->text).substr(usage.size()) ==
                std::string_view(reference.text).substr(plain_usage.size() + kUsageTail.size()),
            "the help text does not depend on the other arguments");
  } else {
    // Any valid value turns the switch on, even an empty one; an invalid one counts as unset, just
    // as Lookup reports it.
    const auto unstable = input.settings.find("TESTRUN_UNSTABLE");
    const bool unstable_switch =
        unstable != input.settings.end() && utf8::is_valid(unstable->second);
    check_parsed(std::get<ParsedOptions>(result), input, unstable_switch);
  }

  // The second parse gets its own list, so the final comparison covers order and repeats as well
  // as names. State carried over from the first call would show up here.
  std::vector<std::string> asked_again;
  const runner::detail::EnvLookup env_again = Lookup{input, asked_again};
  require(same_result(result, runner::detail::parse_command_line(input.args, env_again)),
          "parsing is deterministic");
  require(asked == asked_again, "the same settings are read each time");
  return 0;
}
