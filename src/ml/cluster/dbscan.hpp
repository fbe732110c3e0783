// DBSCAN: density-connected clusters over the pairwise distances (each
// row's distances computed on the fly on the pool, with the bits of
// pairwise_distance_matrix, and never stored as a matrix), rows in no cluster
// labelled kNoiseLabel (-1). Not registered; the Python class calls fit
// directly.
//
// Neighbourhoods are inclusive (a distance equal to eps makes a neighbour)
// and count the row itself. Clusters grow breadth-first from the core rows
// in increasing order, and a labelled row is never relabelled, so a border
// row shared by two clusters keeps the first that reached it.
//
// Checks, in order: check_finite, eps (NaN, then <= 0: "must be > 0"),
// min_samples (a count >= 1), then the n x n size limit. No rows is no
// error: empty labels, no core rows, 0 clusters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::cluster {

struct FittedDBSCAN {
  std::vector<std::size_t> core_sample_indices;  // increasing
  std::vector<std::int64_t> labels;               // noise -1
  std::size_t n_clusters = 0;
};

struct DBSCAN {
  static constexpr std::string_view name = "DBSCAN";
  double eps = 0.5;
  std::int64_t min_samples = 5;

  static Result<FittedDBSCAN, MlError> fit(const DBSCAN& config, MatrixView x);
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::cluster
