// MeanShift: modes of a flat kernel; predict is the nearest-centre rule over the modes, 0 for every row when there are none.
// Its configuration record and parameter map are in place; the fit answers
// Unsupported until the algorithm lands, and the registered entry reaches it
// through the shared glue (frame.hpp).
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

}  // namespace quorvel::ml::cluster
