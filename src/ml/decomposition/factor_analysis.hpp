// FactorAnalysis: the latent factor model fitted by EM.
// Its configuration record and parameter map are in place; the fit lands
// with the algorithm.
#pragma once

#include <cstdint>
#include <optional>

#include "ml/core/estimator.hpp"

namespace quorvel::ml::decomposition {

struct FactorAnalysis {
  std::int64_t n_components = 2;
  std::int64_t max_iter = 1000;
  double tol = 1e-2;
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
