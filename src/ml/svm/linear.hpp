// The linear support-vector machines, trained without kernels by
// full-batch subgradient descent on the primal with a fixed step:
// LinearSVC (hinge loss, two classes) and LinearSVR (epsilon-insensitive
// loss). Each pass reads every row once through X's view (never copied)
// with the w and b of the start of the pass, then takes one step; the pass
// count is bounded by max_iter, and spending it is not an error.
//
// LinearSVC fit, in order: check_consistent_length, check_finite(X),
// check_target(y); C > 0 (InvalidParameter "C" "must be > 0", NaN too);
// tol not NaN (a NaN tol would never stop); max_iter >= 0; the labels:
// "LinearSVC requires at least 2 classes", and three or more refused with
// "LinearSVC supports binary classification only (found {k} classes). Use
// OneVsRestClassifier(LinearSVC) for multi-class." (rather than answering
// only the smallest or largest label). Labels within 1e-10 of the larger
// are +1, the rest -1; step 1 / (C n + 1); per pass g = w / C plus, for
// each row with (w.x + b) y < 1, x (-y) / n (and -y / n for b); stop when
// tol > |(g, g_b)|.
// LinearSVR fit: the same data checks; C > 0, then epsilon >= 0
// (InvalidParameter "epsilon" "must be >= 0", NaN too); tol, max_iter as
// above; step 1 / (1 / C + n); rows whose residual leaves the closed tube
// [-epsilon, epsilon] add -+x / n.
// A LinearSVC fit whose weights come out not finite (a C so small that
// w / C overflows) is refused with Numerical "LinearSVC weights are not
// finite: scale the features" instead of a NaN model. (LinearSVR's step
// 1 / (1 / C + n) keeps every update within the features' range.)
// decision_function / predict: DimensionMismatch("{d} features", "{cols}
//   features") unless X has the training column count; LinearSVC labels
//   classes[1] where w.x + b >= 0, else classes[0] (NaN too).
//
// get_params: LinearSVC "C", "max_iter", "tol"; LinearSVR "C", "epsilon",
// "max_iter", "tol". with_params: LinearSVC reads "C", "tol" (Float) and
// "max_iter" (Int); LinearSVR only "C" and "epsilon" (Float). Neither
// validates or fails. Fits run on the calling thread; fitted models are
// immutable values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::svm {

struct LinearSVCParams {
  double C = 1.0;
  double tol = 1e-4;
  std::int64_t max_iter = 1000;
  friend bool operator==(const LinearSVCParams&, const LinearSVCParams&) = default;
};

struct LinearSVRParams {
  double C = 1.0;
  double epsilon = 0.0;
  double tol = 1e-4;
  std::int64_t max_iter = 1000;
  friend bool operator==(const LinearSVRParams&, const LinearSVRParams&) = default;
};

struct FittedLinearSVC {
  std::vector<double> classes;  // the two labels, ascending
  std::vector<double> coef;
  double intercept = 0.0;
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> decision_function(MatrixView x) const;
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct FittedLinearSVR {
  std::vector<double> coef;
  double intercept = 0.0;
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

Result<FittedLinearSVC, MlError> fit_linear_svc(const LinearSVCParams& params, MatrixView x, VectorView y);
Result<FittedLinearSVR, MlError> fit_linear_svr(const LinearSVRParams& params, MatrixView x, VectorView y);

ParamMap get_params(const LinearSVCParams& params);
LinearSVCParams with_params(LinearSVCParams params, const ParamMap& map);
ParamMap get_params(const LinearSVRParams& params);
LinearSVRParams with_params(LinearSVRParams params, const ParamMap& map);

}  // namespace quorvel::ml::svm
