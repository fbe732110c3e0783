// OPTICS: reachability ordering of the rows; predict gives the training labels (noise -1), one per training row.
// Its configuration record and parameter map are in place; the fit answers
// Unsupported until the algorithm lands, and the registered entry reaches it
// through the shared glue (frame.hpp).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::cluster {

struct FittedOPTICS {
  std::vector<std::int64_t> labels;  // noise -1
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

}  // namespace quorvel::ml::cluster
