#pragma once
// The settings through which CI engines drive a test program: sharding (TEST_TOTAL_SHARDS,
// TEST_SHARD_INDEX, TEST_SHARD_STATUS_FILE) and a result file (XML_OUTPUT_FILE).

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "command_line/setting_problem.hpp"

namespace runner::detail {

// This process runs the cases whose position in the selected list, modulo total, is index.
struct Shard {
  std::size_t index = 0;
  std::size_t total = 1;
};

struct CiSettings {
  std::optional<Shard> shard;
  std::optional<std::string>
      shard_status_file;                  // touched before the run, to say sharding is honoured
  std::optional<std::string> junit_file;  // also receives the run's JUnit document
};

// Each setting is given only when set to valid UTF-8 text. Both shard settings or neither must
// be set; the total is a positive integer and the index a number below it, each after at most one
// leading '+'.
std::variant<CiSettings, SettingProblem> settle_ci_settings(
    const std::optional<std::string>& total_shards, const std::optional<std::string>& shard_index,
    std::optional<std::string> shard_status_file, std::optional<std::string> junit_file);

}  // namespace runner::detail
