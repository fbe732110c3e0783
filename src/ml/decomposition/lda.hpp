// LatentDirichletAllocation: topics of a document-term matrix.
// Its configuration record and parameter map are in place; the fit lands
// with the algorithm.
#pragma once

#include <cstdint>
#include <optional>

#include "ml/core/estimator.hpp"

namespace quorvel::ml::decomposition {

struct LatentDirichletAllocation {
  std::optional<double> doc_topic_prior = std::nullopt;   // absent: 1 / n_components
  std::optional<double> topic_word_prior = std::nullopt;  // absent: 1 / n_components
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_components = 10;
  std::int64_t max_iter = 10;
  double learning_decay = 0.7;
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
