#pragma once
// The runner's command-line options, in the order the help lists them.

#include <span>
#include <string_view>

namespace runner::detail {

enum class OptionKind { flag, value, repeatable };

struct OptionSpec {
  std::string_view long_name{};   // empty for an option known only by its letter
  std::string_view short_name{};  // one letter, or empty
  OptionKind kind = OptionKind::flag;
  std::string_view hint{};         // shown after the name for options that take a value
  std::string_view description{};  // its lines are re-filled separately in the help
  bool hidden = false;             // accepted, but not listed in the help
  // Accepted only with unstable options enabled (-Z unstable-options); refused otherwise, the
  // first such option of the table that is given naming the refusal.
  bool unstable = false;
  // For an option that takes a value: the values ('|' between them) accepted only with unstable
  // options enabled.
  std::string_view unstable_values{};

  // The name options are looked up by once parsed: the long name, else the letter.
  std::string_view key() const { return long_name.empty() ? short_name : long_name; }
};

std::span<const OptionSpec> option_table();

}  // namespace runner::detail
