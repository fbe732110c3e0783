#include "ml/text/term_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quorvel::ml::text {
namespace {

bool count_then_term(const TermCount& a, const TermCount& b) {
  if (a.second != b.second) return a.second > b.second;
  return a.first < b.first;
}
bool term_only(const TermCount& a, const TermCount& b) { return a.first < b.first; }

// Both sorts against std::stable_sort on the same input. Under sort_by_term
// pairs of one term with different counts are equal keys, so an unstable
// merge shows as their counts out of input order.
void expect_like_reference(std::vector<TermCount> input) {
  auto ours = input;
  auto reference = input;
  sort_by_count_then_term(ours);
  std::stable_sort(reference.begin(), reference.end(), count_then_term);
  EXPECT_EQ(ours, reference);
  ours = input;
  reference = input;
  sort_by_term(ours);
  std::stable_sort(reference.begin(), reference.end(), term_only);
  EXPECT_EQ(ours, reference);
}

TEST(TermSort, TwentyFiveTiedItemsMatchAStableReference) {
  // 25 items, past the insertion-sort cut of 20: counts tied in threes,
  // terms 'a' < 'ab' < 'b' repeated with different counts.
  std::vector<TermCount> items;
  const std::vector<std::string> terms{"b", "ab", "a", "ab", "b"};
  for (std::uint64_t i = 0; i < 25; ++i) items.emplace_back(terms[i % terms.size()], i % 3);
  expect_like_reference(items);
  auto sorted = items;
  sort_by_term(sorted);
  // Stability: equal terms keep their input order of counts.
  std::vector<std::uint64_t> counts_of_a;
  for (const auto& [t, c] : sorted) {
    if (t == "a") counts_of_a.push_back(c);
  }
  std::vector<std::uint64_t> expected;
  for (const auto& [t, c] : items) {
    if (t == "a") expected.push_back(c);
  }
  EXPECT_EQ(counts_of_a, expected);
  sort_by_count_then_term(sorted);
  EXPECT_EQ(sorted.front(), (TermCount{"a", 2}));
  EXPECT_EQ(sorted.back(), (TermCount{"b", 0}));
}

TEST(TermSort, RandomListsAcrossTheCutMatchTheReference) {
  std::mt19937_64 gen(58);
  const std::vector<std::string> alphabet{"", "a", "ab", "abc", "b", "B", "\xc3\xa9", "\xff", std::string("a\0b", 3), "z"};
  for (std::size_t n : {0u, 1u, 2u, 19u, 20u, 21u, 40u, 41u, 200u}) {
    for (int round = 0; round < 5; ++round) {
      std::vector<TermCount> items;
      for (std::size_t i = 0; i < n; ++i) items.emplace_back(alphabet[gen() % alphabet.size()], gen() % 4);
      expect_like_reference(items);
    }
  }
}

TEST(TermSort, BytesCompareUnsignedAndPrefixFirst) {
  std::vector<TermCount> items{{"\xc3\xa9", 1}, {"z", 1}, {"ab", 1}, {"a", 1}, {"Z", 1}};
  sort_by_term(items);
  EXPECT_EQ(items, (std::vector<TermCount>{{"Z", 1}, {"a", 1}, {"ab", 1}, {"z", 1}, {"\xc3\xa9", 1}}));
}

}  // namespace
}  // namespace quorvel::ml::text
