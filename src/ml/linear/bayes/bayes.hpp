// The evidence-maximising linear regressors BayesianRidge (one weight
// precision lambda) and ARDRegression (one precision per coefficient).
//
// Fit: check_fit_inputs (a NaN or infinite target refused), max_iter by
// check_count (least 0), tol NaN "must not be NaN", sample_weight when given
// by check_sample_weight (n values, non-negative; neither fit weights
// samples). X and y are centred for an intercept (prepare_least_squares);
// G = Xc^T Xc and t = Xc^T yc are formed once (normal_equations, by blocks
// on the shared pool). alpha starts at 1 / max(var(yc), 1e-10), lambda at
// 1.0, the weights at 0.0. Each iteration solves (alpha G + Lambda) w =
// alpha t, takes rss = |yc - Xc w|^2 directly (never from the expanded
// normal equations, whose cancellation could turn a near-zero rss
// negative), and updates
//   gamma  BayesianRidge: sum alpha e_i / (lambda + alpha e_i), e the
//          singular values of G (one SVD before the loop);
//          ARD: gamma_i = 1 - lambda_i S_ii, S = pinv(alpha G + diag(lambda)),
//          which for this positive definite matrix is its inverse: one
//          Cholesky factor gives w and S together (solve and pinv only where
//          the factor fails numerically)
//   alpha  (n - sum gamma + 2 alpha_1) / (rss + 2 alpha_2), floored at 1e-15
//   lambda (gamma + 2 lambda_1) / (|w|^2 + 2 lambda_2) (ARD: per feature,
//          w_i^2), floored at 1e-15
// until the relative change (BayesianRidge: of alpha plus of lambda; ARD:
// the mean over features of lambda's) is below tol or max_iter iterations
// have run (not an error). coef is the last solve's w; sigma =
// pinv(alpha G + Lambda) at the final precisions; ARD then sets to 0.0 every
// coefficient whose lambda exceeds threshold_lambda (1e10), keeping the
// lambda; intercept = y_mean - x_mean . coef (0.0 without one). A model
// ending non-finite fails with ConvergenceFailed. The small p x p work runs
// on the calling thread.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/linear/params.hpp"

namespace quorvel::ml::linear {

struct FittedBayesianRidge {
  std::vector<double> coef;
  Matrix sigma;  // n_features x n_features posterior covariance
  double intercept = 0.0;
  double alpha = 0.0;
  double lambda = 0.0;
  std::uint64_t n_iter = 0;
  std::uint64_t n_features = 0;
};

struct FittedARDRegression {
  std::vector<double> coef;     // pruned entries exactly 0.0
  std::vector<double> lambda;   // per feature, not pruned
  Matrix sigma;
  double intercept = 0.0;
  double alpha = 0.0;
  std::uint64_t n_iter = 0;
  std::uint64_t n_features = 0;
};

Result<FittedBayesianRidge, MlError> fit_bayesian_ridge(const BayesianRidgeParams& params, MatrixView x,
                                                        VectorView y, const FitOptions& options);
Result<FittedARDRegression, MlError> fit_ard(const ARDRegressionParams& params, MatrixView x, VectorView y,
                                             const FitOptions& options);

Result<std::vector<double>, MlError> predict(const FittedBayesianRidge& model, MatrixView x);
Result<std::vector<double>, MlError> predict(const FittedARDRegression& model, MatrixView x);

}  // namespace quorvel::ml::linear
