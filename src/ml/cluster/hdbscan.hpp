// HDBSCAN: clusters of varying density. The minimum spanning tree of the
// mutual-reachability graph (Prim's method from row 0 over the dense
// matrix) becomes a single-linkage hierarchy, condensed with the minimum
// cluster size, scored by stability and cut by excess of mass (the root may
// win); when no selected cluster keeps enough rows, the largest gap between
// sorted edge weights decides. Not registered; the Python class calls fit
// directly.
//
// Stability sums, over a cluster's rows, lambda at leaving minus lambda at
// birth (lambda = 1 / distance; distance 0 counts as the largest finite
// lambda of the tree). A selected cluster labels every row of its node,
// those that fell out of it on the way down included; a selected root
// leaves the rows that fell out of it before any split as noise.
// Probabilities are 1.0 for every labelled row and 0.0 for noise (no soft
// membership). Checks, in order: check_finite, min_cluster_size (a count
// >= 2), min_samples (unset: min_cluster_size; else a count >= 1),
// cluster_selection_epsilon (NaN, then < 0: "must be >= 0.0"). Fewer rows
// than min_cluster_size give all noise before any distance is computed;
// the n x n matrices pass the dense size limit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::cluster {

struct FittedHDBSCAN {
  std::vector<std::int64_t> labels;  // noise -1
  std::vector<double> probabilities;  // 1.0 labelled, 0.0 noise
  std::size_t n_clusters = 0;
};

struct HDBSCAN {
  static constexpr std::string_view name = "HDBSCAN";
  std::int64_t min_cluster_size = 5;
  std::optional<std::int64_t> min_samples;
  double cluster_selection_epsilon = 0.0;

  static Result<FittedHDBSCAN, MlError> fit(const HDBSCAN& config, MatrixView x);
  ParamMap get_params() const;
};

// Disjoint sets with union by rank and path halving; on equal ranks the
// root of b goes under the root of a.
class UnionFind {
 public:
  explicit UnionFind(std::size_t n);
  std::size_t find(std::size_t a) noexcept;
  void unite(std::size_t a, std::size_t b) noexcept;

 private:
  std::vector<std::size_t> parent_;
  std::vector<std::size_t> rank_;
};

}  // namespace quorvel::ml::cluster
