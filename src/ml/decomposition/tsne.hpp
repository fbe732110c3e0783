// TSNE: the t-distributed stochastic neighbour embedding.
// Its configuration record and parameter map are in place; the fit lands
// with the algorithm.
#pragma once

#include <cstdint>
#include <optional>

#include "ml/core/estimator.hpp"

namespace quorvel::ml::decomposition {

struct TSNE {
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_components = 2;
  double perplexity = 30.0;
  double learning_rate = 200.0;
  std::int64_t n_iter = 1000;
  double theta = 0.5;  // 0 or less: the exact gradient
  std::int64_t early_exaggeration_iters = 250;
  double early_exaggeration = 12.0;
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
