#include "execution/selection.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

namespace runner::detail {
namespace {

bool matches(std::string_view name, const std::string& pattern, bool exact) {
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return matches(name, pattern, exact); });
}

}  // namespace

Selection select_cases(const RunOptions& options, std::span<const CaseDescriptor> table) {
  Selection selection;
  for (const CaseDescriptor& descriptor : table) {
    if (!options.filters.empty() && !matches_any(descriptor.name, options.filters, options.exact))
      continue;
    if (matches_any(descriptor.name, options.skip, options.exact)) continue;
    if (options.exclude_should_panic && descriptor.should_panic.mode != ShouldPanic::Mode::no)
      continue;
    if (options.ignored_mode == IgnoredMode::only && !descriptor.ignore) continue;
    CaseDescriptor kept = descriptor;
    if (options.ignored_mode != IgnoredMode::no) kept.ignore = false;
    selection.cases.push_back(kept);
  }
  selection.filtered_out = table.size() - selection.cases.size();
  return selection;
}

void keep_shard(Selection& selection, Shard shard) {
  std::vector<CaseDescriptor> kept;
  // Stepped by the remainder rather than by adding the total, which may be as large as a
  // std::size_t holds: the next position would wrap past the end and start again at the front.
  for (std::size_t position = 0; position < selection.cases.size(); ++position) {
    if (position % shard.total == shard.index) kept.push_back(selection.cases[position]);
  }
  selection.filtered_out += selection.cases.size() - kept.size();
  selection.cases = std::move(kept);
}

// The stream is SplitMix64, started from the seed mixed with the 64-bit FNV-1a hash of the
// names in their order (each name followed by a zero byte, so "ab","c" and "a","bc" differ).
void shuffle_cases(std::vector<CaseDescriptor>& cases, std::uint64_t seed) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  };
  for (const CaseDescriptor& descriptor : cases) {
    for (const char c : descriptor.name) mix(static_cast<unsigned char>(c));
    mix(0);
  }

  std::uint64_t state = seed ^ hash;
  const auto next = [&state] {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };

  const std::size_t n = cases.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = i + static_cast<std::size_t>(next() % (n - i));
    std::swap(cases[i], cases[j]);
  }
}

std::optional<std::uint64_t> shuffle_seed_for(const RunOptions& options) {
  if (options.shuffle_seed) return options.shuffle_seed;
  if (!options.shuffle) return std::nullopt;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

ChosenCases choose_cases(const RunOptions& options, std::span<const CaseDescriptor> table,
                         std::optional<Shard> shard) {
  ChosenCases chosen{select_cases(options, table), shuffle_seed_for(options)};
  if (shard) keep_shard(chosen.selection, *shard);
  if (chosen.shuffle_seed) shuffle_cases(chosen.selection.cases, *chosen.shuffle_seed);
  return chosen;
}

}  // namespace runner::detail
