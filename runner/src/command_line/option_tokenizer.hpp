#pragma once
// Splits arguments into options with their values and free arguments, refusing malformed ones.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_line/option_table.hpp"

namespace runner::detail {

struct TokenizedArguments {
  // Every occurrence's value, by OptionSpec::key(); a flag's occurrence holds an empty value.
  std::map<std::string_view, std::vector<std::string>, std::less<>> given;
  std::vector<std::string> free;  // in command-line order

  bool has(std::string_view key) const { return given.contains(key); }
  // The value of a value option given once; null when it is absent.
  const std::string* value(std::string_view key) const;
  std::vector<std::string> values(std::string_view key) const;
};

struct TokenizeRefusal {
  std::string message;
};

// args excludes the program path. The first malformed argument met ends tokenizing.
std::variant<TokenizedArguments, TokenizeRefusal> tokenize_arguments(
    std::span<const std::string> args, std::span<const OptionSpec> table);

}  // namespace runner::detail
