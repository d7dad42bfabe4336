/*
 * Tokenizes the arguments against the option table, then checks them in a fixed order and fills
 * RunOptions. The first refusal or setting problem met ends parsing, so the order of the checks
 * decides which message the user sees. A request for help is answered before the option values are
 * checked, and -Z is settled before any option marked unstable. For shuffling and its seed, the
 * command line is asked before the environment.
 */
#include "command_line/command_line.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "command_line/help_text.hpp"
#include "command_line/option_table.hpp"
#include "command_line/option_tokenizer.hpp"
#include "command_line/testrun_settings.hpp"
#include "text/decimal_number.hpp"

namespace runner::detail {
namespace {

// `what` is "flag" or "option", or, for a value, the option's name ("format").
std::string unstable_only(std::string_view what, std::string_view name) {
  return "the " + std::string(what) + " \"" + std::string(name) +
         "\" is only accepted with unstable options enabled "
         "(-Z unstable-options, with TESTRUN_UNSTABLE set)";
}

// The first option marked unstable in the table that is given, in table order.
std::optional<std::string> unstable_option_refused(const TokenizedArguments& given) {
  for (const OptionSpec& spec : option_table()) {
    // With --shuffle --fail-fast given, the refusal names fail-fast, which stands earlier in the
    // table.
    if (spec.unstable && given.has(spec.key()))
      return unstable_only(spec.kind == OptionKind::flag ? "flag" : "option", spec.key());
  }
  return std::nullopt;
}

// The refusal of `value` given to the option `key`, when its table entry marks that value unstable.
std::optional<std::string> unstable_value_refused(std::string_view key, std::string_view value) {
  for (const OptionSpec& spec : option_table()) {
    if (spec.key() != key) continue;
    std::string_view values = spec.unstable_values;
    while (!values.empty()) {
      // For "json|junit" and the value junit, bar is 4 and json does not match; the rest, junit,
      // has no bar, so substr takes all of it and it matches.
      const std::size_t bar = values.find('|');
      if (values.substr(0, bar) == value) return unstable_only(spec.key(), value);
      values = bar == std::string_view::npos ? std::string_view() : values.substr(bar + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

ParseResult parse_command_line(std::span<const std::string> args, const EnvLookup& env) {
  // subspan(1) needs at least one element, so an empty args is passed on as it is.
  const std::span<const std::string> arguments = args.empty() ? args : args.subspan(1);
  auto tokenized = tokenize_arguments(arguments, option_table());
  if (auto* refusal = std::get_if<TokenizeRefusal>(&tokenized)) {
    return Refusal{std::move(refusal->message)};
  }
  TokenizedArguments& given = std::get<TokenizedArguments>(tokenized);

  // Help wins over a bad option value or an unstable option, but not over arguments the tokenizer
  // refused.
  if (given.has("help")) {
    const bool unnamed = args.empty() || args.front().empty();
    return HelpRequested{help_text(unnamed ? "..." : args.front())};
  }

  bool unstable = false;
  if (const std::string* z = given.value("Z")) {
    if (!unstable_switch_set(env)) {
      return Refusal{
          "the option `Z` is only accepted on an unstable-enabled build "
          "(set TESTRUN_UNSTABLE to enable it)"};
    }
    if (*z != "unstable-options") return Refusal{"Unrecognized option to `Z`"};
    unstable = true;
  }

  if (!unstable) {
    if (auto refusal = unstable_option_refused(given)) return Refusal{std::move(*refusal)};
  }

  RunOptions options;
  options.exclude_should_panic = given.has("exclude-should-panic");
  options.fail_fast = given.has("fail-fast");

  const bool ensure_time = given.has("ensure-time");
  if (ensure_time || given.has("report-time")) {
    TimeLimits limits;
    limits.error_on_excess = ensure_time;
    // The time settings are read only when one of the two options is given, so a problem in them
    // goes unreported otherwise.
    if (auto problem = read_time_settings(env, limits)) return SettingProblem{std::move(*problem)};
    options.time_limits = limits;
  }

  if (given.has("shuffle")) {
    options.shuffle = true;
  } else if (unstable) {
    // The environment can switch shuffling on only once -Z unstable-options is accepted.
    options.shuffle = shuffle_switched_on(env);
  }
  // A seed on the command line keeps the environment's seed from being read at all. Neither seed
  // sets options.shuffle here.
  if (const std::string* seed = given.value("shuffle-seed")) {
    const text::DecimalNumber number = text::parse_decimal(*seed);
    if (!number.value) {
      return Refusal{"argument for --shuffle-seed must be a number (error: " +
                     std::string(number.error) + ")"};
    }
    options.shuffle_seed = number.value;
  } else if (unstable) {
    auto setting = shuffle_seed_setting(env);
    if (auto* problem = std::get_if<std::string>(&setting))
      return SettingProblem{std::move(*problem)};
    options.shuffle_seed = std::get<std::optional<std::uint64_t>>(setting);
  }

  const bool include_ignored = given.has("include-ignored");
  const bool quiet = given.has("quiet");
  options.exact = given.has("exact");
  options.list = given.has("list");
  options.skip = given.values("skip");
  options.bench = given.has("bench");
  // Tests run by default and with --bench --test; --bench alone turns them off.
  options.run_tests = !options.bench || given.has("test");
  if (const std::string* logfile = given.value("logfile")) options.logfile = *logfile;
  if (include_ignored && given.has("ignored")) {
    return Refusal{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (include_ignored) {
    options.ignored_mode = IgnoredMode::include;
  } else if (given.has("ignored")) {
    options.ignored_mode = IgnoredMode::only;
  }
  // Only free is moved out; the lookups below still read given.
  options.filters = std::move(given.free);
  options.no_capture =
      given.has("no-capture") || given.has("nocapture") || no_capture_switched_on(env);

  if (const std::string* threads = given.value("test-threads")) {
    // The limit is the size_t maximum, so the cast below cannot truncate.
    const text::DecimalNumber number =
        text::parse_decimal(*threads, std::numeric_limits<std::size_t>::max());
    if (!number.value) {
      return Refusal{"argument for --test-threads must be a number > 0 (error: " +
                     std::string(number.error) + ")"};
    }
    if (*number.value == 0) return Refusal{"argument for --test-threads must not be 0"};
    options.test_threads = static_cast<std::size_t>(*number.value);
  }

  // The value auto passes without an assignment, which keeps the choice RunOptions starts with.
  if (const std::string* color = given.value("color")) {
    if (*color == "always") {
      options.color = ColorChoice::always;
    } else if (*color == "never") {
      options.color = ColorChoice::never;
    } else if (*color != "auto") {
      return Refusal{"argument for --color must be auto, always, or never (was " + *color + ")"};
    }
  }

  // --quiet sets only the starting format: -q --format=pretty ends up pretty.
  options.format = quiet ? Format::terse : Format::pretty;
  if (const std::string* format = given.value("format")) {
    if (!unstable) {
      // Without -Z, json and junit are refused here, while an unlisted word such as xml passes on
      // to the refusal below.
      if (auto refusal = unstable_value_refused("format", *format))
        return Refusal{std::move(*refusal)};
    }
    if (*format == "pretty") {
      options.format = Format::pretty;
    } else if (*format == "terse") {
      options.format = Format::terse;
    } else if (*format == "json" || *format == "junit") {
      options.format = *format == "json" ? Format::json : Format::junit;
    } else {
      return Refusal{"argument for --format must be pretty, terse, json or junit (was " + *format +
                     ")"};
    }
  }

  options.show_output = given.has("show-output");

  ParsedOptions parsed{std::move(options), {}, {}};
  // options was moved from above, so the settings are read through parsed.
  if (parsed.options.logfile) {
    constexpr std::string_view warning = "warning: `--logfile` is deprecated";
    if (parsed.options.format == Format::json || parsed.options.format == Format::junit) {
      parsed.error_notice = std::string(warning) + "\n";
    } else {
      parsed.notice = warning;
    }
  }
  return parsed;
}

}  // namespace runner::detail
