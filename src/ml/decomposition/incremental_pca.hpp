// IncrementalPCA: PCA built batch by batch. The state keeps the running
// column means and population variances and the previous batches' axes
// weighted by their singular values; each batch is centred on its own mean,
// stacked under that summary with one row for the shift between the old and
// the batch mean, and decomposed again (s and Vt only): with every
// component kept, a fit in batches equals the PCA of all rows, and
// explained_variance is s^2 / (n_samples_seen - 1) after every batch.
//
// partial_fit commits only on success: the new mean, variance, axes and
// n_samples_seen are computed into a copy and swapped in at the end, so a
// batch of the wrong width, a non-finite batch or a failing decomposition
// leaves the state exactly as it was. batch_size 0 (the batching would never
// advance) is refused at fit with "must be >= 1", like a negative one.
// With whiten, a component of variance <= 1e-15 gives an all-zero column.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/decomposition/frame.hpp"

namespace quorvel::ml::decomposition {

struct FittedIncrementalPCA {
  Matrix components;                        // k x n_features, k <= n_components
  std::vector<double> explained_variance;   // n_components values, zeros from k on
  std::vector<double> mean;                 // n_features
  std::vector<double> var;                  // n_features, divisor n_samples_seen
  std::vector<double> singular_values;      // k
  std::uint64_t n_samples_seen = 0;
  std::size_t n_features = 0;
  std::size_t n_components = 0;
  bool whiten = false;

  friend bool operator==(const FittedIncrementalPCA&, const FittedIncrementalPCA&) = default;
};

struct IncrementalPCA {
  using Fitted = FittedIncrementalPCA;
  std::optional<std::int64_t> batch_size = std::nullopt;
  std::int64_t n_components = 2;
  bool whiten = false;

  static Result<FittedIncrementalPCA, MlError> fit(const IncrementalPCA& config, MatrixView x);
  static Result<void, MlError> partial_fit(FittedIncrementalPCA& state, MatrixView x);
  static Result<Matrix, MlError> transform(const FittedIncrementalPCA& state, MatrixView x);
  static Result<Fitting<FittedIncrementalPCA>, MlError> fit_transform(const IncrementalPCA& config, MatrixView x);
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
