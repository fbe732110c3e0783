// Linear and quadratic discriminant analysis.
//
// Labels become class keys by saturating_to_int64 (1.9 and 1.2 are class 1);
// the classes are the keys ascending (sorted NaN-last before truncation) and
// a prediction gives the key back as a float. Both fits check, in order:
// check_consistent_length, check_finite(X) and check_target(y) (a NaN cell
// or label would otherwise fit an all-NaN model or become class 0), the
// parameters, at least 2 classes, then the p x p matrices within
// check_dense_size. Prediction checks the column count ("{p} features") and
// scans the class scores from the first with a running best that a later
// score replaces unless the best is strictly greater, so ties go to the
// larger label.
//
// LDA: priors, class means, the pooled within-class covariance S / (n - K)
// (more samples than classes are required: with n = K it is 0 / 0), with
// shrinkage s: (1 - s) S + s (trace S / p) I; the scalings are the strongest
// min(n_components, p, K - 1) left singular vectors of pinv(S) B (B the
// between-class scatter); coef = means pinv(S) and intercept_k = -0.5
// coef_k . mean_k + ln prior_k. n_components -1 is refused at fit; shrinkage
// NaN is refused.
//
// QDA: per class the covariance with divisor c - 1 (1 for one row), with
// reg_param > 0 adding reg_param * trace / p to the diagonal, its pinv and
// ln det. A class whose determinant is not positive (one row, rows on a
// line) fails the fit rather than give every row NaN probabilities. Scores
// ln prior - 0.5 (d' P d + ln det + p ln 2 pi), posteriors by a stable
// softmax. reg_param NaN is refused.
//
// Fits and predictions run on the calling thread; fitted records are
// immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::probabilistic {

struct LdaParams {
  std::optional<std::int64_t> n_components;
  std::optional<double> shrinkage;

  // Both keys, None when unset.
  ParamMap get_params() const;
  // An Int n_components, a Float shrinkage; None clears either.
  LdaParams with_params(const ParamMap& map) const;
  friend bool operator==(const LdaParams&, const LdaParams&) = default;
};

struct FittedLinearDiscriminantAnalysis {
  std::vector<double> priors;
  std::vector<std::int64_t> classes;
  Matrix scalings;  // n_components x p
  Matrix means;     // K x p
  std::vector<double> xbar;
  Matrix coef;  // K x p
  std::vector<double> intercept;
  std::size_t n_features = 0;

  Result<Matrix, MlError> decision_function(MatrixView x) const;
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct QdaParams {
  double reg_param = 0.0;

  ParamMap get_params() const;
  QdaParams with_params(const ParamMap& map) const;
  friend bool operator==(const QdaParams&, const QdaParams&) = default;
};

struct FittedQuadraticDiscriminantAnalysis {
  std::vector<Matrix> covariances;
  std::vector<double> priors;
  std::vector<std::int64_t> classes;
  std::vector<Matrix> precisions;
  std::vector<double> log_dets;
  Matrix means;  // K x p
  std::size_t n_features = 0;

  Result<Matrix, MlError> predict_proba(MatrixView x) const;
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

Result<FittedLinearDiscriminantAnalysis, MlError> fit_lda(const LdaParams& params, MatrixView x, VectorView y);
Result<FittedQuadraticDiscriminantAnalysis, MlError> fit_qda(const QdaParams& params, MatrixView x, VectorView y);

struct LdaFamily {
  using Params = LdaParams;
  using Fitted = FittedLinearDiscriminantAnalysis;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) { return fit_lda(p, x, y); }
  static ParamMap get_params(const Params& p) { return p.get_params(); }
  static Result<Params, MlError> with_params(const Params& p, const ParamMap& map) { return p.with_params(map); }
  static EstimatorKind kind(const Params&) { return EstimatorKind::Classifier; }
};

struct QdaFamily {
  using Params = QdaParams;
  using Fitted = FittedQuadraticDiscriminantAnalysis;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) { return fit_qda(p, x, y); }
  static ParamMap get_params(const Params& p) { return p.get_params(); }
  static Result<Params, MlError> with_params(const Params& p, const ParamMap& map) { return p.with_params(map); }
  static EstimatorKind kind(const Params&) { return EstimatorKind::Classifier; }
};

}  // namespace quorvel::ml::probabilistic
