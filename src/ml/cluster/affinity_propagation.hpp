// AffinityPropagation: exemplars chosen by damped responsibility and
// availability messages over the full similarity matrix (minus squared
// distances; the preference, or the median of the other similarities, on
// the diagonal); every row is labelled with its most similar exemplar, -1
// for all when none emerged. predict is the nearest-centre rule over the
// exemplars, -1 for every row when there are none.
//
// One iteration costs O(n^2): the maximum over l != k of A[i][l] + S[i][l]
// is the row's largest value, or its second largest at the largest's own
// column, so each row is scanned once; the availability column sums are
// taken in row order. convergence_iter 0 behaves as 1. The n x n
// similarity, responsibility and availability matrices are sized through
// check_dense_size first. Checks in order: non-finite input, damping (NaN,
// then [0.5, 1.0)), max_iter (>= 1), convergence_iter (>= 0), a NaN
// preference.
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

struct FittedAffinityPropagation {
  std::vector<std::size_t> cluster_centers_indices;  // the exemplar rows, ascending
  Matrix cluster_centers;                            // the exemplar rows
  std::vector<std::int64_t> labels;                  // -1 when no exemplar emerged
  std::size_t n_clusters = 0;
  std::uint64_t n_iter = 0;
};

struct AffinityPropagation {
  static constexpr std::string_view name = "AffinityPropagation";
  double damping = 0.5;
  std::int64_t max_iter = 200;
  std::int64_t convergence_iter = 15;
  std::optional<double> preference;

  static Result<FittedAffinityPropagation, MlError> fit(const AffinityPropagation& config, MatrixView x);
  static std::vector<double> predict(const FittedAffinityPropagation& fitted, MatrixView x);
  ParamMap get_params() const;
  AffinityPropagation with_params(const ParamMap& params) const;
};

}  // namespace quorvel::ml::cluster
