/*
 * Turns targets into an ordered class list and supplies the seeds, row draws and counts the
 * ensembles build on. Class lookup relies on one shared order: values and bit patterns are stored
 * in step, sorted by pattern.
 */
#include "ml/ensemble/kit/labels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "ml/core/checks.hpp"

namespace quorvel::ml::ensemble::kit {

double truncated_label(double y) noexcept { return static_cast<double>(saturating_to_int64(y)); }

ClassList ClassList::of_labels(VectorView y) {
  std::vector<std::uint64_t> bits(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) bits[i] = std::bit_cast<std::uint64_t>(truncated_label(y[i]));
  // Sorting the integers, not the doubles, gives the order that the binary search in index_of
  // needs.
  std::sort(bits.begin(), bits.end());
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  ClassList out;
  out.values_.reserve(bits.size());
  for (const std::uint64_t b : bits) out.values_.push_back(std::bit_cast<double>(b));
  out.bits_ = std::move(bits);
  return out;
}

std::optional<std::size_t> ClassList::index_of(double label) const noexcept {
  const auto b = std::bit_cast<std::uint64_t>(label);
  const auto it = std::lower_bound(bits_.begin(), bits_.end(), b);
  if (it == bits_.end() || *it != b) return std::nullopt;
  return static_cast<std::size_t>(it - bits_.begin());
}

std::size_t later_wins_argmax(std::span<const double> values) noexcept {
  std::size_t best = 0;
  for (std::size_t k = 1; k < values.size(); ++k) {
    if (!(values[best] > values[k])) best = k;
  }
  return best;
}

double accuracy(std::span<const double> predictions, VectorView y) noexcept {
  const std::size_t pairs = std::min(predictions.size(), y.size());
  std::size_t correct = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    if (std::abs(predictions[i] - y[i]) < 1e-10) ++correct;
  }
  // Dividing by all targets means a target without a prediction counts as wrong.
  return static_cast<double>(correct) / static_cast<double>(y.size());
}

std::size_t rounded_count(double count) noexcept { return saturating_to_size(std::round(count)); }

std::size_t sqrt_columns(std::size_t d) noexcept {
  return saturating_to_size(std::ceil(std::sqrt(static_cast<double>(d))));
}

std::vector<std::uint64_t> member_seeds(std::optional<std::uint64_t> random_state, std::size_t n_members) {
  MlRng master = make_rng(random_state);
  std::vector<std::uint64_t> seeds;
  seeds.reserve(n_members);
  for (std::size_t i = 0; i < n_members; ++i) {
    MlRng child = fork_rng(master);
    // Seeds come one after another, so for a set random_state a larger ensemble keeps the smaller
    // one's seeds as its first ones.
    seeds.push_back(child.next_u64());
  }
  return seeds;
}

std::uint64_t draw_row(MlRng& rng, std::uint64_t n) noexcept {
  // Accepting only low halves up to `zone` gives each row equally many draws. For n = 3 the shift
  // is 62, so each row owns 2^62 draws and a quarter of all draws is retried. n = 0 would shift by
  // the full 64 bits, which is undefined.
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const unsigned __int128 p = static_cast<unsigned __int128>(rng.next_u64()) * n;
    if (static_cast<std::uint64_t>(p) <= zone) return static_cast<std::uint64_t>(p >> 64);
  }
}

}  // namespace quorvel::ml::ensemble::kit
