// OneClassSVM: the support of unlabelled data, for novelty and outlier
// detection. Its own maximal-violating-pair SMO loop solves
//   minimise 1/2 a'Ka  subject to  0 <= a_i <= U = 1 / (nu n), sum a = 1
// over the kernels and the bounded KernelCache of kernels.hpp; rows with
// a_i > 1e-7 are the support vectors, and a point is inside (+1) when
// sum_j a_j K(sv_j, x) - rho >= 0, an outlier (-1) otherwise (NaN too).
//
// Fit, in order: check_finite(X); no rows: InvalidInput "OneClassSVM
// requires at least 1 sample"; nu in (0, 1] (InvalidParameter "nu" "must
// be in (0.0, 1.0]", NaN too); a given gamma and tol not NaN; max_iter >=
// 0. gamma unset is 1 / max(d, 1). Start: the first k = max(floor(nu n),
// 1) multipliers at U, the next one at min(1 - sum, U), all rescaled to sum
// 1 when they miss it by more than 1e-12. Each iteration takes i = argmax
// G over a_i > 1e-12 and j = argmin G over a_j < U - 1e-12 (earlier index
// on ties) and stops when a set is empty or G_i - G_j < tol; it moves
// delta = (G_i - G_j) / eta (tol when eta <= 1e-12), clipped to [0,
// min(a_i, U - a_j)]. The max_iter-th iteration without convergence (and
// max_iter 0) gives ConvergenceFailed(max_iter, "OneClassSVM did not
// converge in {max_iter} iterations (tol={tol:.2e})"). rho: the mean G of
// the free multipliers (1e-7 < a < U - 1e-7), else the midpoint of the
// largest G above 1e-10 and the smallest G below U - 1e-10 (whichever is
// finite, else 0). A kernel value or result that is not finite gives the
// cache's Numerical error.
// decision_function / predict: DimensionMismatch("{d} features", "{cols}
//   features") unless X has the training column count.
//
// The record is NuSVCParams; its parameter maps are NuSVC's (nu.hpp). The
// fit runs on the calling thread; the fitted model is an immutable value.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/svm/kernels.hpp"
#include "ml/svm/nu.hpp"

namespace quorvel::ml::svm {

struct FittedOneClassSVM {
  std::vector<std::size_t> support;  // training rows, ascending
  Matrix support_vectors;
  std::vector<double> dual_coef;
  double rho = 0.0;
  std::size_t n_features = 0;
  KernelSettings kernel;  // gamma as resolved at fit

  // sum_j dual_coef[j] K(support_vectors[j], x) - rho per row.
  Result<std::vector<double>, MlError> decision_function(MatrixView x) const;
  // +1.0 where the decision value is >= 0, else -1.0.
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

// The starting multipliers of n rows for nu (the rule above).
std::vector<double> one_class_start(std::size_t n, double nu);

Result<FittedOneClassSVM, MlError> fit_one_class_svm(const NuSVCParams& params, MatrixView x);

// The DynEstimator of the registry's "OneClassSVM": fit reads X alone (y
// and the options are ignored), kind 4.
class OneClassSVM final : public DynEstimator {
 public:
  OneClassSVM() = default;
  explicit OneClassSVM(NuSVCParams params) : params_(params) {}

  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                       const FitOptions& options) const override;
  ParamMap get_params() const override { return svm::get_params(params_); }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& map) const override;
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<OneClassSVM>(*this); }
  EstimatorKind kind() const override { return EstimatorKind::OutlierDetector; }

  const NuSVCParams& params() const noexcept { return params_; }

  // The registry's constructor: the defaults, whatever the map holds.
  static Result<std::unique_ptr<DynEstimator>, MlError> from_params(const ParamMap& map);
  // An empty map.
  static ParamMap default_params();

 private:
  NuSVCParams params_;
};

}  // namespace quorvel::ml::svm
