// The direct least-squares fits: ordinary least squares (LinearRegression),
// Ridge, RidgeCV and RidgeClassifier. All solve through one thin singular
// value decomposition of the weighted, centred design. LinearRegression and
// Ridge (RidgeClassifier through it) read X in place through the centring
// and weights (centre_design, linalg::projected_svd: a QR first when the
// design is tall, its row blocks on the shared pool); RidgeCV, whose
// leverages need U itself, decomposes a centred copy (thin_svd).
//
// LinearRegression: check_fit_inputs; sample_weight (n values or one) through
//   check_sample_weight; rows scaled by sqrt(w); centred for an intercept;
//   coef = V diag(1/s) U^T y, singular values <= 1e-15 (absolute) dropped,
//   which is lstsq's minimum-norm solution; rank = the count of s above
//   1e-10 times the largest. A one-row fit has rank 0, coef 0.0 and
//   intercept y[0]; a constant column gets exactly 0.0.
// Ridge: as above, with check_param_range("alpha", min 0) after the input
//   checks; coef = V diag(s / (s^2 + alpha)) U^T y (ridge_svd_solve), a
//   term with s <= 1e-15 (as in LinearRegression) or s^2 + alpha = 0 taken
//   as 0: at alpha 0 a rank-deficient design then gets the minimum-norm
//   solution, not 0 / 0 or 1 / (rounding error). n_iter 0.
// RidgeCV: no weights; an empty alphas list is InvalidParameter("alphas",
//   "must have at least one alpha"); alphas are not range-checked. One
//   decomposition of the centred X serves every alpha's exact leave-one-out
//   error (leverage clamped below 1 - 1e-15, a NaN one too) and the final
//   coefficients; the first alpha of the lowest error wins, NaN never.
// RidgeClassifier: the classes of y; targets +1 where |y - c| < 1e-15 else
//   -1, one Ridge fit for two classes (c the larger label) or one per class
//   in order for more, each repeating Ridge's checks (the options go to
//   each).
#pragma once

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/linalg/decompositions.hpp"
#include "ml/linear/params.hpp"
#include "ml/linear/predict.hpp"

namespace quorvel::ml::linear {

Result<FittedLinearRegression, MlError> fit_linear_regression(const LinearRegressionParams& params, MatrixView x,
                                                              VectorView y, const FitOptions& options);
Result<FittedRidge, MlError> fit_ridge(const RidgeParams& params, MatrixView x, VectorView y,
                                       const FitOptions& options);
Result<FittedRidgeCV, MlError> fit_ridge_cv(const RidgeCVParams& params, MatrixView x, VectorView y);
Result<FittedRidgeClassifier, MlError> fit_ridge_classifier(const RidgeClassifierParams& params, MatrixView x,
                                                            VectorView y, const FitOptions& options);

// The ridge coefficients of a problem weighted and centred as `adjust` (for
// x) and y already are; alpha 0 gives LinearRegression's minimum-norm
// solution.
Result<std::vector<double>, MlError> ridge_svd_solve(MatrixView x, VectorView y, double alpha,
                                                     const linalg::RowAdjustment& adjust = {});

}  // namespace quorvel::ml::linear
