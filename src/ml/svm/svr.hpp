// SVR: the epsilon-insensitive kernel regressor, solved by the regression
// mode of smo_solve.
//
// fit checks, in order: check_consistent_length, check_finite(X),
// check_target(y); C > 0 ("C" "must be > 0"), then epsilon >= 0 ("epsilon"
// "must be >= 0"), both refusing NaN; a given gamma and tol not NaN;
// max_iter >= 0. gamma unset resolves to 1 / n_features. Support vectors are
// the rows with |alpha+ - alpha-| > 1e-7, in sample order.
//
// get_params: "C", "coef0", "degree", "epsilon", "max_iter", "tol".
// with_params reads "C", "epsilon", "tol" (Float) and "max_iter" (Int).
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/svm/fitted.hpp"
#include "ml/svm/kernels.hpp"

namespace quorvel::ml::svm {

struct SVRParams {
  std::optional<double> gamma = std::nullopt;
  double C = 1.0;
  double epsilon = 0.1;
  double coef0 = 0.0;
  double tol = 1e-3;
  std::int64_t max_iter = 10000;
  std::uint32_t degree = 3;
  SvmKernel kernel = SvmKernel::Rbf;
  friend bool operator==(const SVRParams&, const SVRParams&) = default;
};

Result<FittedSVR, MlError> fit_svr(const SVRParams& params, MatrixView x, VectorView y);
ParamMap get_params(const SVRParams& params);
SVRParams with_params(SVRParams params, const ParamMap& map);

}  // namespace quorvel::ml::svm
