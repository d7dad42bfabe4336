#pragma once
// Which cases a run or a listing takes, and in which order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "command_line/ci_settings.hpp"
#include "command_line/run_options.hpp"

namespace runner::detail {

struct Selection {
  // Copies of the kept descriptors, `ignore` already adjusted to the ignored mode.
  std::vector<CaseDescriptor> cases;
  std::size_t filtered_out = 0;
};

// Filters, skips, should-panic exclusion and the ignored mode; table order is kept.
Selection select_cases(const RunOptions& options, std::span<const CaseDescriptor> table);

// Keeps the cases of one shard, in order; the others count as filtered out.
void keep_shard(Selection& selection, Shard shard);

// Permutes the cases by a random stream determined by the seed and the ordered names.
void shuffle_cases(std::vector<CaseDescriptor>& cases, std::uint64_t seed);

// The seed a run shuffles with, if any: the given one, else the clock's when shuffling is asked.
std::optional<std::uint64_t> shuffle_seed_for(const RunOptions& options);

struct ChosenCases {
  Selection selection;
  std::optional<std::uint64_t> shuffle_seed;  // the seed the cases were shuffled with, if they were
};

// The cases a run takes, or a listing lists, in that order; one step for both, so that a listing
// shows what the same options and settings run: selected (select_cases), the shard's part
// (keep_shard, before shuffling, so that every shard takes its part of one order), shuffled.
ChosenCases choose_cases(const RunOptions& options, std::span<const CaseDescriptor> table,
                         std::optional<Shard> shard);

}  // namespace runner::detail
