/*
 * Finds the positions that sort the values by ordering the integer keys of order_key. Short inputs
 * sort pairs of key and position; longer ones run radix passes from the lowest digit to the
 * highest, moving keys and positions together. Both routes must yield the same order.
 */
#include "ml/profiling/sorting.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "ml/profiling/statistics.hpp"

namespace quorvel::ml::profiling::detail {

namespace {

constexpr unsigned kDigitBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
// Rounds up: 74 / 11 = 6 passes, the last covering the top 9 bits.
constexpr unsigned kPasses = (64 + kDigitBits - 1) / kDigitBits;

}  // namespace

std::vector<std::uint64_t> sorted_positions(std::span<const double> values) {
  const std::size_t n = values.size();
  std::vector<std::uint64_t> keys(n);
  std::vector<std::uint64_t> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = order_key(values[i]);
    order[i] = i;
  }
  if (n < 512) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs(n);
    for (std::size_t i = 0; i < n; ++i) pairs[i] = {keys[i], i};
    std::sort(pairs.begin(), pairs.end());  // ties broken by position: stable
    for (std::size_t i = 0; i < n; ++i) order[i] = pairs[i].second;
    return order;
  }
  std::vector<std::array<std::size_t, kBuckets>> counts(kPasses);
  for (auto& c : counts) c.fill(0);
  // One scan can fill all histograms, since how often a digit occurs does not depend on the order
  // of the keys.
  for (std::uint64_t k : keys) {
    for (unsigned p = 0; p < kPasses; ++p) ++counts[p][(k >> (p * kDigitBits)) & (kBuckets - 1)];
  }
  std::vector<std::uint64_t> keys_out(n), order_out(n);
  for (unsigned p = 0; p < kPasses; ++p) {
    auto& c = counts[p];
    // A digit every key shares leaves the order as it is.
    if (std::any_of(c.begin(), c.end(), [n](std::size_t v) { return v == n; })) continue;
    std::size_t at = 0;
    // Turns counts into start slots: 3, 0, 2 become 0, 3, 3.
    for (auto& v : c) {
      const std::size_t here = v;
      v = at;
      at += here;
    }
    const unsigned shift = p * kDigitBits;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t slot = c[(keys[i] >> shift) & (kBuckets - 1)]++;
      keys_out[slot] = keys[i];
      order_out[slot] = order[i];
    }
    keys.swap(keys_out);
    order.swap(order_out);
  }
  return order;
}

}  // namespace quorvel::ml::profiling::detail
