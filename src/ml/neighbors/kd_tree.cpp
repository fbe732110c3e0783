#include "ml/neighbors/kd_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "ml/core/checks.hpp"

namespace quorvel::ml::neighbors {

double euclidean_distance(const double* a, const double* b, std::size_t n) noexcept {
  double s0 = 0.0, s1 = 0.0;
  std::size_t j = 0;
  for (; j + 2 <= n; j += 2) {
    const double d0 = a[j] - b[j];
    const double d1 = a[j + 1] - b[j + 1];
    s0 += d0 * d0;
    s1 += d1 * d1;
  }
  if (j < n) {
    const double d = a[j] - b[j];
    s0 += d * d;
  }
  return std::sqrt(s0 + s1);
}

namespace {

// euclidean_distance's sum in the same order, given up (+inf) once the
// partial sum passes `limit`: the terms only add, so the full distance
// would be beyond it too. A row that stays within gets exactly
// euclidean_distance's value.
double distance_within(const double* a, const double* b, std::size_t n, double limit) noexcept {
  double s0 = 0.0, s1 = 0.0;
  std::size_t j = 0;
  for (; j + 2 <= n; j += 2) {
    const double d0 = a[j] - b[j];
    const double d1 = a[j + 1] - b[j + 1];
    s0 += d0 * d0;
    s1 += d1 * d1;
    if (s0 + s1 > limit) return std::numeric_limits<double>::infinity();
  }
  if (j < n) {
    const double d = a[j] - b[j];
    s0 += d * d;
  }
  return std::sqrt(s0 + s1);
}

// Above the square of the k-th distance by far more than the rounding of a
// square root, so no row that could tie or beat it is given up.
constexpr double kLimitMargin = 1.0 + 1e-12;

}  // namespace

bool nearer(const Neighbor& a, const Neighbor& b) noexcept {
  if (nan_last_less(a.distance, b.distance)) return true;
  if (nan_last_less(b.distance, a.distance)) return false;
  return a.index < b.index;
}

KdTree KdTree::build(MatrixView x, std::size_t leaf_size) {
  KdTree tree;
  tree.data_ = x.to_matrix();
  tree.leaf_size_ = leaf_size;
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  // A leaf size of 0 would split single rows forever.
  const std::size_t leaf = std::max<std::size_t>(leaf_size, 1);
  tree.order_.resize(n);
  std::iota(tree.order_.begin(), tree.order_.end(), std::size_t{0});
  tree.nodes_.push_back(Node{0, n, 0, 0, 0, 0.0, true});
  struct Pending {
    std::size_t node;
    std::size_t depth;
  };
  std::vector<Pending> stack{{0, 0}};
  const Matrix& data = tree.data_;
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    const std::size_t begin = tree.nodes_[at.node].begin;
    const std::size_t end = tree.nodes_[at.node].end;
    const std::size_t m = end - begin;
    if (m <= leaf || p == 0) continue;  // stays a Leaf
    const std::size_t dimension = at.depth % p;
    const auto first = tree.order_.begin() + static_cast<std::ptrdiff_t>(begin);
    std::stable_sort(first, first + static_cast<std::ptrdiff_t>(m), [&](std::size_t a, std::size_t b) {
      return nan_last_less(data(a, dimension), data(b, dimension));
    });
    const std::size_t middle = begin + m / 2;
    const std::size_t left = tree.nodes_.size();
    tree.nodes_.push_back(Node{begin, middle, 0, 0, 0, 0.0, true});
    tree.nodes_.push_back(Node{middle, end, 0, 0, 0, 0.0, true});
    Node& split = tree.nodes_[at.node];
    split.leaf = false;
    split.left = left;
    split.right = left + 1;
    split.dimension = dimension;
    split.value = data(tree.order_[middle], dimension);
    stack.push_back({left + 1, at.depth + 1});
    stack.push_back({left, at.depth + 1});
  }
  return tree;
}

std::vector<Neighbor> KdTree::query_k(std::span<const double> query, std::size_t k) const {
  std::vector<Neighbor> heap;  // a max-heap under `nearer`: the worst kept first
  if (k == 0 || nodes_.empty()) return heap;
  heap.reserve(std::min(k, data_.rows()));
  const std::size_t p = data_.cols();
  // Each pending node carries the squared distance from the query to its
  // cell as far as the splits above tell (the sum of the squared offsets
  // per dimension, the offsets kept in `offsets`, p per pending node in
  // stack order): every row of the cell is at least that far, a tighter
  // bound than the last split's |diff| alone, and it prunes nothing that
  // could still enter the heap.
  struct Visit {
    std::size_t node;
    double bound;  // squared distance to the cell
  };
  std::vector<Visit> stack{{0, 0.0}};
  std::vector<double> offsets(p, 0.0);
  std::vector<double> current(p, 0.0);
  while (!stack.empty()) {
    const Visit visit = stack.back();
    stack.pop_back();
    std::copy_n(offsets.end() - static_cast<std::ptrdiff_t>(p), p, current.begin());
    offsets.resize(offsets.size() - p);
    // Skip only when the k kept are all strictly nearer than the cell (a
    // row exactly at the bound may still win on its lower index); a NaN on
    // either side visits.
    if (heap.size() == k && heap.front().distance < std::sqrt(visit.bound)) continue;
    const Node& node = nodes_[visit.node];
    if (node.leaf) {
      for (std::size_t i = node.begin; i < node.end; ++i) {
        const std::size_t row = order_[i];
        const double* values = data_.values().data() + row * p;
        const bool full = heap.size() == k;
        const double worst = full ? heap.front().distance : 0.0;
        // With k kept, a row is only measured as far as it can still enter
        // (a NaN k-th distance measures every row).
        const double distance = full && !std::isnan(worst)
                                    ? distance_within(query.data(), values, p, worst * worst * kLimitMargin)
                                    : euclidean_distance(query.data(), values, p);
        const Neighbor candidate{row, distance};
        if (heap.size() < k) {
          heap.push_back(candidate);
          std::push_heap(heap.begin(), heap.end(), nearer);
        } else if (nearer(candidate, heap.front())) {
          std::pop_heap(heap.begin(), heap.end(), nearer);
          heap.back() = candidate;
          std::push_heap(heap.begin(), heap.end(), nearer);
        }
      }
      continue;
    }
    const double diff = query[node.dimension] - node.value;
    const bool left_first = diff <= 0.0;
    // The far cell lies beyond the split plane: its offset in this
    // dimension becomes |diff|.
    const double old = current[node.dimension];
    const double far_bound = visit.bound - old * old + diff * diff;
    offsets.insert(offsets.end(), current.begin(), current.end());
    offsets[offsets.size() - p + node.dimension] = std::fabs(diff);
    stack.push_back({left_first ? node.right : node.left, far_bound});
    offsets.insert(offsets.end(), current.begin(), current.end());
    stack.push_back({left_first ? node.left : node.right, visit.bound});
  }
  std::sort_heap(heap.begin(), heap.end(), nearer);
  return heap;
}

std::vector<std::size_t> KdTree::search_radius(std::span<const double> query, double radius) const {
  std::vector<std::size_t> found;
  if (nodes_.empty()) return found;
  const std::size_t p = data_.cols();
  std::vector<std::size_t> stack{0};
  while (!stack.empty()) {
    const Node& node = nodes_[stack.back()];
    stack.pop_back();
    if (node.leaf) {
      for (std::size_t i = node.begin; i < node.end; ++i) {
        const std::size_t row = order_[i];
        if (radius >= euclidean_distance(query.data(), data_.values().data() + row * p, p)) found.push_back(row);
      }
      continue;
    }
    const double diff = query[node.dimension] - node.value;
    const bool left_first = diff <= 0.0;
    if (radius >= std::fabs(diff)) stack.push_back(left_first ? node.right : node.left);
    stack.push_back(left_first ? node.left : node.right);
  }
  return found;
}

}  // namespace quorvel::ml::neighbors
