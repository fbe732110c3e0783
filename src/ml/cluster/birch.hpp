// Birch: clustering-feature summaries of the rows; predict is the nearest-centre rule over the centres, -1 for every row when there are none.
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

struct FittedBirch {
  std::vector<std::uint64_t> labels;
  Matrix cluster_centers;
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

}  // namespace quorvel::ml::cluster
