// KdTree: an index of training rows for k-nearest and radius queries under
// the Euclidean distance.
//
// Build: a node of m rows is a Leaf when m <= leaf_size (or X has no
// columns: there is nothing to split on, so the rows stay in one Leaf);
// otherwise its rows are stably sorted on column depth % n_features and
// split by position: the left child takes the first floor(m/2), the right
// the rest, the split value being the coordinate of the first right row.
// Nodes live in one vector and every leaf is a range of one index
// permutation; the build walks an explicit stack, so its depth is bounded
// by the rows (about log2(n / leaf_size) levels, O(n log^2 n) comparisons),
// never by the call stack, whatever the data (all rows equal included).
//
// Queries visit the near child first (left when query[dim] - value <= 0)
// and the far one only when it can hold an answer:
//   query_k(q, k)        the k nearest rows, ascending by (distance, row
//                        index) in the NaN-last order, so ties go to the
//                        lower row and the result equals a brute-force
//                        scan's; a far side is visited unless the k found
//                        so far are all strictly nearer than its cell (the
//                        distance the splits above bound it by, never less
//                        than the split's |diff|; a NaN visits it). k = 0
//                        gives none, k >= n every row. Once k rows are
//                        kept, a leaf row's sum stops as soon as it passes
//                        the k-th distance.
//   search_radius(q, r)  every row with distance <= r, in traversal order;
//                        the far side when r >= |diff|. A NaN r finds none.
// Both run on explicit stacks. The query row must have n_features values
// (the estimators check the width). A built tree is immutable; any number
// of threads may query it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ml/core/matrix.hpp"

namespace quorvel::ml::neighbors {

// sqrt of the sum of squared differences of two rows of equal length.
double euclidean_distance(const double* a, const double* b, std::size_t n) noexcept;

// A neighbour: training row and its distance.
struct Neighbor {
  std::size_t index = 0;
  double distance = 0.0;
  friend bool operator==(const Neighbor&, const Neighbor&) = default;
};

// (distance, index) ascending, NaN distances last.
bool nearer(const Neighbor& a, const Neighbor& b) noexcept;

class KdTree {
 public:
  struct Node {
    // A leaf's rows are order()[begin, end); a split has its children.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t left = 0;
    std::size_t right = 0;
    std::size_t dimension = 0;
    double value = 0.0;
    bool leaf = true;
  };

  // Owns a copy of `x` (rows x cols, finite: the fits check it first).
  static KdTree build(MatrixView x, std::size_t leaf_size);

  std::vector<Neighbor> query_k(std::span<const double> query, std::size_t k) const;
  std::vector<std::size_t> search_radius(std::span<const double> query, double radius) const;

  const Matrix& data() const noexcept { return data_; }
  const std::vector<Node>& nodes() const noexcept { return nodes_; }  // nodes()[0] is the root
  const std::vector<std::size_t>& order() const noexcept { return order_; }
  std::size_t leaf_size() const noexcept { return leaf_size_; }

 private:
  Matrix data_;
  std::vector<Node> nodes_;
  std::vector<std::size_t> order_;
  std::size_t leaf_size_ = 30;
};

}  // namespace quorvel::ml::neighbors
