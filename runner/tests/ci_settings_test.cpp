/*
 * Feeds table rows of raw shard settings, given as text or left absent, to settle_ci_settings and
 * compares the outcome with one expected string. settle() flattens the returned variant, so a row
 * has the same shape whether it expects a shard, no shard or a message. A separate test covers the
 * two file settings, which the table leaves absent.
 */
#include "command_line/ci_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace runner::detail {
namespace {

using Text = std::optional<std::string>;

struct ShardCase {
  std::string label;
  Text total;
  Text index;
  std::string expected;  // "none", "index/total" or the message
};

// Looks for the problem first, because std::get on the wrong alternative throws
// std::bad_variant_access. The text puts the index before the total, opposite to the argument
// order: total `+3` with index `+2` becomes "2/3".
std::string settle(const ShardCase& c) {
  const auto result = settle_ci_settings(c.total, c.index, std::nullopt, std::nullopt);
  if (const auto* bad = std::get_if<SettingProblem>(&result)) return bad->message;
  const auto& shard = std::get<CiSettings>(result).shard;
  return shard ? std::to_string(shard->index) + "/" + std::to_string(shard->total) : "none";
}

class ShardSettings : public testing::TestWithParam<ShardCase> {};

TEST_P(ShardSettings, SettleOrNameTheSetting) {
  EXPECT_EQ(GetParam().expected, settle(GetParam()));
}

// Both settings or neither must be present, and the index counts from zero: with a total of 2,
// indexes 0 and 1 pass and 2 is refused. When both are `0`, the message names the total, not the
// index.
INSTANTIATE_TEST_SUITE_P(
    Table, ShardSettings,
    testing::Values(
        ShardCase{"neither", std::nullopt, std::nullopt, "none"},
        ShardCase{"first_of_two", "2", "0", "0/2"}, ShardCase{"last_of_two", "2", "1", "1/2"},
        ShardCase{"single_shard", "1", "0", "0/1"}, ShardCase{"leading_plus", "+3", "+2", "2/3"},
        ShardCase{"leading_zeros", "007", "06", "6/7"},
        ShardCase{"index_equal_to_total", "2", "2",
                  "TEST_SHARD_INDEX is `2`, should be less than TEST_TOTAL_SHARDS (`2`)"},
        ShardCase{"zero_total", "0", "0", "TEST_TOTAL_SHARDS is `0`, should be a positive integer"},
        ShardCase{"empty_total", "", "0", "TEST_TOTAL_SHARDS is ``, should be a positive integer"},
        ShardCase{"negative_total", "-2", "0",
                  "TEST_TOTAL_SHARDS is `-2`, should be a positive integer"},
        ShardCase{"blank_in_total", " 2", "0",
                  "TEST_TOTAL_SHARDS is ` 2`, should be a positive integer"},
        ShardCase{"huge_total", "99999999999999999999", "0",
                  "TEST_TOTAL_SHARDS is `99999999999999999999`, should be a positive integer"},
        ShardCase{"two_pluses", "2", "++1", "TEST_SHARD_INDEX is `++1`, should be a number"},
        ShardCase{"letters_in_index", "2", "1a", "TEST_SHARD_INDEX is `1a`, should be a number"},
        ShardCase{"empty_index", "2", "", "TEST_SHARD_INDEX is ``, should be a number"},
        ShardCase{"index_alone", std::nullopt, "0",
                  "TEST_SHARD_INDEX is set, but TEST_TOTAL_SHARDS is not"},
        ShardCase{"total_alone", "2", std::nullopt,
                  "TEST_TOTAL_SHARDS is set, but TEST_SHARD_INDEX is not"}),
    [](const testing::TestParamInfo<ShardCase>& param_info) { return param_info.param.label; });

// The blank and the non-ASCII letter must come back unchanged, and file settings alone must not
// produce a shard.
TEST(CiSettings, FilesPassThroughAsGiven) {
  const auto result = settle_ci_settings(std::nullopt, std::nullopt, "status file", "out/ü.xml");
  const auto& settings = std::get<CiSettings>(result);
  EXPECT_EQ(Text("status file"), settings.shard_status_file);
  EXPECT_EQ(Text("out/ü.xml"), settings.junit_file);
  EXPECT_FALSE(settings.shard.has_value());
}

}  // namespace
}  // namespace runner::detail
