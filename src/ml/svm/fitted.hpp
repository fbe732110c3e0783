// The fitted kernel machines: FittedSVC (SVC and NuSVC) and FittedSVR (SVR
// and NuSVR). Each keeps copies of its support-vector rows, so predicting
// never touches the training data, and its resolved kernel settings, from
// which every call builds its own kernel.
//
//   decision value(x) = intercept + sum_k dual_coef[k] K(support_vectors[k], x)
//   FittedSVC label   = classes[1] when the value is >= 0, else classes[0]
//                       (a NaN value gives classes[0])
//
// Both refuse another column count than the fit's with
// DimensionMismatch("{n_features} features", "{cols} features").
// Immutable once built; any number of threads may read one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/svm/kernels.hpp"

namespace quorvel::ml::svm {

struct FittedSVC {
  std::vector<std::size_t> support;      // training-row indices, ascending
  std::vector<double> classes;           // the two labels, ascending
  std::vector<std::size_t> n_support;    // support vectors encoded -1, then +1
  Matrix support_vectors;                // one row per entry of support
  std::vector<double> dual_coef;         // alpha_i * y_i (y_i = +-1)
  double intercept = 0.0;
  std::size_t n_features = 0;
  KernelSettings kernel;                 // gamma as resolved at fit

  Result<std::vector<double>, MlError> decision_function(MatrixView x) const;
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct FittedSVR {
  std::vector<std::size_t> support;
  Matrix support_vectors;
  std::vector<double> dual_coef;
  double intercept = 0.0;
  std::size_t n_features = 0;
  KernelSettings kernel;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

// The classifier record of a two-class solution: rows with |alpha| > 1e-7.
FittedSVC build_fitted_svc(MatrixView x, std::span<const double> signs, std::span<const double> alpha,
                           double intercept, std::vector<double> classes, const KernelSettings& kernel);
// The regressor record: rows with |beta| > 1e-7 in sample order.
FittedSVR build_fitted_svr(MatrixView x, std::span<const double> beta, double intercept,
                           const KernelSettings& kernel);

}  // namespace quorvel::ml::svm
