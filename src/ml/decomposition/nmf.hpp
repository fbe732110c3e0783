// NMF: non-negative matrix factorisation by multiplicative updates.
// Its configuration record and parameter map are in place; the fit lands
// with the algorithm.
#pragma once

#include <cstdint>
#include <optional>

#include "ml/core/estimator.hpp"

namespace quorvel::ml::decomposition {

struct NMF {
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_components = 2;
  std::int64_t max_iter = 200;
  double tol = 1e-4;
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
