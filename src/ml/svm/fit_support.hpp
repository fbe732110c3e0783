// The checks and rules the kernel-machine fits share. Internal to ml/svm.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::svm::detail {

// check_consistent_length, check_finite on X, then check_target on y.
Result<void, MlError> check_training_data(MatrixView x, VectorView y);
// A given gamma and tol must not be NaN; max_iter must be >= 0. Gives max_iter.
Result<std::uint64_t, MlError> check_solver_settings(const std::optional<double>& gamma, double tol,
                                                     std::int64_t max_iter);
// The given gamma, else 1 / n_features.
double resolve_gamma(const std::optional<double>& gamma, std::size_t n_features) noexcept;
// The two distinct labels, ascending. Fewer: "{model} requires at least 2
// classes"; more: "{model} supports binary classification only (found {k}
// classes). Use OneVsRestClassifier({model}) for multi-class.".
Result<std::vector<double>, MlError> two_classes(VectorView y, std::string_view model);
// +1 where |y_i - classes[1]| < 1e-10, else -1.
std::vector<double> encode_labels(VectorView y, double upper_class);

}  // namespace quorvel::ml::svm::detail
