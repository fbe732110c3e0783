// SVC: the C-support-vector classifier with a kernel, for two classes.
//
// fit checks, in order: check_consistent_length, check_finite(X),
// check_target(y); C > 0 (InvalidParameter "C" "must be > 0", NaN too); a
// given gamma and tol not NaN; max_iter >= 0 (0 gives the solver's
// non-convergence error). gamma unset resolves to 1 / n_features; a given
// one is used as it is. Labels: fewer than two distinct values give
// InvalidInput "SVC requires at least 2 classes", more than two are refused
// with the OneVsRestClassifier(SVC) hint rather than trained on two of them.
// Labels within 1e-10 of the larger one are encoded +1, the rest -1 (two
// labels closer than that stay two classes). The solver's errors are
// returned unchanged.
//
// get_params: "C", "coef0", "degree", "max_iter", "tol". with_params reads
// "C" and "tol" (Float) and "max_iter" (Int) only, validates nothing and
// never fails.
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

struct SVCParams {
  std::optional<double> gamma = std::nullopt;
  double C = 1.0;
  double coef0 = 0.0;
  double tol = 1e-3;
  std::int64_t max_iter = 10000;
  std::uint32_t degree = 3;
  SvmKernel kernel = SvmKernel::Rbf;
  friend bool operator==(const SVCParams&, const SVCParams&) = default;
};

Result<FittedSVC, MlError> fit_svc(const SVCParams& params, MatrixView x, VectorView y);
ParamMap get_params(const SVCParams& params);
SVCParams with_params(SVCParams params, const ParamMap& map);

}  // namespace quorvel::ml::svm
