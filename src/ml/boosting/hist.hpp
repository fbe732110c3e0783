// The histogram engine of the histogram gradient-boosting estimators:
// features binned into one-byte codes, per-bin sums of gradients and
// hessians, and one regression tree grown on a gradient/hessian pair per
// row by scanning bin boundaries, with histogram subtraction.
//
// Binning (bin_features), per column: its t distinct finite values d0 <
// ... < d(t-1) (NaN and +-inf left out); has_missing when it holds a NaN;
// budget b = max_bins, less 1 with a NaN, less 1 again (never below 0);
// e = min(t - 1, b) thresholds (0 when t <= 1), n_bins = e + 1.
//   quantile mode: when t - 1 <= e the thresholds are d0 .. d(t-2), every
//     distinct value but the last (so two distinct values can split);
//     otherwise threshold i - 1 is d(floor(i t / (e + 1)) - 1), i = 1 .. e.
//   uniform mode: d0 + i (d(t-1) - d0) / (e + 1), i = 1 .. e.
//   code of v: the smallest i with !(threshold i < v), or e (so +inf gets
//   e, -inf 0, and a NaN of a feature trained with NaN e, of one trained
//   without 0). bin_rows codes new rows by the same rule.
// build_histogram: per code, compensated (Kahan) sums of g and h and a
// 32-bit count over the sample list, in list order.
// grow_tree: from the root (all of the sample list, depth 0), a node of
// n rows has G, H (plain sums in list order) and value -G / (H + lambda);
// it is a leaf at max_depth, below 2 min_samples_leaf rows, or when no
// candidate has a gain > 0; a candidate is a feature (n_bins >= 2) and a
// code k with codes 0 .. k left, min_samples_leaf rows and at least one
// row on each side, and the monotone constraint met (1: left value <=
// right, 2: right <= left; NaN never skips); gain GL^2/(HL+l) + GR^2/(HR+l)
// - G^2/(H+l); the first strictly best wins (lowest feature, then code).
// The children keep the list order; the smaller one's histograms are built
// (the left on a tie), the larger's are the parent's minus them.
//   Nodes are appended in pre-order (a split before its left subtree,
//   then its right one); growth runs from an explicit stack, never
//   recursion, so no depth exhausts a thread's stack. Requiring a row on
//   each side keeps min_samples_leaf 0 from splitting off an empty child
//   (its gain is 0 but rounding could show it as positive) without end.
// evaluate_tree: from node 0, left when the row's code <= threshold_bin.
//
// Everything is a pure function of its inputs. grow_tree builds the
// histograms of one node's features in groups of four per pass over its
// rows, the groups as tasks on the shared pool, each feature's sums in
// list order, so trees do not depend on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ml/core/matrix.hpp"

namespace quorvel::ml::boosting {

struct FeatureBins {
  std::vector<double> thresholds;  // non-decreasing, at most 254
  bool has_missing = false;
  std::uint8_t n_bins = 1;
  friend bool operator==(const FeatureBins&, const FeatureBins&) = default;
};

struct BinnedData {
  // codes[f][i]: feature f of training row i.
  std::vector<std::vector<std::uint8_t>> codes;
  std::vector<FeatureBins> feature_bins;
  std::size_t n_samples = 0;
  std::size_t n_features = 0;
};

struct HistBin {
  double sum_gradients = 0.0;
  double sum_hessians = 0.0;
  std::uint32_t count = 0;
  friend bool operator==(const HistBin&, const HistBin&) = default;
};

struct HistNode {
  static constexpr std::uint32_t kLeaf = 0xFFFFFFFFu;
  std::uint32_t feature = kLeaf;  // kLeaf for a leaf
  std::uint8_t threshold_bin = 0;
  std::uint32_t left = 0, right = 0;
  double value = 0.0;  // a leaf's raw contribution
  bool is_leaf() const noexcept { return feature == kLeaf; }
  friend bool operator==(const HistNode&, const HistNode&) = default;
};

using HistTree = std::vector<HistNode>;

struct GrowSettings {
  double l2_regularization = 0.0;
  std::uint64_t max_depth = 6;
  std::uint64_t min_samples_leaf = 20;
  // One byte per feature; absent or beyond its end: unconstrained.
  const std::vector<std::uint8_t>* monotone_constraints = nullptr;
};

BinnedData bin_features(MatrixView x, std::uint8_t max_bins, bool uniform_bins);
// The code of one value under a feature's thresholds.
std::uint8_t code_of(const FeatureBins& bins, double v) noexcept;
// codes[f][r] for the rows of x (x has one column per entry of bins).
std::vector<std::vector<std::uint8_t>> bin_rows(MatrixView x, const std::vector<FeatureBins>& bins);

std::vector<HistBin> build_histogram(std::span<const std::uint8_t> codes, std::span<const double> gradients,
                                     std::span<const double> hessians, std::span<const std::size_t> samples,
                                     std::size_t n_bins);

// With row_values (one slot per training row), each sampled row's slot
// gets the value of the leaf it ends in (what evaluate_tree would give it).
HistTree grow_tree(const BinnedData& binned, std::span<const double> gradients, std::span<const double> hessians,
                   std::span<const std::size_t> samples, const GrowSettings& settings,
                   std::span<double> row_values = {});

// The leaf value of training row `row` of `codes` (codes[f][row]).
double evaluate_tree(const HistTree& tree, const std::vector<std::vector<std::uint8_t>>& codes,
                     std::size_t row) noexcept;

}  // namespace quorvel::ml::boosting
