// Birch: the rows compressed into subclusters, each a clustering feature
// (count, linear sum, sum of squared norms), kept in an ordered list of
// leaves of at most branching_factor features; a leaf that overflows splits
// around its farthest pair and both halves go to the end of the list. With
// n_clusters set, the global step merges the closest pair of features until
// that many remain. Labels are the nearest centre of every row; predict is
// the nearest-centre rule, -1 for every row when there are no centres.
//
// Checks in order: non-finite input, threshold (NaN, then > 0),
// branching_factor (>= 2), n_clusters when set (>= 1: 0 would make the
// global step read past a one-entry list), all before any row is inserted.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::cluster {

struct ClusteringFeature {
  std::vector<double> linear_sum;
  std::uint64_t n = 0;
  double squared_sum = 0.0;
};

struct FittedBirch {
  std::vector<std::uint64_t> labels;
  Matrix cluster_centers;
  std::size_t n_clusters = 0;
};

struct Birch {
  static constexpr std::string_view name = "Birch";
  double threshold = 0.5;
  std::int64_t branching_factor = 50;
  std::optional<std::int64_t> n_clusters;

  static Result<FittedBirch, MlError> fit(const Birch& config, MatrixView x);
  static std::vector<double> predict(const FittedBirch& fitted, MatrixView x);
  ParamMap get_params() const;
  Birch with_params(const ParamMap& params) const;
};

// The Euclidean distance between two features' centroids over the shorter
// of their lengths.
double subcluster_distance(const ClusteringFeature& a, const ClusteringFeature& b);
// The global step: merges the closest pair (lowest positions on ties) until
// `target` (>= 1) features remain; gives the resulting count.
std::size_t merge_subclusters(std::vector<ClusteringFeature>& features, std::size_t target);

}  // namespace quorvel::ml::cluster
