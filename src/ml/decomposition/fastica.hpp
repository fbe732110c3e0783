// FastICA: independent components by symmetric fixed-point iterations.
// Its configuration record and parameter map are in place; the fit lands
// with the algorithm.
#pragma once

#include <cstdint>
#include <optional>

#include "ml/core/estimator.hpp"

namespace quorvel::ml::decomposition {

struct FastICA {
  std::optional<std::int64_t> n_components = std::nullopt;  // absent: every feature
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t max_iter = 200;
  double tol = 1e-4;
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
