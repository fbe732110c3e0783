// KNNImputer: each missing entry (missing.hpp's rule) of a row is filled from
// the training rows nearest to it. Fit checks the neighbour count and keeps a
// copy of the fitting matrix (missing and non-finite entries allowed); all
// work happens in transform.
//
// Fit: n_neighbors by the count rule (InvalidParameter `n_neighbors` "must be
// >= 1, got {k}"), then "must be <= n_samples ({rows}), got {k}" above the
// row count (so an empty matrix always fails).
//
// Transform: DimensionMismatch ("{n} features", "{cols} features") on another
// column count. Each row with a missing entry measures every training row
// over the coordinates both have (k of n): sqrt((n / k) * S), S the squared
// differences added in column order. Rows with k = 0 or a distance that is
// not finite (NaN, inf) are no candidates. The u = min(n_neighbors,
// candidates) nearest are taken, ties by lower training row; each missing
// column j becomes the weighted mean of t[j] over those of the u that have
// it (Uniform: 1 each; InverseDistance: 1 / d, 1e15 at d = 0), sums in that
// order from -0.0. If none of the u has it, the entry stays as it was (the
// imputer does not look further down), so an all-missing row comes back
// unchanged. Distances always read the input rows, never filled ones.
//
// Rows are split over the shared pool; each row is worked on alone, its
// distance list (training rows long) made once per task and reused, so the
// n x m distances never exist at once: memory is O(m) per thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/preprocessing/fit_transformed.hpp"
#include "ml/preprocessing/missing.hpp"

namespace quorvel::ml::preprocessing {

enum class KnnWeighting : std::uint8_t { Uniform = 0, InverseDistance = 1 };

struct KNNImputerParams {
  std::int64_t n_neighbors = 5;
  double missing_marker = kNaNMarker;
  KnnWeighting weighting = KnnWeighting::Uniform;
};

class FittedKNNImputer final : public DynTransformer {
 public:
  FittedKNNImputer(Matrix training, std::size_t n_neighbors, double missing_marker, KnnWeighting weighting)
      : training_(std::move(training)), n_neighbors_(n_neighbors), missing_marker_(missing_marker), weighting_(weighting) {}

  Result<Matrix, MlError> transform(MatrixView x) const;
  const Matrix& training() const noexcept { return training_; }
  std::size_t n_neighbors() const noexcept { return n_neighbors_; }
  double missing_marker() const noexcept { return missing_marker_; }
  std::size_t n_features() const noexcept { return training_.cols(); }
  KnnWeighting weighting() const noexcept { return weighting_; }

  QV_ML_TRANSFORMER_SLOTS;

 private:
  Matrix training_;
  std::size_t n_neighbors_;
  double missing_marker_;
  KnnWeighting weighting_;
};

class KNNImputer final : public DynTransformer {
 public:
  KNNImputer() = default;
  explicit KNNImputer(KNNImputerParams params) : params_(params) {}

  const KNNImputerParams& params() const noexcept { return params_; }

  Result<FittedKNNImputer, MlError> fit(MatrixView x) const;
  Result<FitTransformed<FittedKNNImputer>, MlError> fit_transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  KNNImputerParams params_;
};

}  // namespace quorvel::ml::preprocessing
