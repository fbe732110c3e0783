// LatentDirichletAllocation: topics of a non-negative document-term matrix
// by fixed passes of two normalised products (documents from topics, topics
// from documents), from seeded uniform topics; transform is one document
// step. check_non_negative, the non-negativity check NMF and the chi-square
// score share, lives here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::decomposition {

// InvalidInput "negative values in {name} — this is not supported" at the
// first entry that is not >= 0 (a NaN fails too).
Result<void, MlError> check_non_negative(MatrixView x, std::string_view name);

// In place: each row whose sum (from -0.0, in column order) is > 0 is
// divided by it; other rows are left as they are.
void normalize_rows(Matrix& m);

struct FittedLatentDirichletAllocation {
  Matrix components;  // n_components x n_features, rows summing to 1
  std::uint64_t n_iter = 0;
  std::size_t n_features = 0;
  double doc_topic_prior = 0.0;  // resolved
  Matrix doc_topic;              // n_documents x n_components
};

struct LatentDirichletAllocation {
  std::optional<double> doc_topic_prior = std::nullopt;   // absent: 1 / n_components
  std::optional<double> topic_word_prior = std::nullopt;  // absent: 1 / n_components
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_components = 10;
  std::int64_t max_iter = 10;
  double learning_decay = 0.7;  // reported by the map, not read by the fit

  static Result<FittedLatentDirichletAllocation, MlError> fit(const LatentDirichletAllocation& config, MatrixView x);
  static Result<Matrix, MlError> transform(const FittedLatentDirichletAllocation& fitted, MatrixView x);
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
