// SGDClassifier, Perceptron and SGDRegressor: plain per-sample stochastic
// gradient descent on a linear model, seeded and sequential, so two fits
// with one random_state agree to the bit.
//
// An epoch reshuffles the sample order in place (Fisher-Yates from the back
// with the MlRng of random_state; the permutation carries over), then for
// each sample: p = w.x + b; g = dL/dp at that p; eta by the schedule
// (constant eta0; optimal 1 / (alpha (u + t0)), t0 = 1 / (alpha eta0);
// inverse scaling eta0 / (u + 1)^power_t; u the updates so far);
// w -= s eta g x, b -= s eta g (with fit_intercept); apply_penalty after
// every sample, the intercept never penalised. The epoch's mean weighted
// loss (over n, not the weight total) below tol stops the model from the
// second epoch on; max_iter ends it otherwise (0: the zero model, n_iter 0).
//
// The classifier trains one model for two classes (classes[1] against
// classes[0]) and one-vs-rest models otherwise, each from zero with a
// generator rebuilt from the same seed, so every model sees the same
// shuffles; n_iter is the largest epoch count. Weights are
// effective_sample_weights (balanced class weights times sample_weight).
// A Perceptron fits as_sgd_classifier(record) (params.hpp).
//
// Fit checks: check_fit_inputs; max_iter by check_count (least 0); alpha,
// l1_ratio, tol, eta0 "must not be NaN"; with the optimal schedule alpha
// "must be > 0 with the optimal learning rate" (alpha 0 makes t0 infinite
// and every step NaN); sample_weight by check_sample_weight (n values). A
// model whose weights end non-finite (an overflowed X) fails with
// ConvergenceFailed naming the epochs instead of being returned. On the
// calling thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/linear/params.hpp"

namespace quorvel::ml::linear {

struct FittedSGDClassifier {
  Matrix coef;                    // n_models x n_features
  std::vector<double> intercept;  // n_models
  std::vector<double> classes;
  std::uint64_t n_features = 0;
  std::uint64_t n_iter = 0;       // the most epochs any model ran
  SgdClassifierLoss loss = SgdClassifierLoss::Hinge;
};

struct FittedSGDRegressor {
  std::vector<double> coef;
  double intercept = 0.0;
  std::uint64_t n_features = 0;
  std::uint64_t n_iter = 0;
  double epsilon = 0.1;
  SgdRegressorLoss loss = SgdRegressorLoss::SquaredError;
};

Result<FittedSGDClassifier, MlError> fit_sgd_classifier(const SGDClassifierParams& params, MatrixView x,
                                                        VectorView y, const FitOptions& options);
Result<FittedSGDRegressor, MlError> fit_sgd_regressor(const SGDRegressorParams& params, MatrixView x, VectorView y,
                                                      const FitOptions& options);

// dL/dp for target t in {+1, -1} at margin z = t p, and L(z).
double classifier_loss_derivative(SgdClassifierLoss loss, double t, double z) noexcept;
double classifier_loss_value(SgdClassifierLoss loss, double z) noexcept;
// dL/dp and L at residual r = p - y.
double regressor_loss_derivative(SgdRegressorLoss loss, double r, double epsilon) noexcept;
double regressor_loss_value(SgdRegressorLoss loss, double r, double epsilon) noexcept;

// sign(w) max(|w| - thr, 0) by the sign bit, below 1e-15 stored as 0.0;
// NaN stays NaN.
double soft_threshold(double w, double thr) noexcept;
// l2: w (1 - eta alpha); l1: soft-threshold by eta alpha; elastic net: the
// l2 share (1 - l1_ratio) first, then the threshold eta alpha l1_ratio.
void apply_penalty(std::span<double> w, SgdPenalty penalty, double eta, double alpha, double l1_ratio) noexcept;

Result<std::vector<double>, MlError> predict(const FittedSGDClassifier& model, MatrixView x);
Result<std::vector<double>, MlError> predict(const FittedSGDRegressor& model, MatrixView x);

}  // namespace quorvel::ml::linear
