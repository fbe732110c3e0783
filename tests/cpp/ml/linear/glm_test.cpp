/*
 * Tests for a regression that predicts exp(intercept + x·coef) by minimising a penalised Tweedie
 * deviance. Most cases set parameters through tweedie(), fit on a small fixed data set, check that
 * the fit is ok and then read the coefficients or feed the fitted record to predict. The loss, its
 * gradient and the unit deviance are also called directly, so an error in the formulas can be told
 * from an error in the solver. Refusals are checked by their full message text.
 */
#include "ml/linear/glm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "linear_test_support.hpp"
#include "ml/linear/params.hpp"

namespace quorvel::ml::linear {
namespace {

using testing::error_text;
using testing::matrix_of;
using testing::random_matrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only the power is set, so alpha, max_iter, tol and the rest keep their defaults unless a test
// changes them afterwards.
TweedieRegressorParams tweedie(double power) {
  TweedieRegressorParams p;
  p.power = power;
  return p;
}

// Counts drawn around exp(0.2 + 0.5 x0 - 0.3 x1), rounded to whole counts.
struct CountData {
  // x must stay declared before y: members are initialised in that order, and the constructor body
  // reads x to build y.
  Matrix x = random_matrix(200, 2, 21);
  std::vector<double> y;
  CountData() {
    for (std::size_t i = 0; i < x.rows(); ++i) {
      // The factor 4 adds ln 4 to the intercept on the log scale. The sine term moves a count by
      // at most 1 and, unlike a random draw, is the same on each run.
      y.push_back(std::round(4.0 * std::exp(0.2 + 0.5 * x(i, 0) - 0.3 * x(i, 1)) + std::sin(i * 1.0)));
    }
  }
};

TEST(GeneralizedLinear, ZeroIterationsGiveTheUnitMean) {
  TweedieRegressorParams p = tweedie(1.0);
  // With no iterations allowed the solver hands back its starting point, all zeros, and still
  // reports success. Every row then predicts exp(0) = 1, which is why exact comparison is
  // possible.
  p.max_iter = 0;
  const CountData d;
  auto fitted = fit_tweedie(p, d.x, d.y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  EXPECT_EQ(fitted->n_iter, 0u);
  EXPECT_EQ(fitted->coef, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(fitted->intercept, 0.0);
  auto predicted = predict(*fitted, d.x);
  ASSERT_TRUE(predicted.ok());
  for (double v : *predicted) EXPECT_EQ(v, 1.0);
}

TEST(GeneralizedLinear, FitsTheLogLinkOfCountData) {
  const CountData d;
  TweedieRegressorParams p = tweedie(1.0);
  // A penalty this small hardly shrinks the coefficients, so they can be held against the
  // generating ones.
  p.alpha = 1e-6;
  p.max_iter = 500;
  p.tol = 1e-10;
  auto fitted = fit_tweedie(p, d.x, d.y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  EXPECT_NEAR(fitted->coef[0], 0.5, 0.1);
  EXPECT_NEAR(fitted->coef[1], -0.3, 0.1);
  // The scale 4 is absorbed by the intercept: 0.2 + ln 4 is about 1.586.
  EXPECT_NEAR(fitted->intercept, 0.2 + std::log(4.0), 0.1);
  // Staying below the cap shows that the tolerance ended the run, not the iteration limit.
  EXPECT_LT(fitted->n_iter, 500u);
}

TEST(GeneralizedLinear, FixedPowersAreTweedieToTheBit) {
  const CountData d;
  std::vector<double> positive = d.y;
  // The shift moves the zero counts off the boundary, so one set of targets serves both powers.
  for (double& v : positive) v += 0.5;
  for (const double power : {1.0, 2.0}) {
    SCOPED_TRACE(power);
    const PowerRegressorParams base;
    // as_tweedie carries the fixed-power defaults over. Exact equality below therefore also
    // requires those defaults to agree with the Tweedie ones, since another alpha or tol would
    // change the bits.
    auto fixed = fit_tweedie(as_tweedie(base, power), d.x, positive, {});
    auto free = fit_tweedie(tweedie(power), d.x, positive, {});
    ASSERT_TRUE(fixed.ok() && free.ok());
    EXPECT_EQ(fixed->coef, free->coef);
    EXPECT_EQ(fixed->intercept, free->intercept);
    // More than one iteration rules out that the two fits agree merely because both stopped at the
    // start.
    EXPECT_GT(fixed->n_iter, 1u);
  }
}

TEST(GeneralizedLinear, TargetSignAndParameterChecks) {
  const Matrix x = matrix_of({{0, 1}, {1, 0}, {2, 2}});
  const std::vector<double> negative{1.0, -0.5, 2.0};
  const std::string sign = "invalid input: y must be non-negative for Poisson/Gamma/Tweedie with power >= 1";
  // Powers 1.5, 1 and 2 share one message. Power 1 is the boundary and belongs to the refused
  // side.
  EXPECT_EQ(error_text(fit_tweedie(tweedie(1.5), x, negative, {})), sign);
  EXPECT_EQ(error_text(fit_tweedie(tweedie(1.0), x, negative, {})), sign);
  EXPECT_EQ(error_text(fit_tweedie(tweedie(2.0), x, negative, {})), sign);
  // Below power 1 a negative target is an ordinary target, predictions stay positive.
  auto normal = fit_tweedie(tweedie(0.0), x, negative, {});
  ASSERT_TRUE(normal.ok()) << error_text(normal);
  auto normal_predicted = predict(*normal, x);
  ASSERT_TRUE(normal_predicted.ok());
  for (double v : *normal_predicted) EXPECT_GT(v, 0.0);
  // Gamma takes a zero target.
  EXPECT_TRUE(fit_tweedie(tweedie(2.0), x, std::vector<double>{0.0, 1.0, 2.0}, {}).ok());

  // Each case spoils one parameter and leaves the others valid, so the message can come from that
  // parameter alone.
  struct Case {
    TweedieRegressorParams params;
    std::string want;
  };
  TweedieRegressorParams nan_power = tweedie(kNaN);
  TweedieRegressorParams nan_alpha = tweedie(1.0);
  nan_alpha.alpha = kNaN;
  TweedieRegressorParams nan_tol = tweedie(1.0);
  nan_tol.tol = kNaN;
  TweedieRegressorParams negative_iter = tweedie(1.0);
  negative_iter.max_iter = -1;
  for (const Case& c : {Case{nan_power, "invalid parameter `power`: must not be NaN"},
                        Case{nan_alpha, "invalid parameter `alpha`: must not be NaN"},
                        Case{nan_tol, "invalid parameter `tol`: must not be NaN"},
                        Case{negative_iter, "invalid parameter `max_iter`: must be >= 0, got -1"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(error_text(fit_tweedie(c.params, x, std::vector<double>{1, 2, 3}, {})), c.want);
  }
  EXPECT_EQ(error_text(fit_tweedie(tweedie(1.0), x, std::vector<double>{1, kNaN, 3}, {})),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  // A single weight is not spread over the rows here, in contrast to the least-squares fits, which
  // accept one weight for all of them.
  FitOptions one_weight;
  one_weight.sample_weight = std::vector<double>{2.0};
  EXPECT_EQ(error_text(fit_tweedie(tweedie(1.0), x, std::vector<double>{1, 2, 3}, one_weight)),
            "dimension mismatch: expected 3 samples, got 1 sample weights");
}

TEST(GeneralizedLinear, PredictClampsTheLinearPredictor) {
  // The record is filled by hand, without a fit, so the linear predictor equals the input value
  // and can be pushed far out of range.
  FittedGeneralizedLinearRegressor model;
  model.coef = {1.0};
  model.n_features = 1;
  auto predicted = predict(model, matrix_of({{1000.0}, {-1000.0}, {0.0}}));
  ASSERT_TRUE(predicted.ok());
  // The linear predictor is held to the range -30 to 30 before exp: 1000 gives exp(30), about
  // 1.07e13, instead of infinity, and -1000 gives exp(-30) instead of 0.
  EXPECT_EQ((*predicted)[0], 10686474581524.463);
  EXPECT_EQ((*predicted)[1], std::exp(-30.0));
  EXPECT_EQ((*predicted)[2], 1.0);
  EXPECT_EQ(error_text(predict(model, matrix_of({{1.0, 2.0}}))),
            "dimension mismatch: expected 1 features, got 2 features");
}

TEST(GeneralizedLinear, AllZeroPoissonTargetsDriveTheMeanDown) {
  const Matrix x = matrix_of({{0.0}, {1.0}, {2.0}, {3.0}});
  TweedieRegressorParams p = tweedie(1.0);
  // With zero targets the Poisson deviance is 2 mu, which keeps falling as mu nears 0, so without
  // a penalty there is no finite optimum. The fit must still end normally, with means under 1e-3.
  p.alpha = 0.0;
  auto fitted = fit_tweedie(p, x, std::vector<double>(4, 0.0), {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  auto predicted = predict(*fitted, x);
  ASSERT_TRUE(predicted.ok());
  for (double v : *predicted) EXPECT_LT(v, 1e-3);
}

TEST(GeneralizedLinear, LossGradientMatchesCentralDifferences) {
  const Matrix x = random_matrix(30, 3, 5);
  std::vector<double> y(30);
  std::vector<double> weights(30);
  for (std::size_t i = 0; i < 30; ++i) {
    y[i] = i % 4 == 0 ? 0.0 : 0.5 + static_cast<double>(i % 5);
    weights[i] = 0.5 + static_cast<double>(i % 3);
  }
  // Zero targets at every power but 2, where a zero's deviance term,
  // -2 ln(mu), is not the integral of the shared gradient form.
  std::vector<double> positive = y;
  for (double& v : positive) v += 0.25;
  for (const double power : {0.0, 1.0, 1.5, 2.0, 3.0}) {
    const std::vector<double>& targets = power == 2.0 ? positive : y;
    for (const bool intercept : {true, false}) {
      SCOPED_TRACE(std::to_string(power) + (intercept ? " with intercept" : ""));
      // The intercept, when fitted, takes one more slot in the parameter vector: 4 entries instead
      // of 3.
      const std::size_t dim = 3 + (intercept ? 1 : 0);
      auto loss = [&](std::span<const double> w, std::span<double> g) {
        return tweedie_loss_and_gradient(x, targets, &weights, power, 0.1, intercept, w, g);
      };
      const Matrix start = random_matrix(1, dim, 9);
      std::vector<double> w(start.values().begin(), start.values().end());
      std::vector<double> g(dim);
      // The probes write their gradients here, so g keeps the analytic gradient at w.
      std::vector<double> scratch(dim);
      loss(w, g);
      for (std::size_t j = 0; j < dim; ++j) {
        const double h = 1e-6;
        std::vector<double> up = w;
        std::vector<double> down = w;
        up[j] += h;
        down[j] -= h;
        const double numeric = (loss(up, scratch) - loss(down, scratch)) / (2 * h);
        // The tolerance is relative for slopes above 1 in size and absolute below, so that entries
        // near 0 do not demand impossible precision.
        EXPECT_NEAR(g[j], numeric, 1e-6 * std::max(1.0, std::fabs(numeric))) << "entry " << j;
      }
    }
  }
}

TEST(GeneralizedLinear, UnitDeviances) {
  // Power 0 is the squared error and accepts a negative target: (-2 - 1)^2 = 9.
  EXPECT_EQ(tweedie_deviance(0.0, -2.0, 1.0), 9.0);
  EXPECT_EQ(tweedie_deviance(1.0, 0.0, 3.0), 6.0);
  EXPECT_DOUBLE_EQ(tweedie_deviance(1.0, 2.0, 2.0), 0.0);
  // A zero target at power 2 leaves just -2 ln(mu), so this deviance can be negative: mu = e gives
  // -2.
  EXPECT_DOUBLE_EQ(tweedie_deviance(2.0, 0.0, std::exp(1.0)), -2.0);
  EXPECT_DOUBLE_EQ(tweedie_deviance(1.5, 1.0, 1.0), 0.0);
  // For a zero target between powers 1 and 2 the term is 2 mu^(2-p) / (2-p): with mu = 4 and p =
  // 1.5 that is 2 * 2 / 0.5 = 8.
  EXPECT_DOUBLE_EQ(tweedie_deviance(1.5, 0.0, 4.0), 2.0 * 2.0 / 0.5);
  EXPECT_TRUE(std::isfinite(tweedie_deviance(2.0, 1.0, 0.0)));  // mu floored at 1e-15
}

}  // namespace
}  // namespace quorvel::ml::linear
