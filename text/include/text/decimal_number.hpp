#pragma once
// Unsigned decimal integers as the command line and the settings write them: digits only, after
// at most one leading '+'.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace text {

struct DecimalNumber {
  std::optional<std::uint64_t> value;
  std::string_view error;  // why there is no value, in the words the refusals quote
};

DecimalNumber parse_decimal(std::string_view text,
                            std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

}  // namespace text
