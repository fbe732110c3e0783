// PoissonRegressor, GammaRegressor and TweedieRegressor: one fit of a log-link
// linear predictor by L-BFGS (ml/optim/lbfgs.hpp) on the mean Tweedie
// deviance plus an L2 penalty,
//   f(w) = sum_i s_i d_p(y_i, mu_i) / (2 n) + (alpha / 2) |w_coef|^2,
//   mu_i = exp(clamp(x_i . w + b, -30, 30)),
// the divisor n (not the weight sum), the intercept unpenalised. Poisson is
// power 1, Gamma power 2, Tweedie its own power (0: the normal deviance,
// still under the log link); the branches are chosen within 1e-12 of 0, 1
// and 2, so Tweedie at power 1.0 is Poisson to the bit.
//
// Fit: check_fit_inputs (a NaN target is refused there rather than run to
// max_iter into a NaN model); max_iter by check_count (least 0; 0 gives
// the zero model, every prediction 1.0); power NaN "must not be NaN"; with
// power >= 1 a negative target is InvalidInput "y must be non-negative for
// Poisson/Gamma/Tweedie with power >= 1"; alpha and tol NaN "must not be
// NaN" (no other range check); sample_weight by check_sample_weight (n
// values). A fit whose coefficients end non-finite fails with
// ConvergenceFailed. Predict clamps the linear predictor to [-30, 30] as
// the fit does, so it never overflows nor gives an exact zero. On the
// calling thread.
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

struct FittedGeneralizedLinearRegressor {
  std::vector<double> coef;
  double intercept = 0.0;
  std::uint64_t n_iter = 0;
  std::uint64_t n_features = 0;
};

Result<FittedGeneralizedLinearRegressor, MlError> fit_tweedie(const TweedieRegressorParams& params, MatrixView x,
                                                              VectorView y, const FitOptions& options);
// The record with its fixed power (1.0 and 2.0).
TweedieRegressorParams as_tweedie(const PowerRegressorParams& params, double power);

// The unit deviance d_p(y, mu) of the branch the power selects; mu floored
// at 1e-15.
double tweedie_deviance(double power, double y, double mu) noexcept;

// f(w) and its gradient; X contiguous row-major; weights null means 1.0.
double tweedie_loss_and_gradient(MatrixView x, VectorView y, const std::vector<double>* weights, double power,
                                 double alpha, bool fit_intercept, std::span<const double> w,
                                 std::span<double> gradient);

Result<std::vector<double>, MlError> predict(const FittedGeneralizedLinearRegressor& model, MatrixView x);

}  // namespace quorvel::ml::linear
