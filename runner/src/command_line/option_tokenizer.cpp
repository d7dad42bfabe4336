/*
 * Walks the arguments once, gathering option values by key and the rest as free arguments. run
 * hands an option to long_option or short_options; both store it through record, directly or by
 * way of take_value, which may use up the next argument. A helper that fails returns false after
 * refuse has stored the message, and run then stops.
 */
#include "command_line/option_tokenizer.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace runner::detail {
namespace {

const OptionSpec* find_option(std::span<const OptionSpec> table, std::string_view name,
                              bool is_long) {
  auto found = std::ranges::find_if(table, [&](const OptionSpec& spec) {
    // An unset name in the table is empty too: without the last test, --=x would match the option
    // that has only a letter.
    return (is_long ? spec.long_name : spec.short_name) == name && !name.empty();
  });
  return found == table.end() ? nullptr : &*found;
}

// A short option is one character, which need not be one byte.
std::size_t character_length(std::string_view text, std::size_t at) {
  // Unsigned, since a plain char may be negative for bytes from 0x80 up. A lead byte of 0xC3 gives
  // a length of 2.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return std::min(length, text.size() - at);
}

std::string single_quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

class Tokenizer {
 public:
  Tokenizer(std::span<const std::string> args, std::span<const OptionSpec> table)
      : args_(args), table_(table) {}

  std::variant<TokenizedArguments, TokenizeRefusal> run() {
    bool options_ended = false;
    // next_ is a member because take_value moves it past a value it consumes.
    for (next_ = 0; next_ < args_.size();) {
      const std::string& arg = args_[next_++];
      if (!options_ended && arg == "--") {
        options_ended = true;
      } else if (options_ended || arg.size() < 2 || arg[0] != '-') {
        // A lone dash is a free argument, and so is everything after the first --, even a second
        // --.
        result_.free.push_back(arg);
      } else if (arg[1] == '-') {
        if (!long_option(std::string_view(arg).substr(2))) return TokenizeRefusal{refusal_};
      } else if (!short_options(std::string_view(arg).substr(1))) {
        return TokenizeRefusal{refusal_};
      }
    }
    return std::move(result_);
  }

 private:
  bool long_option(std::string_view body) {
    const std::size_t equals = body.find('=');
    // Without an equals sign substr takes the whole body; a=b=c splits into a and b=c.
    const std::string_view name = body.substr(0, equals);
    const OptionSpec* spec = find_option(table_, name, true);
    if (spec == nullptr) return refuse("Unrecognized option: " + single_quoted(name));
    // --skip= attaches an empty value, while --skip has none and takes the next argument.
    std::optional<std::string> attached;
    if (equals != std::string_view::npos) attached = std::string(body.substr(equals + 1));
    if (spec->kind == OptionKind::flag) {
      if (attached) return refuse("Option " + single_quoted(name) + " does not take an argument");
      return record(*spec, name, {});
    }
    return take_value(*spec, name, std::move(attached));
  }

  bool short_options(std::string_view letters) {
    for (std::size_t at = 0; at < letters.size();) {
      const std::size_t length = character_length(letters, at);
      const std::string_view name = letters.substr(at, length);
      at += length;
      const OptionSpec* spec = find_option(table_, name, false);
      if (spec == nullptr) return refuse("Unrecognized option: " + single_quoted(name));
      if (spec->kind == OptionKind::flag) {
        if (!record(*spec, name, {})) return false;
        continue;
      }
      std::optional<std::string> attached;
      // -qZunstable-options records quiet, then gives Z the rest of the letters as its value.
      if (at < letters.size()) attached = std::string(letters.substr(at));
      return take_value(*spec, name, std::move(attached));
    }
    return true;
  }

  bool take_value(const OptionSpec& spec, std::string_view name,
                  std::optional<std::string> attached) {
    if (attached) return record(spec, name, std::move(*attached));
    if (next_ == args_.size())
      return refuse("Argument to option " + single_quoted(name) + " missing");
    // Taken whatever it looks like: --skip --list gives skip the value --list and requests no
    // listing.
    return record(spec, name, args_[next_++]);
  }

  bool record(const OptionSpec& spec, std::string_view name, std::string value) {
    // Filed under the table's key, not the name typed, so -q together with --quiet counts as given
    // twice. The keys are views into the table's names, which must outlive the result.
    auto& values = result_.given[spec.key()];
    if (!values.empty() && spec.kind != OptionKind::repeatable) {
      return refuse("Option " + single_quoted(name) + " given more than once");
    }
    values.push_back(std::move(value));
    return true;
  }

  bool refuse(std::string message) {
    refusal_ = std::move(message);
    return false;
  }

  std::span<const std::string> args_;
  std::span<const OptionSpec> table_;
  std::size_t next_ = 0;
  TokenizedArguments result_;
  std::string refusal_;
};

}  // namespace

const std::string* TokenizedArguments::value(std::string_view key) const {
  auto found = given.find(key);
  // Points into given, so it is valid only while this object keeps that entry.
  return found == given.end() || found->second.empty() ? nullptr : &found->second.front();
}

std::vector<std::string> TokenizedArguments::values(std::string_view key) const {
  auto found = given.find(key);
  return found == given.end() ? std::vector<std::string>{} : found->second;
}

std::variant<TokenizedArguments, TokenizeRefusal> tokenize_arguments(
    std::span<const std::string> args, std::span<const OptionSpec> table) {
  return Tokenizer(args, table).run();
}

}  // namespace runner::detail
