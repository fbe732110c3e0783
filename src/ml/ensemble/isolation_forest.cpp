/*
 * Grows random isolation trees and scores rows by how short their paths through them are. A fit
 * draws all seeds first, then each task copies its subsample and grows one tree from it with its
 * own generator. The order at the end of the fit matters: scoring reads the trees and
 * path_normaliser, and the offset is taken from the scores of the training rows. Prediction scores
 * new rows the same way and compares them with that offset.
 */
#include "ml/ensemble/isolation_forest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/ensemble/kit/kit.hpp"
#include "ml/ensemble/members.hpp"

namespace quorvel::ml::ensemble {
namespace {

// A node still to be grown: the half-open range [begin, end) of the tree's row permutation, and
// its depth.
struct Pending {
  std::size_t begin = 0, end = 0, depth = 0;
};

// One tree over its subsample (column-major: column f of row i at
// s[f * m + i]).
tree::NodeTree build_tree(const std::vector<double>& s, std::size_t m, std::size_t d, std::size_t limit, MlRng& g) {
  // Holds positions within the subsample, not row numbers of the input. Splits permute this list
  // and leave `s` untouched.
  std::vector<std::size_t> rows(m);
  for (std::size_t i = 0; i < m; ++i) rows[i] = i;
  tree::PreorderBuilder<Pending> builder(Pending{0, m, 0});
  while (!builder.done()) {
    const Pending node = builder.next();
    const std::size_t r = node.end - node.begin;
    // Rows still together at a leaf are credited with the average depth further splitting would
    // add: 4 rows at depth 3 give 3 + 1.85 = 4.85.
    const double leaf = static_cast<double>(node.depth) + average_path_length(r);
    if (r <= 1 || node.depth >= limit) {
      builder.leaf(leaf);
      continue;
    }
    // One column is drawn per node, and a constant one ends the branch without trying another.
    const auto feature = static_cast<std::size_t>(kit::draw_row(g, d));
    const double* column = s.data() + feature * m;
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    for (std::size_t i = node.begin; i < node.end; ++i) {
      lo = std::min(lo, column[rows[i]]);
      hi = std::max(hi, column[rows[i]]);
    }
    if (std::abs(hi - lo) < 1e-15) {
      builder.leaf(leaf);
      continue;
    }
    const double u = static_cast<double>(g.next_u64() >> 11) * 0x1p-53;
    const double threshold = lo + (hi - lo) * u;
    const auto middle = std::stable_partition(rows.begin() + static_cast<std::ptrdiff_t>(node.begin),
                                              rows.begin() + static_cast<std::ptrdiff_t>(node.end),
                                              [&](std::size_t i) { return column[i] <= threshold; });
    const auto cut = static_cast<std::size_t>(middle - rows.begin());
    // Keeps both children non-empty. A column from -1e308 to 1e308 overflows hi - lo to infinity;
    // with u above 0 the threshold is infinite, all rows go left, and the node becomes a leaf.
    if (cut == node.begin || cut == node.end) {
      builder.leaf(leaf);
      continue;
    }
    builder.split(feature, threshold, Pending{node.begin, cut, node.depth + 1}, Pending{cut, node.end, node.depth + 1});
  }
  return std::move(builder).finish();
}

tree::NodeTree grow(MatrixView x, std::uint64_t seed, std::size_t psi, std::size_t limit) {
  MlRng g(seed);
  const std::size_t d = x.cols();
  const std::vector<std::size_t> picked = shuffled_indices(g, x.rows(), psi);
  // The copy is sized by the rows actually picked, because psi may be larger than the number of
  // rows.
  const std::size_t m = picked.size();
  std::vector<double> s(m * d);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t f = 0; f < d; ++f) s[f * m + i] = x(picked[i], f);
  }
  return build_tree(s, m, d, limit, g);
}

// Rows are scored in chunks of this many on the pool.
constexpr std::size_t kRowsPerTask = 512;

std::vector<double> scores_of(const FittedIsolationForest& forest, MatrixView x) {
  const std::size_t m = x.rows();
  std::vector<double> out(m);
  const double trees = static_cast<double>(forest.trees.size()), c = forest.path_normaliser;
  // The division rounds up so a partial last chunk is covered: 1000 rows give 2 chunks, the second
  // being 512 to 999. Each task writes only its own rows of `out`, so no lock is needed.
  kit::run_indexed((m + kRowsPerTask - 1) / kRowsPerTask, [&](std::size_t chunk) {
    const std::size_t lo = chunk * kRowsPerTask, hi = std::min(m, lo + kRowsPerTask);
    for (std::size_t r = lo; r < hi; ++r) {
      // Adding to -0.0 returns the other operand unchanged, including the sign of a zero.
      double total = -0.0;
      for (const tree::NodeTree& t : forest.trees) total += t.walk([&](std::size_t f) { return x(r, f); });
      // A mean path equal to c scores -0.5, half of c scores about -0.71, and a path of 0 scores
      // -1.
      out[r] = -std::pow(2.0, -(total / trees) / c);
    }
  });
  return out;
}

}  // namespace

double average_path_length(std::uint64_t m) noexcept {
  if (m <= 1) return 0.0;
  // The general formula would give about 0.15 for 2 rows, where a single split always separates
  // them. For 256 rows it gives about 10.24.
  if (m == 2) return 1.0;
  const double v = static_cast<double>(m);
  return 2.0 * (std::log(v - 1.0) + 0.5772156649) - 2.0 * (v - 1.0) / v;
}

Result<std::vector<double>, MlError> FittedIsolationForest::score_samples(MatrixView x) const {
  QV_TRY(detail::check_exact_width(n_features, x));
  return scores_of(*this, x);
}

Result<std::vector<double>, MlError> FittedIsolationForest::predict(MatrixView x) const {
  QV_TRY_ASSIGN(std::vector<double> labels, score_samples(x));
  for (double& v : labels) v = v <= offset ? -1.0 : 1.0;
  return labels;
}

Result<FittedIsolationForest, MlError> fit_isolation_forest(const IsolationForestParams& params, MatrixView x) {
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows(), d = x.cols();
  if (n == 0) return Err(MlError::invalid_input("X has 0 samples"));
  if (d == 0) return Err(MlError::invalid_input("IsolationForest requires at least 1 feature"));
  QV_TRY_ASSIGN(const std::size_t n_trees, check_count<std::size_t>("n_estimators", params.n_estimators, 1));
  std::size_t psi = std::min<std::size_t>(n, 256);
  if (params.max_samples) {
    QV_TRY_ASSIGN(psi, check_count<std::size_t>("max_samples", *params.max_samples, 2));
  }
  QV_TRY(check_not_nan("contamination", params.contamination));
  // Used only for the size checks. With n = 100 and max_samples = 256 the trees hold 100 rows, yet
  // the depth limit (8) and the normaliser still come from 256.
  const std::size_t rows_per_tree = std::min(n, psi);
  // A binary tree with r leaves has 2r - 1 nodes, so twice the rows bounds each tree.
  QV_TRY(check_dense_size(n_trees, 2 * rows_per_tree));
  QV_TRY(check_dense_size(rows_per_tree, d));
  const std::size_t limit = saturating_to_size(std::ceil(std::log2(static_cast<double>(psi))));
  const std::vector<std::uint64_t> seeds = kit::member_seeds(params.random_state, n_trees);
  FittedIsolationForest out;
  out.trees = kit::run_members<tree::NodeTree>(n_trees, [&](std::size_t i) { return grow(x, seeds[i], psi, limit); });
  out.path_normaliser = average_path_length(psi);
  out.n_features = d;
  std::vector<double> sorted = scores_of(out, x);
  // Plain < is not a valid sort order once a NaN is present.
  std::sort(sorted.begin(), sorted.end(), nan_last_less);
  // For n = 100 and contamination 0.1 this is index 10, the eleventh smallest score. The cap keeps
  // a contamination of 1 or more on the last score.
  const std::size_t idx =
      std::min(n - 1, saturating_to_size(std::ceil(static_cast<double>(n) * params.contamination)));
  out.offset = sorted[idx];
  return out;
}

}  // namespace quorvel::ml::ensemble
