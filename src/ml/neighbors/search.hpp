// NeighborIndex: the training rows of a neighbour estimator and the way
// they are searched, a KdTree up to 15 features, a full scan (brute force)
// from 16 on; and for_each_query, which answers the rows of a query matrix
// by fixed blocks on the shared pool.
//
// Both searches give the same neighbours: k nearest ascending by (distance,
// row index), NaN distances last (brute force: every distance, then a
// partial_sort of the first k); radius neighbours are every row within the
// radius (the tree's in traversal order, the scan's in row order).
// Immutable once built; any number of threads may search it at once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ml/core/matrix.hpp"
#include "ml/neighbors/kd_tree.hpp"

namespace quorvel::ml::neighbors {

// The widest data that still gets a tree.
inline constexpr std::size_t kMaxTreeFeatures = 15;

class NeighborIndex {
 public:
  static NeighborIndex build(MatrixView x, std::size_t leaf_size);

  std::vector<Neighbor> kneighbors(std::span<const double> query, std::size_t k) const;
  std::vector<Neighbor> radius_neighbors(std::span<const double> query, double radius) const;

  const Matrix& data() const noexcept { return tree_ ? tree_->data() : data_; }
  std::size_t rows() const noexcept { return data().rows(); }
  std::size_t cols() const noexcept { return data().cols(); }
  const KdTree* tree() const noexcept { return tree_ ? &*tree_ : nullptr; }

 private:
  std::optional<KdTree> tree_;
  Matrix data_;  // only without a tree (the tree keeps its own)
};

// Calls answer(i, row) for every row i of x, row being its values
// contiguous. Rows go by fixed blocks to the shared pool (a block's rows on
// one thread, in order); each call must only write what belongs to row i.
void for_each_query(MatrixView x, const std::function<void(std::size_t, std::span<const double>)>& answer);

}  // namespace quorvel::ml::neighbors
