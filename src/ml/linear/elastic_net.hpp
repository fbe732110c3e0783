// ElasticNet (and the lasso, its record with l1_ratio 1.0): cyclic coordinate
// descent on the centred problem
//   0.5 |y_c - X_c w|^2 + alpha l1_ratio |w|_1 + 0.5 alpha (1 - l1_ratio) |w|^2
// with the squared loss not divided by n (alpha = n times a per-sample
// penalty). On the calling thread.
//
// Fit: check_fit_inputs; check_param_range on alpha (min 0), l1_ratio (0 to
// 1), tol (min 0), the first failure reported; max_iter by check_count
// (least 0); centring for an intercept; linalg::coordinate_descent from
// zeros, features in index order, at most min(max_iter, 1,000,000) sweeps,
// stopping after the first whose largest change is below tol (tol 0: every
// sweep runs). A column of zero norm without an L2 share keeps 0.0. No
// sample weights: the options are not read.
#pragma once

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/linear/params.hpp"
#include "ml/linear/predict.hpp"

namespace quorvel::ml::linear {

Result<FittedElasticNet, MlError> fit_elastic_net(const ElasticNetParams& params, MatrixView x, VectorView y);

}  // namespace quorvel::ml::linear
