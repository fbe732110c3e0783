// The nu-parameterised kernel machines: NuSVC (two classes) and NuSVR.
//
// NuSVC fit checks, in order: check_consistent_length, check_finite(X),
// check_target(y); nu in (0, 1] (InvalidParameter "nu" "must be in (0, 1]",
// NaN too); a given gamma and tol not NaN; max_iter >= 0; the labels as
// for SVC ("NuSVC requires at least 2 classes", more than two refused with
// the OneVsRestClassifier(NuSVC) hint); then feasibility: with m the smaller
// class count, nu above 2m / n gives "nu={nu} is infeasible for this data
// (max feasible nu={2m/n:.4})", nu in its shortest form that reads back.
// C = 1 / max(nu * m, 1e-10), then smo_solve in classification mode.
//
// NuSVR: the same data checks; nu in (0, 1], then C > 0; gamma, tol,
// max_iter as above. Its own coordinate sweeps start every multiplier at
// nu * C / 2 and stop when a sweep's largest change is below tol; the
// budget spent is ConvergenceFailed(max_iter, "NuSVR did not converge in
// {max_iter} iterations (tol={tol:.2e})"). Kernel rows come from a
// training_cache.
//
// get_params: NuSVC "coef0", "degree", "max_iter", "nu", "tol" (NuSVR adds
// "C"); with_params reads "nu", "tol" (Float), "max_iter" (Int), and for
// NuSVR "C" (Float).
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

struct NuSVCParams {
  std::optional<double> gamma = std::nullopt;
  double nu = 0.5;
  double coef0 = 0.0;
  double tol = 1e-3;
  std::int64_t max_iter = 10000;
  std::uint32_t degree = 3;
  SvmKernel kernel = SvmKernel::Rbf;
  friend bool operator==(const NuSVCParams&, const NuSVCParams&) = default;
};

struct NuSVRParams {
  std::optional<double> gamma = std::nullopt;
  double nu = 0.5;
  double C = 1.0;
  double coef0 = 0.0;
  double tol = 1e-3;
  std::int64_t max_iter = 10000;
  std::uint32_t degree = 3;
  SvmKernel kernel = SvmKernel::Rbf;
  friend bool operator==(const NuSVRParams&, const NuSVRParams&) = default;
};

Result<FittedSVC, MlError> fit_nu_svc(const NuSVCParams& params, MatrixView x, VectorView y);
Result<FittedSVR, MlError> fit_nu_svr(const NuSVRParams& params, MatrixView x, VectorView y);

ParamMap get_params(const NuSVCParams& params);
NuSVCParams with_params(NuSVCParams params, const ParamMap& map);
ParamMap get_params(const NuSVRParams& params);
NuSVRParams with_params(NuSVRParams params, const ParamMap& map);

}  // namespace quorvel::ml::svm
