// LogisticRegression: the L2-penalised log-loss minimised by L-BFGS
// (ml/optim/lbfgs.hpp), one binary problem for two classes and the
// multinomial problem for three or more:
//   (1/n) sum_i s_i l_i(w, b) + (alpha / 2) |w|^2,  alpha = 1 / (C n)
// the average over n (not over the weights), the intercept unpenalised.
//
// Fit: the parameter checks before any look at the data, each with its own
// (name, reason): C NaN "must not be NaN", C <= 0 "must be > 0"; max_iter 0
// "must be > 0" (negative: check_count's text); tol NaN "must not be NaN",
// tol < 0 "must be >= 0"; infinities pass. Then check_fit_inputs,
// extract_classes, effective_sample_weights (class_weight Balanced, times
// sample_weight), and L-BFGS from zeros. Parameters are laid out as blocks
// of n_features coefficients followed by the block's intercept (with
// fit_intercept), one block for two classes (scoring classes[1]), one per
// class otherwise. A fit whose coefficients end non-finite (an overflowed
// X) fails with ConvergenceFailed instead of returning them; l1_ratio is
// carried by the record but not read.
//
// The loss routines take X contiguous row-major (the fit hands them
// row_major_rows) and give (loss, gradient) together; probabilities are
// clipped to [1e-15, 1 - 1e-15] inside the logarithms only, the sigmoid and
// softmax are the overflow-free forms. On the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/linear/params.hpp"

namespace quorvel::ml::linear {

struct FittedLogisticRegression {
  std::vector<double> classes;
  Matrix coef;                        // one row for two classes, else one per class
  std::vector<double> intercept;      // one per row of coef; 0.0 without fit_intercept
  std::vector<std::uint64_t> n_iter;  // one entry: the minimiser's count
  std::uint64_t n_features = 0;
  std::uint8_t multi_class = 1;       // 1 binary, 2 multinomial
};

Result<FittedLogisticRegression, MlError> fit_logistic_regression(const LogisticRegressionParams& params,
                                                                  MatrixView x, VectorView y,
                                                                  const FitOptions& options);

// 1 / (1 + e^-z) for z >= 0, e^z / (1 + e^z) below.
double stable_sigmoid(double z) noexcept;
// Row-wise exp(z - max) / sum; NaN entries never become the maximum.
void softmax_rows(Matrix& z);

// t: 1.0 for the positive class, else 0.0; weights null means all 1.0.
double binary_loss_and_gradient(MatrixView x, std::span<const double> t, const std::vector<double>* weights,
                                double alpha, bool fit_intercept, std::span<const double> v,
                                std::span<double> gradient);
// one_hot: n_samples x n_classes.
double multinomial_loss_and_gradient(MatrixView x, const Matrix& one_hot, const std::vector<double>* weights,
                                     double alpha, bool fit_intercept, std::span<const double> v,
                                     std::span<double> gradient);

// n_samples x n_classes: [1 - sigma(s), sigma(s)] for two classes, the
// softmax of the scores otherwise.
Result<Matrix, MlError> predict_proba(const FittedLogisticRegression& model, MatrixView x);
Result<Matrix, MlError> decision_function(const FittedLogisticRegression& model, MatrixView x);
// The class of the highest probability (classes[1] at exactly 0.5).
Result<std::vector<double>, MlError> predict(const FittedLogisticRegression& model, MatrixView x);

}  // namespace quorvel::ml::linear
