// Label propagation and label spreading: a k-nearest-neighbour graph over
// all rows with weights exp(-gamma d^2) spreads the known labels (a label
// below 0 after truncation marks an unlabeled row) by a fixed-point
// iteration; a new row takes the class of the largest exp(-gamma d^2)-weighted
// sum of the label distributions of its n_neighbors nearest training rows
// (ties to the larger class).
//
//   propagation  T = W with rows divided by their sums; Y = T Y, labeled rows
//                reset to their one-hot rows after each step
//   spreading    S = D^-1/2 W D^-1/2; Y = alpha S Y + (1 - alpha) Y0; rows
//                normalised to sum 1 at the end
// The iteration stops after the step whose L1 change is below tol (strictly)
// or after max_iter steps.
//
// Fit checks, in order: check_consistent_length, check_finite(X),
// check_target(y) (a NaN label would become class 0), n_neighbors ("must
// be >= 1", -1 too; then "must be < n_samples ({n}), got {k}"), max_iter (a
// count >= 0), gamma
// and tol not NaN, spreading's alpha in [0, 1] (NaN refused), at least one
// labeled row ("no labeled samples found (all y == -1)"), then the n x n
// graph matrices within check_dense_size. Classes are the labeled keys
// ascending; neighbours are ordered by distance with a stable sort (NaN
// last, ties by index).
//
// Everything runs on the calling thread; fitted records are immutable.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::probabilistic {

struct LabelPropagationParams {
  std::int64_t n_neighbors = 7;
  std::int64_t max_iter = 1000;
  double tol = 1e-3;
  double gamma = 20.0;

  // {gamma, max_iter, n_neighbors, tol}.
  ParamMap get_params() const;
  LabelPropagationParams with_params(const ParamMap& map) const;
};

struct LabelSpreadingParams {
  std::int64_t n_neighbors = 7;
  std::int64_t max_iter = 1000;
  double tol = 1e-3;
  double gamma = 20.0;
  double alpha = 0.2;

  // {alpha, gamma, max_iter, n_neighbors, tol}.
  ParamMap get_params() const;
  LabelSpreadingParams with_params(const ParamMap& map) const;
};

struct FittedLabelPropagation {
  std::vector<std::int64_t> classes;
  Matrix label_distributions;  // n x k
  Matrix x_train;
  std::size_t n_features = 0;
  double gamma = 20.0;
  std::size_t n_neighbors = 7;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

Result<FittedLabelPropagation, MlError> fit_label_propagation(const LabelPropagationParams& params, MatrixView x,
                                                              VectorView y);
Result<FittedLabelPropagation, MlError> fit_label_spreading(const LabelSpreadingParams& params, MatrixView x,
                                                            VectorView y);

struct LabelPropagationFamily {
  using Params = LabelPropagationParams;
  using Fitted = FittedLabelPropagation;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) {
    return fit_label_propagation(p, x, y);
  }
  static ParamMap get_params(const Params& p) { return p.get_params(); }
  static Result<Params, MlError> with_params(const Params& p, const ParamMap& map) { return p.with_params(map); }
  static EstimatorKind kind(const Params&) { return EstimatorKind::Classifier; }
};

struct LabelSpreadingFamily {
  using Params = LabelSpreadingParams;
  using Fitted = FittedLabelPropagation;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) {
    return fit_label_spreading(p, x, y);
  }
  static ParamMap get_params(const Params& p) { return p.get_params(); }
  static Result<Params, MlError> with_params(const Params& p, const ParamMap& map) { return p.with_params(map); }
  static EstimatorKind kind(const Params&) { return EstimatorKind::Classifier; }
};

}  // namespace quorvel::ml::probabilistic
