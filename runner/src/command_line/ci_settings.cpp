/*
 * Checks the CI settings together and turns them into CiSettings, or into the problem to report
 * for the first rule broken. The two file names pass through unchecked; the shard texts are parsed
 * only once both are known to be present.
 */
#include "command_line/ci_settings.hpp"

#include <limits>
#include <utility>

#include "text/decimal_number.hpp"

namespace runner::detail {

std::variant<CiSettings, SettingProblem> settle_ci_settings(
    const std::optional<std::string>& total_shards, const std::optional<std::string>& shard_index,
    std::optional<std::string> shard_status_file, std::optional<std::string> junit_file) {
  CiSettings settings;
  settings.shard_status_file = std::move(shard_status_file);
  settings.junit_file = std::move(junit_file);
  if (!total_shards && !shard_index) return settings;
  // One without the other would silently run every case in every shard.
  if (!total_shards) return SettingProblem{"TEST_SHARD_INDEX is set, but TEST_TOTAL_SHARDS is not"};
  if (!shard_index) return SettingProblem{"TEST_TOTAL_SHARDS is set, but TEST_SHARD_INDEX is not"};

  constexpr auto kMax = std::numeric_limits<std::size_t>::max();
  // Bounded by the size_t maximum, so the casts below lose nothing.
  const text::DecimalNumber total = text::parse_decimal(*total_shards, kMax);
  if (!total.value || *total.value == 0) {
    return SettingProblem{"TEST_TOTAL_SHARDS is `" + *total_shards +
                          "`, should be a positive integer"};
  }
  const text::DecimalNumber index = text::parse_decimal(*shard_index, kMax);
  if (!index.value)
    return SettingProblem{"TEST_SHARD_INDEX is `" + *shard_index + "`, should be a number"};
  // Indexes count from zero: with a total of 3, index 2 is accepted and 3 refused, since no
  // position modulo 3 could equal it.
  if (*index.value >= *total.value) {
    return SettingProblem{"TEST_SHARD_INDEX is `" + *shard_index +
                          "`, should be less than TEST_TOTAL_SHARDS (`" + *total_shards + "`)"};
  }
  settings.shard =
      Shard{static_cast<std::size_t>(*index.value), static_cast<std::size_t>(*total.value)};
  return settings;
}

}  // namespace runner::detail
