// OPTICS: the reachability ordering of the rows over the pairwise distance
// matrix, cut into clusters by the xi method (steep drops and rises), with
// a threshold fallback when no steep area closes a cluster. Registered as
// "OPTICS"; its predict ignores X and gives the training labels (noise -1)
// as floats, one per training row.
//
// Checks, in order: check_finite, min_samples (a count >= 1), max_eps (NaN,
// then <= 0: "must be > 0 or INFINITY"; +inf allowed), xi (NaN, then
// outside (0, 1)), then the n x n size limit. No rows is no error.
//
// The seed list is taken smallest candidate first and, among equal
// candidates, the one appended last; the core distances run one task per
// row on the shared pool, so nothing depends on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::cluster {

struct FittedOPTICS {
  std::vector<std::size_t> ordering;    // every row once, in processing order
  std::vector<double> reachability;     // by position of ordering; +inf opens a run
  std::vector<double> core_distances;   // by row; +inf for a row that is not core
  std::vector<std::int64_t> labels;     // by row; noise -1
  std::size_t n_clusters = 0;           // largest label + 1
};

struct OPTICS {
  static constexpr std::string_view name = "OPTICS";
  std::int64_t min_samples = 5;
  double max_eps = std::numeric_limits<double>::infinity();
  double xi = 0.05;

  static Result<FittedOPTICS, MlError> fit(const OPTICS& config, MatrixView x);
  static std::vector<double> predict(const FittedOPTICS& fitted, MatrixView x);
  ParamMap get_params() const;
  OPTICS with_params(const ParamMap& params) const;
};

// The xi cut and its threshold fallback on a reachability plot: labels by
// position of the ordering (noise -1).
std::vector<std::int64_t> optics_extract(const std::vector<double>& reachability, double xi);

}  // namespace quorvel::ml::cluster
