// Internal to the CART trees: the exhaustive split searches of one node.
// Both examine every column in index order; within a column the rows with a
// value are sorted ascending (equal values keep the node's row order) and
// swept once with running sums or counts, and a candidate threshold is the
// midpoint of two neighbouring values at least 1e-15 apart. A candidate is
// kept when its gain beats the best so far strictly (beats 0 when there is
// none yet), so ties go to the lowest column, then the lowest threshold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ml/core/matrix.hpp"

namespace quorvel::ml::tree::detail {

struct SplitCandidate {
  std::size_t feature = 0;
  double threshold = 0.0;
  double gain = 0.0;
};

// Reused between the nodes of one fit.
struct SplitScratch {
  struct Item {
    double value;
    std::size_t pos;  // position in the node's row list
  };
  std::vector<Item> items;
  std::vector<std::uint64_t> left, right, missing, total;  // class counts
};

// rows: the node's training rows; ys[i] is the target of rows[i]; mean is
// their mean (summed left to right). Variance reduction; the rows whose
// value is NaN count in the parent term and in the divisor only.
std::optional<SplitCandidate> best_regression_split(MatrixView x, std::span<const std::size_t> rows,
                                                    std::span<const double> ys, double mean, SplitScratch& scratch);

// labels[i] is the encoded class (0 .. n_classes - 1) of rows[i]. Gini
// decrease, the missing rows counted on the side that scores lower.
std::optional<SplitCandidate> best_classification_split(MatrixView x, std::span<const std::size_t> rows,
                                                        std::span<const std::uint32_t> labels, std::size_t n_classes,
                                                        SplitScratch& scratch);

}  // namespace quorvel::ml::tree::detail
