// What every ensemble classifier and member draw shares: the class list of
// the truncated labels, the later-wins argmax, accuracy, the rounded and
// saturating draw counts, the member seeds and the 64-bit row draw.
//
// Classes: the member trees predict a label truncated toward zero,
// saturating (1.7 -> 1.0, NaN -> 0.0; cart.hpp), so an ensemble's classes
// are built from the same truncated labels and a member's prediction is
// matched to a class by exact bit pattern. The distinct truncated labels
// are ordered by their 64-bit patterns read as unsigned integers:
// non-negative labels ascending, then negative labels descending ({-2, -1,
// 0, 1} gives [0, 1, -1, -2]).
//
// All are pure functions of their arguments (member_seeds of an unset
// random_state draws entropy); safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ml/core/matrix.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::ensemble::kit {

// y truncated toward zero into a signed 64-bit label, saturating, NaN 0,
// given back as a float: the label a member tree predicts for it.
double truncated_label(double y) noexcept;

class ClassList {
 public:
  ClassList() = default;
  // The distinct truncated labels of y in bit-pattern order.
  static ClassList of_labels(VectorView y);

  const std::vector<double>& values() const noexcept { return values_; }
  std::size_t size() const noexcept { return values_.size(); }
  // The class whose value has exactly the bit pattern of `label`, if any.
  std::optional<std::size_t> index_of(double label) const noexcept;

  friend bool operator==(const ClassList&, const ClassList&) = default;

 private:
  std::vector<double> values_;
  std::vector<std::uint64_t> bits_;  // ascending, one per value
};

// The index of the largest value, scanning upward from index 0: a later
// index replaces the best unless the best is strictly greater, so ties and
// NaN go to the later index. 0 for an empty span.
std::size_t later_wins_argmax(std::span<const double> values) noexcept;

// The pairs (prediction, target) up to the shorter of the two whose
// absolute difference is below 1e-10, divided by the number of targets
// (an empty y gives NaN).
double accuracy(std::span<const double> predictions, VectorView y) noexcept;

// `count` rounded to the nearest integer, halves away from zero (2.5 -> 3),
// then made a count: negative and NaN give 0, beyond 2^64 - 1 saturates.
std::size_t rounded_count(double count) noexcept;

// ceil(sqrt(d)): the default column count of a forest member.
std::size_t sqrt_columns(std::size_t d) noexcept;

// Member i's seed: the first 64-bit output of the i-th fork_rng child of
// make_rng(random_state), all drawn before any member is built.
std::vector<std::uint64_t> member_seeds(std::optional<std::uint64_t> random_state, std::size_t n_members);

// A uniform row in 0 .. n - 1 (n >= 1) by 64-bit draws whatever n is (the
// rows of a bootstrap; MlRng::below switches to 32-bit draws for small n).
std::uint64_t draw_row(MlRng& rng, std::uint64_t n) noexcept;

}  // namespace quorvel::ml::ensemble::kit
