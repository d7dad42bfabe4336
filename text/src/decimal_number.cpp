/*
 * Turns a text of digits into an unsigned 64-bit number, or gives the reason for refusing it.
 */
#include "text/decimal_number.hpp"

#include <algorithm>

namespace text {

DecimalNumber parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return {std::nullopt, "cannot parse integer from empty string"};
  std::string_view digits = text;
  // Only one plus is dropped, so "++5" fails on the second. A lone "+" leaves nothing, which
  // all_of would accept, hence the separate empty test.
  if (digits.front() == '+') digits.remove_prefix(1);
  // A stray character is reported before a size problem, wherever it stands.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return {std::nullopt, "invalid digit found in string"};
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return {std::nullopt, "number too large to fit in target type"};
    value = value * 10 + digit;
  }
  return {value, {}};
}

}  // namespace text
