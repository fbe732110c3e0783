/*
 * Screens the data and settings of a kernel-machine fit and turns raw labels into the signed
 * targets it trains on, with two_classes giving the label pair whose upper entry encode_labels
 * compares against.
 */
#include "ml/svm/fit_support.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ml/core/checks.hpp"

namespace quorvel::ml::svm::detail {

Result<void, MlError> check_training_data(MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_finite(x));
  return check_target(y);
}

Result<std::uint64_t, MlError> check_solver_settings(const std::optional<double>& gamma, double tol,
                                                     std::int64_t max_iter) {
  // An absent gamma skips this check, since resolve_gamma fills it in later.
  if (gamma) QV_TRY(check_not_nan("gamma", *gamma));
  QV_TRY(check_not_nan("tol", tol));
  return check_count<std::uint64_t>("max_iter", max_iter, 0);
}

double resolve_gamma(const std::optional<double>& gamma, std::size_t n_features) noexcept {
  // With 4 features and no gamma given this is 0.25; zero features would give infinity, so at
  // least one column is needed.
  return gamma ? *gamma : 1.0 / static_cast<double>(n_features);
}

Result<std::vector<double>, MlError> two_classes(VectorView y, std::string_view model) {
  std::vector<double> labels = y.to_vector();
  std::sort(labels.begin(), labels.end());
  // std::unique drops only adjacent repeats, hence the sort before it: {2, 1, 2} becomes {1, 2}.
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  if (labels.size() < 2) return Err(MlError::invalid_input(std::string(model) + " requires at least 2 classes"));
  if (labels.size() > 2) {
    return Err(MlError::invalid_input(std::string(model) + " supports binary classification only (found " +
                                      std::to_string(labels.size()) + " classes). Use OneVsRestClassifier(" +
                                      std::string(model) + ") for multi-class."));
  }
  return labels;
}

std::vector<double> encode_labels(VectorView y, double upper_class) {
  std::vector<double> signs(y.size());
  // Every label not near upper_class becomes -1, so a third class would go unnoticed here.
  for (std::size_t i = 0; i < y.size(); ++i) signs[i] = std::fabs(y[i] - upper_class) < 1e-10 ? 1.0 : -1.0;
  return signs;
}

}  // namespace quorvel::ml::svm::detail
