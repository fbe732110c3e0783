// AffinityPropagation: exemplars by damped message passing; predict is the nearest-centre rule over the exemplars, -1 for every row when there are none.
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

struct FittedAffinityPropagation {
  std::vector<std::int64_t> labels;  // -1 when no exemplar emerged
  Matrix cluster_centers;           // the exemplar rows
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
