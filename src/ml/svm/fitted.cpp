/*
 * Turns solver coefficients into compact prediction records and evaluates those records on new
 * rows. The builders keep the training rows whose coefficient clears a threshold and copy them, so
 * support, dual_coef and support_vectors share one index. Prediction checks the column count, then
 * forms the weighted kernel sums through KernelColumns; the classifier goes on to turn each sum
 * into a label.
 */
#include "ml/svm/fitted.hpp"

#include <cmath>
#include <string>

namespace quorvel::ml::svm {
namespace {

inline constexpr double kSupportEps = 1e-7;

Result<void, MlError> check_columns(MatrixView x, std::size_t n_features) {
  if (x.cols() != n_features) {
    return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  return {};
}

std::vector<double> decision_values(MatrixView x, const Matrix& support_vectors,
                                    const std::vector<double>& dual_coef, double intercept,
                                    const KernelSettings& settings) {
  // Kernel and column copy are built per call, so predicting changes nothing in the record. The
  // column count must be checked beforehand, because each query is read up to the support vectors'
  // width.
  const KernelFn kernel(settings);
  return KernelColumns(support_vectors.view()).weighted_sums(kernel, x, dual_coef, intercept);
}

Matrix copy_rows(MatrixView x, const std::vector<std::size_t>& rows) {
  Matrix out(rows.size(), x.cols());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    for (std::size_t c = 0; c < x.cols(); ++c) out(k, c) = x(rows[k], c);
  }
  return out;
}

}  // namespace

Result<std::vector<double>, MlError> FittedSVC::decision_function(MatrixView x) const {
  QV_TRY(check_columns(x, n_features));
  return decision_values(x, support_vectors, dual_coef, intercept, kernel);
}

Result<std::vector<double>, MlError> FittedSVC::predict(MatrixView x) const {
  QV_TRY_ASSIGN(std::vector<double> values, decision_function(x));
  // The decision values are overwritten in place by their labels.
  for (double& v : values) v = v >= 0 ? classes[1] : classes[0];
  return values;
}

Result<std::vector<double>, MlError> FittedSVR::predict(MatrixView x) const {
  QV_TRY(check_columns(x, n_features));
  return decision_values(x, support_vectors, dual_coef, intercept, kernel);
}

FittedSVC build_fitted_svc(MatrixView x, std::span<const double> signs, std::span<const double> alpha,
                           double intercept, std::vector<double> classes, const KernelSettings& kernel) {
  FittedSVC fitted;
  fitted.n_support = {0, 0};
  for (std::size_t i = 0; i < alpha.size(); ++i) {
    // Written as a negated > so that a NaN coefficient is dropped too; a plain <= test would keep
    // it.
    if (!(std::fabs(alpha[i]) > kSupportEps)) continue;
    fitted.support.push_back(i);
    // The label sign is folded into the coefficient: alpha 0.5 with sign -1 is stored as -0.5.
    fitted.dual_coef.push_back(alpha[i] * signs[i]);
    ++fitted.n_support[signs[i] < 0 ? 0 : 1];
  }
  // Needs the finished support list, as row k of the copy must belong to dual_coef[k].
  fitted.support_vectors = copy_rows(x, fitted.support);
  fitted.classes = std::move(classes);
  fitted.intercept = intercept;
  fitted.n_features = x.cols();
  fitted.kernel = kernel;
  return fitted;
}

FittedSVR build_fitted_svr(MatrixView x, std::span<const double> beta, double intercept,
                           const KernelSettings& kernel) {
  FittedSVR fitted;
  for (std::size_t i = 0; i < beta.size(); ++i) {
    if (!(std::fabs(beta[i]) > kSupportEps)) continue;
    fitted.support.push_back(i);
    // beta already carries its sign, so no label factor is applied.
    fitted.dual_coef.push_back(beta[i]);
  }
  fitted.support_vectors = copy_rows(x, fitted.support);
  fitted.intercept = intercept;
  fitted.n_features = x.cols();
  fitted.kernel = kernel;
  return fitted;
}

}  // namespace quorvel::ml::svm
