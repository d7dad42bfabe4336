/*
 * Checks how the cases for a run are chosen and ordered. select_cases copies the matching cases
 * out of a table and counts the rest as filtered out, keep_shard then narrows such a selection in
 * place and raises that count, and shuffle_cases reorders a list of cases from a seed. Most
 * expectations compare lists of names, which the helpers here build from the descriptors.
 */
#include "execution/selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace runner::detail {
namespace {

// Gives each descriptor a body; no test here runs a case.
void noop() {}

CaseDescriptor named(std::string_view name, bool ignore = false,
                     ShouldPanic should_panic = ShouldPanic::no()) {
  CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.ignore = ignore;
  descriptor.should_panic = should_panic;
  descriptor.run = noop;
  return descriptor;
}

// The order matters to the tests: expected lists follow it, beta is looked up at index 2, and the
// shard tests rely on the positions 0 to 4. Changing a row means going through those expectations
// again.
const std::vector<CaseDescriptor> kTable = {
    named("alpha"),
    named("alpha_beta", false, ShouldPanic::yes()),
    named("beta", true),
    named("gamma", false, ShouldPanic::with_text("x")),
    named("gamma_ignored", true),
};

struct SelectionCase {
  std::string label;
  RunOptions options;
  std::vector<std::string> kept;  // "name" or "name!" for a case treated as ignored
};

// Only the filters must be given; the defaults select everything and leave ignored cases ignored,
// so each row names just the options it is about.
RunOptions with(std::vector<std::string> filters, std::vector<std::string> skip = {},
                bool exact = false, IgnoredMode mode = IgnoredMode::no,
                bool exclude_should_panic = false) {
  RunOptions options;
  options.filters = std::move(filters);
  options.skip = std::move(skip);
  options.exact = exact;
  options.ignored_mode = mode;
  options.exclude_should_panic = exclude_should_panic;
  return options;
}

// Marks a case that is still ignored with "!", so one list shows both which cases were kept and
// how each will be treated.
std::vector<std::string> describe(const Selection& selection) {
  std::vector<std::string> kept;
  for (const CaseDescriptor& c : selection.cases)
    kept.push_back(std::string(c.name) + (c.ignore ? "!" : ""));
  return kept;
}

TEST(SelectCases, KeepsTableOrderAndAppliesEveryRule) {
  // In "filter then skip" the letter "a" matches all five names, and skipping "beta" then removes
  // alpha_beta and beta, which leaves three. The two modes that run ignored cases clear the flag,
  // so their expected names carry no "!".
  const std::vector<SelectionCase> cases = {
      {"no options", with({}), {"alpha", "alpha_beta", "beta!", "gamma", "gamma_ignored!"}},
      {"substring filter", with({"alpha"}), {"alpha", "alpha_beta"}},
      {"any of several filters",
       with({"gamma_", "beta"}),
       {"alpha_beta", "beta!", "gamma_ignored!"}},
      {"exact filter", with({"alpha"}, {}, true), {"alpha"}},
      {"exact filter matching nothing", with({"alph"}, {}, true), {}},
      {"filter is case-sensitive", with({"ALPHA"}), {}},
      {"skip by substring", with({}, {"beta", "ignored"}), {"alpha", "gamma"}},
      {"exact skip", with({}, {"alpha"}, true), {"alpha_beta", "beta!", "gamma", "gamma_ignored!"}},
      {"filter then skip", with({"a"}, {"beta"}), {"alpha", "gamma", "gamma_ignored!"}},
      {"exclude should_panic",
       with({}, {}, false, IgnoredMode::no, true),
       {"alpha", "beta!", "gamma_ignored!"}},
      {"include ignored",
       with({}, {}, false, IgnoredMode::include),
       {"alpha", "alpha_beta", "beta", "gamma", "gamma_ignored"}},
      {"only ignored", with({}, {}, false, IgnoredMode::only), {"beta", "gamma_ignored"}},
      {"only ignored, filtered", with({"gamma"}, {}, false, IgnoredMode::only), {"gamma_ignored"}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Selection selection = select_cases(c.options, kTable);
    EXPECT_EQ(c.kept, describe(selection));
    // A dropped case counts once, whichever rule dropped it: the substring filter "alpha" keeps 2
    // of 5, so 3 are filtered out.
    EXPECT_EQ(kTable.size() - c.kept.size(), selection.filtered_out);
  }
}

TEST(SelectCases, CopiesLeaveTheTableUnchanged) {
  const Selection selection = select_cases(with({}, {}, false, IgnoredMode::include), kTable);
  // Nothing is dropped in this mode, so index 2 is beta in the selection as well as in the table.
  EXPECT_FALSE(selection.cases[2].ignore);
  EXPECT_TRUE(kTable[2].ignore);
}

// The names live in storage, since named takes only a view of the text. The caller must keep
// storage alive, and unchanged, for as long as it uses the cases. All names are in place before
// the first view is taken, so growth of the vector cannot move them afterwards.
std::vector<CaseDescriptor> numbered(std::size_t count, std::vector<std::string>& storage) {
  storage.clear();
  storage.reserve(count);
  for (std::size_t i = 0; i < count; ++i) storage.push_back("case_" + std::to_string(i));
  std::vector<CaseDescriptor> cases;
  cases.reserve(count);
  for (const std::string& name : storage) cases.push_back(named(name));
  return cases;
}

std::vector<std::string> names(const std::vector<CaseDescriptor>& cases) {
  std::vector<std::string> result;
  result.reserve(cases.size());
  for (const CaseDescriptor& c : cases) result.emplace_back(c.name);
  return result;
}

TEST(ShuffleCases, SameSeedAndSelectionGiveTheSameOrder) {
  std::vector<std::string> storage;
  std::vector<CaseDescriptor> first = numbered(50, storage);
  // Copied before either list is shuffled, so both start from the same order.
  std::vector<CaseDescriptor> second = first;
  shuffle_cases(first, 12345);
  shuffle_cases(second, 12345);
  EXPECT_EQ(names(first), names(second));
}

TEST(ShuffleCases, IsAPermutationThatDependsOnTheSeed) {
  std::vector<std::string> storage;
  const std::vector<CaseDescriptor> original = numbered(50, storage);
  std::vector<CaseDescriptor> one = original;
  std::vector<CaseDescriptor> other = original;
  shuffle_cases(one, 1);
  shuffle_cases(other, 2);
  EXPECT_NE(names(one), names(other));
  EXPECT_NE(names(original), names(one));
  // Once sorted, both lists must be equal, which shows that no case was lost or doubled. The
  // original needs sorting too, because text order puts case_10 before case_2.
  std::vector<std::string> sorted = names(one);
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected = names(original);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, sorted);
}

TEST(ShuffleCases, DependsOnTheNames) {
  // Same seed, same count, other names: the stream differs, so the permutation of positions does.
  std::vector<std::string> storage_a;
  std::vector<std::string> storage_b;
  std::vector<CaseDescriptor> a = numbered(30, storage_a);
  std::vector<CaseDescriptor> b = numbered(30, storage_b);
  // Appending may move a string's characters, which leaves the views in b unusable. The next loop
  // renews each view before anything reads it.
  for (std::string& name : storage_b) name += "_x";
  for (std::size_t i = 0; i < b.size(); ++i) b[i].name = storage_b[i];
  shuffle_cases(a, 7);
  shuffle_cases(b, 7);
  std::vector<std::string> a_positions = names(a);
  std::vector<std::string> b_positions = names(b);
  // Removes the two characters of "_x", so "case_4_x" becomes "case_4" and the names stand for
  // original positions in both lists.
  for (std::string& name : b_positions) name.resize(name.size() - 2);
  EXPECT_NE(a_positions, b_positions);
}

TEST(ShuffleCases, EmptyAndSingleSelectionsStay) {
  std::vector<CaseDescriptor> none;
  shuffle_cases(none, 99);
  EXPECT_TRUE(none.empty());
  std::vector<CaseDescriptor> one = {named("only")};
  shuffle_cases(one, 99);
  EXPECT_EQ("only", one[0].name);
}

TEST(KeepShard, ShardsTogetherKeepEveryCaseOnceAndCountTheRestAsFilteredOut) {
  RunOptions options;
  options.ignored_mode = IgnoredMode::include;
  const Selection all = select_cases(options, kTable);
  std::vector<std::string> seen;
  for (std::size_t index = 0; index < 3; ++index) {
    // Selected anew for each shard, because keep_shard changes the selection it is given.
    Selection part = select_cases(options, kTable);
    keep_shard(part, Shard{index, 3});
    // Cases left to other shards add to the count: shard 0 keeps 2 of 5 with none filtered out
    // before, so 0 + 5 - 2 = 3.
    EXPECT_EQ(all.filtered_out + all.cases.size() - part.cases.size(), part.filtered_out);
    for (const std::string& name : names(part.cases)) seen.push_back(name);
  }
  // The names come shard by shard: positions 0 and 3, then 1 and 4, then 2. Each case appears
  // once.
  EXPECT_EQ((std::vector<std::string>{"alpha", "gamma", "alpha_beta", "gamma_ignored", "beta"}),
            seen);
}

TEST(KeepShard, MoreShardsThanCasesLeaveSomeEmpty) {
  Selection part = select_cases(with({"gamma"}), kTable);
  ASSERT_EQ(2u, part.cases.size());
  // The two kept cases have positions 0 and 1, so index 3 of 4 matches neither. The 3 cases
  // dropped by the filter and the 2 dropped here make up the whole table.
  keep_shard(part, Shard{3, 4});
  EXPECT_TRUE(part.cases.empty());
  EXPECT_EQ(kTable.size(), part.filtered_out);
}

// Any total and index the settings accept select by the rule: position modulo total equals the
// index. Totals near the largest std::size_t once wrapped the step and kept every case.
TEST(KeepShard, EveryTotalAndIndexSelectsByTheRemainder) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  struct Row {
    Shard shard;
    std::vector<std::string> kept;
  };
  // With index 3 and total kMax, adding the total to position 3 wraps round to 2, a valid position
  // again, so a loop that simply steps by the total would not end at the table's end. The last two
  // rows have an index far beyond the table and keep nothing.
  const std::vector<Row> rows = {
      {Shard{0, 1}, {"alpha", "alpha_beta", "beta", "gamma", "gamma_ignored"}},
      {Shard{1, 2}, {"alpha_beta", "gamma"}},
      {Shard{4, 5}, {"gamma_ignored"}},
      {Shard{0, 6}, {"alpha"}},
      {Shard{3, kMax}, {"gamma"}},
      {Shard{3, kMax - 1}, {"gamma"}},
      {Shard{0, kMax}, {"alpha"}},
      {Shard{kMax - 1, kMax}, {}},
      {Shard{kMax / 2, kMax / 2 + 1}, {}},
  };
  RunOptions options;
  options.ignored_mode = IgnoredMode::include;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.shard.index) + " of " + std::to_string(row.shard.total));
    Selection part = select_cases(options, kTable);
    keep_shard(part, row.shard);
    EXPECT_EQ(row.kept, names(part.cases));
    EXPECT_EQ(kTable.size() - row.kept.size(), part.filtered_out);
  }
}

TEST(ShuffleSeed, GivenSeedWinsAndNoShuffleMeansNone) {
  RunOptions options;
  EXPECT_EQ(std::nullopt, shuffle_seed_for(options));
  options.shuffle = true;
  // With shuffling on and no seed given, one is made up. Its value is not predictable, so the test
  // only asks that there is one.
  EXPECT_TRUE(shuffle_seed_for(options).has_value());
  options.shuffle_seed = 42;
  EXPECT_EQ(std::optional<std::uint64_t>(42), shuffle_seed_for(options));
}

}  // namespace
}  // namespace runner::detail
