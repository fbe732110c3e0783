// The fitted linear models and their prediction routines.
//
//   linear_predict(X, coef, intercept)     X coef + intercept per row
//   linear_decision_function(X, coef, b)   n_samples x coef.rows() scores, column j = X coef_j + b_j
//   classify_from_scores(scores, classes)  one column: classes[1] where the score is >= 0
//                                          (exactly 0 too), else classes[0] (NaN compares false);
//                                          more: the class of the highest score, a later column
//                                          winning a tie (>=)
// Each first checks the column count: DimensionMismatch("{n_features}
// features", "{cols} features"). X is not checked for NaN or infinity; they
// propagate. Zero rows give an empty result.
//
// Fitted models are plain values; any number of threads may predict from
// one at once. A large row-major X is split into fixed row ranges over the
// shared pool (a row's value does not depend on the split); otherwise the
// product runs on the calling thread through the BLAS (X read in place when
// row- or column-major, element by element otherwise).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::linear {

Result<std::vector<double>, MlError> linear_predict(MatrixView x, std::span<const double> coef, double intercept);
Result<Matrix, MlError> linear_decision_function(MatrixView x, MatrixView coef, std::span<const double> intercept);
std::vector<double> classify_from_scores(MatrixView scores, std::span<const double> classes);

// singular_values are those of the weighted, centred design; rank counts
// those above 1e-10 times the largest.
struct FittedLinearRegression {
  std::vector<double> coef;
  std::vector<double> singular_values;
  double intercept = 0.0;
  std::uint64_t rank = 0;
  std::uint64_t n_features = 0;
};

struct FittedRidge {
  std::vector<double> coef;
  double intercept = 0.0;
  std::uint64_t n_features = 0;
  std::uint64_t n_iter = 0;  // the solve is direct
};

struct FittedRidgeCV {
  std::vector<double> cv_mse;  // one leave-one-out error per alpha, in list order
  std::vector<double> coef;
  double chosen_alpha = 0.0;
  double intercept = 0.0;
  std::uint64_t n_features = 0;
};

// Two classes: one row, scoring the larger label; k >= 3: k rows in class
// order.
struct FittedRidgeClassifier {
  std::vector<double> classes;
  Matrix coef;
  std::vector<double> intercept;
  std::uint64_t n_features = 0;
};

struct FittedElasticNet {
  std::vector<double> coef;
  double intercept = 0.0;
  std::uint64_t n_iter = 0;  // coordinate sweeps run
  std::uint64_t n_features = 0;
};

Result<std::vector<double>, MlError> predict(const FittedLinearRegression& model, MatrixView x);
Result<std::vector<double>, MlError> predict(const FittedRidge& model, MatrixView x);
Result<std::vector<double>, MlError> predict(const FittedRidgeCV& model, MatrixView x);
Result<std::vector<double>, MlError> predict(const FittedRidgeClassifier& model, MatrixView x);
Result<std::vector<double>, MlError> predict(const FittedElasticNet& model, MatrixView x);

}  // namespace quorvel::ml::linear
