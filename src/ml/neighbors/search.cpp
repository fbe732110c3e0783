/*
 * Answers neighbour queries from whichever storage build chose: a tree with its own rows, or a
 * plain matrix that is scanned. Both searches branch on tree_, while data() and cols() hide the
 * choice. for_each_query knows nothing of the index; it only deals out query rows to a callback.
 */
#include "ml/neighbors/search.hpp"

#include <algorithm>

#include "ml/core/pool.hpp"

namespace quorvel::ml::neighbors {
namespace {

constexpr std::size_t kQueryBlock = 64;

}  // namespace

NeighborIndex NeighborIndex::build(MatrixView x, std::size_t leaf_size) {
  NeighborIndex index;
  if (x.cols() <= kMaxTreeFeatures) {
    index.tree_ = KdTree::build(x, leaf_size);
  } else {
    index.data_ = x.to_matrix();
  }
  return index;
}

std::vector<Neighbor> NeighborIndex::kneighbors(std::span<const double> query, std::size_t k) const {
  if (tree_) return tree_->query_k(query, k);
  const std::size_t n = data_.rows();
  const std::size_t p = data_.cols();
  std::vector<Neighbor> all(n);
  const double* rows = data_.values().data();
  for (std::size_t i = 0; i < n; ++i) all[i] = {i, euclidean_distance(query.data(), rows + i * p, p)};
  // Clamping k to n keeps the middle iterator of partial_sort inside the vector when more rows are
  // asked for than exist.
  const std::size_t kept = std::min(k, n);
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(), nearer);
  all.resize(kept);
  return all;
}

std::vector<Neighbor> NeighborIndex::radius_neighbors(std::span<const double> query, double radius) const {
  std::vector<Neighbor> out;
  const double* rows = data().values().data();
  const std::size_t p = cols();
  if (tree_) {
    // The tree returns row indices only, so each distance is computed again here.
    for (std::size_t i : tree_->search_radius(query, radius)) {
      out.push_back({i, euclidean_distance(query.data(), rows + i * p, p)});
    }
    return out;
  }
  for (std::size_t i = 0; i < data_.rows(); ++i) {
    const double d = euclidean_distance(query.data(), rows + i * p, p);
    if (radius >= d) out.push_back({i, d});
  }
  return out;
}

void for_each_query(MatrixView x, const std::function<void(std::size_t, std::span<const double>)>& answer) {
  const std::size_t m = x.rows();
  const std::size_t p = x.cols();
  // Rounded up: 130 rows give 3 blocks, the last holding rows 128 and 129, and no rows give no
  // block.
  const std::size_t blocks = (m + kQueryBlock - 1) / kQueryBlock;
  auto block = [&](std::size_t b) {
    // One buffer serves the whole block, so the span given to answer holds row i only until that
    // call returns.
    std::vector<double> row(p);
    const std::size_t end = std::min(m, (b + 1) * kQueryBlock);
    for (std::size_t i = b * kQueryBlock; i < end; ++i) {
      for (std::size_t j = 0; j < p; ++j) row[j] = x(i, j);
      answer(i, row);
    }
  };
  if (blocks > 1) {
    for_each_index(blocks, block);
  } else {
    for (std::size_t b = 0; b < blocks; ++b) block(b);
  }
}

}  // namespace quorvel::ml::neighbors
