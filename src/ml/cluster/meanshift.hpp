// MeanShift: every row shifted to the mean of the rows within bandwidth of
// its position (flat kernel, inclusive, summed in row order) until its
// squared shift falls below tol^2 or max_iter passes; the modes are then
// grouped in row order against the centres found so far, each taking the
// first centre (in creation order) strictly within (bandwidth / 2)^2, and
// every centre becomes the mean of its members' modes. Without a bandwidth
// it is estimated: the upper median over the rows of each row's
// max(n / 3, 1)-th nearest distance (1.0 for one row). predict is the
// nearest-centre rule, 0 for every row when there are no centres.
//
// Checks in order: non-finite input, no rows, bandwidth when given (NaN,
// then > 0), max_iter (>= 0).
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

struct FittedMeanShift {
  std::vector<std::uint64_t> labels;
  Matrix cluster_centers;
  std::size_t n_clusters = 0;
  double bandwidth = 0.0;
  std::uint64_t n_iter = 0;  // the most iterations any seed ran
};

struct MeanShift {
  static constexpr std::string_view name = "MeanShift";
  std::optional<double> bandwidth;
  std::int64_t max_iter = 300;
  double tol = 0.00001;

  static Result<FittedMeanShift, MlError> fit(const MeanShift& config, MatrixView x);
  static std::vector<double> predict(const FittedMeanShift& fitted, MatrixView x);
  ParamMap get_params() const;
  MeanShift with_params(const ParamMap& params) const;
};

// The bandwidth estimate of a fit without one (n >= 1 rows).
double estimate_bandwidth(MatrixView x);

}  // namespace quorvel::ml::cluster
