/*
 * Checks stochastic gradient descent from its smallest parts up to whole fits. The first tests
 * call the soft threshold, penalty and loss functions directly with numbers that can be worked out
 * on paper, and compare loss slopes with numeric ones. The later tests run classifier and
 * regressor fits and read back coefficients, intercept and epoch count, or the exact error text.
 * Because a fit depends on its seed alone for its row order, several tests can demand bit-equal
 * results between two fits, and one replays an epoch from the same generator.
 */
#include "ml/linear/sgd.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "linear_test_support.hpp"
#include "ml/core/rng.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/params.hpp"

namespace quorvel::ml::linear {
namespace {

using testing::error_text;
using testing::fitted_record;
using testing::matrix_of;
using testing::random_matrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two separable groups along the first column.
struct Separable {
  // The label is the sign of the first column, whose size is at least 1, while the second column
  // stays within 0.4 of zero. A model with a clearly positive first weight therefore gets every
  // row right.
  Matrix x = matrix_of({{-2, 0.1}, {-1.5, -0.3}, {-1, 0.4}, {1, -0.2}, {1.4, 0.3}, {2, 0}});
  std::vector<double> y{-1, -1, -1, 1, 1, 1};
};

TEST(SgdPieces, SoftThresholdAndPenalties) {
  struct Case {
    double w, thr, want;
  };
  // Weights move toward zero by the threshold and stop there. The row 5e-16 above the threshold
  // would leave a remainder of about that size, yet the expected answer is exactly 0.0, so such a
  // rounding leftover has to be cut as well.
  for (const Case c : {Case{-0.5, 0.1, -0.4}, Case{0.5, 0.1, 0.4}, Case{-0.05, 0.1, 0.0}, Case{0.05, 0.1, 0.0},
                       Case{0.1 + 5e-16, 0.1, 0.0}, Case{-0.0, 0.0, 0.0}}) {
    SCOPED_TRACE(c.w);
    EXPECT_EQ(soft_threshold(c.w, c.thr), c.want);
  }
  // Comparisons with NaN are false, so a careless branch order could turn a NaN weight into 0.0
  // and hide a diverged fit. It has to come through as NaN.
  EXPECT_TRUE(std::isnan(soft_threshold(kNaN, 0.1)));
  std::vector<double> w{1.0, -2.0};
  // The shrink factor is 1 - 0.5 * 0.1 = 0.95, which takes 1.0 to 0.95 and -2.0 to -1.9.
  apply_penalty(w, SgdPenalty::L2, 0.5, 0.1, 0.0);
  EXPECT_EQ(w, (std::vector<double>{0.95, -1.9}));
  w = {1.0, -0.01};
  // With a mixing ratio of 0.5, half of 0.5 * 0.1 = 0.05 goes to the scale and half to the
  // threshold. The second weight becomes -0.01 * 0.975 = -0.00975, inside the threshold, and so
  // ends at zero.
  apply_penalty(w, SgdPenalty::ElasticNet, 0.5, 0.1, 0.5);  // scale 0.975, then threshold 0.025
  EXPECT_DOUBLE_EQ(w[0], 0.975 - 0.025);
  EXPECT_EQ(w[1], 0.0);
  w = {1.0};
  apply_penalty(w, SgdPenalty::None, 0.5, 0.1, 0.5);
  EXPECT_EQ(w[0], 1.0);
}

TEST(SgdPieces, LossDerivativesAndValues) {
  // Beyond epsilon the Huber slope is capped at epsilon, here 0.1, and the value grows linearly:
  // 0.1 * (2.0 - 0.1 / 2) = 0.195.
  EXPECT_EQ(regressor_loss_derivative(SgdRegressorLoss::Huber, 2.0, 0.1), 0.1);
  EXPECT_DOUBLE_EQ(regressor_loss_value(SgdRegressorLoss::Huber, 2.0, 0.1), 0.195);
  // Inside the epsilon tube the slope is zero; outside it is only the sign of the residual, so
  // -3.0 gives -1.0.
  EXPECT_EQ(regressor_loss_derivative(SgdRegressorLoss::EpsilonInsensitive, 0.05, 0.1), 0.0);
  EXPECT_EQ(regressor_loss_derivative(SgdRegressorLoss::EpsilonInsensitive, -3.0, 0.1), -1.0);
  EXPECT_TRUE(std::isnan(regressor_loss_derivative(SgdRegressorLoss::EpsilonInsensitive, kNaN, 0.1)));
  // A zero margin is a perceptron mistake; a NaN margin moves nothing.
  EXPECT_EQ(classifier_loss_derivative(SgdClassifierLoss::Perceptron, 1.0, 0.0), -1.0);
  for (const auto loss : {SgdClassifierLoss::Hinge, SgdClassifierLoss::Perceptron, SgdClassifierLoss::SquaredHinge}) {
    EXPECT_EQ(classifier_loss_derivative(loss, 1.0, kNaN), 0.0);
  }
  // At a margin of 40, 1 + exp(-40) rounds to 1 and its logarithm would be 0, so the expected
  // value is the tail exp(-40) itself. At -40 the loss equals the negated margin, reached without
  // a huge exponential.
  EXPECT_EQ(classifier_loss_value(SgdClassifierLoss::LogLoss, 40.0), std::exp(-40.0));
  EXPECT_EQ(classifier_loss_value(SgdClassifierLoss::LogLoss, -40.0), 40.0);
  // Below a margin of -1 this loss is the line -4z, giving 12 at -3; the squared branch would give
  // 16.
  EXPECT_EQ(classifier_loss_value(SgdClassifierLoss::ModifiedHuber, -3.0), 12.0);

  // dL/dp against central differences of L(t p), away from the kinks.
  MlRng rng(7);
  // Draws p on a grid of 0.001 from -4.0 to 3.999 and alternates the target's sign, so both signs
  // meet all branches of the losses.
  for (int trial = 0; trial < 200; ++trial) {
    const double p = static_cast<double>(rng.below(8000)) / 1000.0 - 4.0;
    const double t = trial % 2 == 0 ? 1.0 : -1.0;
    const double h = 1e-6;
    for (const auto loss : {SgdClassifierLoss::Hinge, SgdClassifierLoss::LogLoss, SgdClassifierLoss::ModifiedHuber,
                            SgdClassifierLoss::SquaredHinge, SgdClassifierLoss::Perceptron}) {
      const double z = t * p;
      // The slopes or their formulas change at margins 1, -1 and 0. The excluded band is far wider
      // than h, so no central difference straddles a change.
      if (std::fabs(z - 1.0) < 1e-3 || std::fabs(z + 1.0) < 1e-3 || std::fabs(z) < 1e-3) continue;
      // The step is taken in the prediction p, not in the margin t * p. The derivative under test
      // must therefore already contain the factor t.
      const double numeric =
          (classifier_loss_value(loss, t * (p + h)) - classifier_loss_value(loss, t * (p - h))) / (2 * h);
      EXPECT_NEAR(classifier_loss_derivative(loss, t, z), numeric, 1e-6 * std::max(1.0, std::fabs(numeric)))
          << static_cast<int>(loss) << " at p " << p;
    }
    for (const auto loss : {SgdRegressorLoss::SquaredError, SgdRegressorLoss::Huber,
                            SgdRegressorLoss::EpsilonInsensitive}) {
      // Huber and epsilon-insensitive both change branch where the absolute residual equals
      // epsilon, 0.1.
      if (std::fabs(std::fabs(p) - 0.1) < 1e-3) continue;
      const double numeric = (regressor_loss_value(loss, p + h, 0.1) - regressor_loss_value(loss, p - h, 0.1)) / (2 * h);
      EXPECT_NEAR(regressor_loss_derivative(loss, p, 0.1), numeric, 1e-6 * std::max(1.0, std::fabs(numeric)))
          << static_cast<int>(loss) << " at r " << p;
    }
  }
}

// Compares exactly, without a tolerance, so that state carried over from one fit to the next would
// show. Two classes yield a single coefficient row, and a positive score stands for the larger
// label, which is why the first weight must be positive.
TEST(SgdClassifier, SeededFitsAreBitIdenticalAndSeparate) {
  const Separable d;
  auto a = fit_sgd_classifier({}, d.x, d.y, {});
  auto b = fit_sgd_classifier({}, d.x, d.y, {});
  ASSERT_TRUE(a.ok() && b.ok()) << error_text(a);
  EXPECT_EQ(a->coef, b->coef);
  EXPECT_EQ(a->intercept, b->intercept);
  EXPECT_EQ(a->coef.rows(), 1u);
  EXPECT_EQ(a->classes, (std::vector<double>{-1, 1}));
  EXPECT_GT(a->coef(0, 0), 0.0);
  EXPECT_EQ(*predict(*a, d.x), d.y);
  SGDClassifierParams other_seed;
  other_seed.random_state = 43;
  auto c = fit_sgd_classifier(other_seed, d.x, d.y, {});
  ASSERT_TRUE(c.ok());
  // A different seed must change the weights; otherwise the equality above would also hold for a
  // fit that ignored its seed.
  EXPECT_NE(c->coef, a->coef);
}

TEST(SgdClassifier, OneVsRestModelsShareTheShuffles) {
  const Matrix x = matrix_of({{0, 0}, {0.2, 0.1}, {4, 0}, {4.1, 0.3}, {0, 4}, {0.3, 4.2}});
  const std::vector<double> y{0, 0, 1, 1, 2, 2};
  SGDClassifierParams p;
  p.max_iter = 50;
  auto fitted = fit_sgd_classifier(p, x, y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  ASSERT_EQ(fitted->coef.rows(), 3u);
  EXPECT_LE(fitted->n_iter, 50u);
  // Each row is the binary model of its class against the rest, fitted alone.
  for (std::size_t k = 0; k < 3; ++k) {
    // Class k becomes 1 and the rest 0. The larger label is the positive side, so the lone model
    // has the same sign as row k of the three-class fit.
    std::vector<double> one_vs_rest(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) one_vs_rest[i] = y[i] == static_cast<double>(k) ? 1.0 : 0.0;
    auto alone = fit_sgd_classifier(p, x, one_vs_rest, {});
    ASSERT_TRUE(alone.ok());
    // Bit equality holds only if every class sees the same row orders as a fit of its own. If the
    // classes drew one after another from a single running generator, the second and third rows
    // would differ.
    EXPECT_EQ(alone->coef(0, 0), fitted->coef(k, 0));
    EXPECT_EQ(alone->coef(0, 1), fitted->coef(k, 1));
    EXPECT_EQ(alone->intercept[0], fitted->intercept[k]);
    // The reported epoch count of the joint fit must cover its longest-running class.
    EXPECT_LE(alone->n_iter, fitted->n_iter);
  }
}

TEST(SgdClassifier, EpochStoppingRule) {
  const Separable d;
  struct Case {
    double tol;
    std::int64_t max_iter;
    std::uint64_t want;
  };
  // A tolerance of 10 is loose enough to stop at the earliest chance, which is the second epoch,
  // while a limit of 1 ends the fit before that. With a limit of 0 the starting model comes back:
  // all zeros, with no epoch counted.
  for (const Case c : {Case{10.0, 100, 2},    // the first epoch's mean never stops
                       Case{0.0, 7, 7},       // a hinge mean is never below 0
                       Case{10.0, 1, 1},
                       Case{10.0, 0, 0}}) {
    // The limits differ in all four rows, so this one number identifies the failing case.
    SCOPED_TRACE(c.max_iter);
    SGDClassifierParams p;
    p.tol = c.tol;
    p.max_iter = c.max_iter;
    auto fitted = fit_sgd_classifier(p, d.x, d.y, {});
    ASSERT_TRUE(fitted.ok());
    EXPECT_EQ(fitted->n_iter, c.want);
    if (c.max_iter == 0) {
      for (double v : fitted->coef.values()) EXPECT_EQ(v, 0.0);
      EXPECT_EQ(fitted->intercept, (std::vector<double>{0.0}));
    }
  }
}

TEST(SgdClassifier, ParameterAndWeightChecks) {
  const Separable d;
  struct Case {
    SGDClassifierParams params;
    std::string want;
  };
  std::vector<Case> cases;
  // Starts from the defaults and changes a single field, so the expected message can come only
  // from that field.
  auto with = [&](auto change, std::string want) {
    SGDClassifierParams p;
    change(p);
    cases.push_back({p, std::move(want)});
  };
  // The default schedule is the optimal one, which needs a positive alpha. The regressor test with
  // alpha 0 further down is accepted, so this refusal belongs to the schedule and not to alpha in
  // general.
  with([](auto& p) { p.alpha = 0.0; }, "invalid parameter `alpha`: must be > 0 with the optimal learning rate");
  with([](auto& p) { p.alpha = kNaN; }, "invalid parameter `alpha`: must not be NaN");
  with([](auto& p) { p.l1_ratio = kNaN; }, "invalid parameter `l1_ratio`: must not be NaN");
  with([](auto& p) { p.tol = kNaN; }, "invalid parameter `tol`: must not be NaN");
  with([](auto& p) { p.eta0 = kNaN; }, "invalid parameter `eta0`: must not be NaN");
  with([](auto& p) { p.max_iter = -1; }, "invalid parameter `max_iter`: must be >= 0, got -1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(error_text(fit_sgd_classifier(c.params, d.x, d.y, {})), c.want);
  }
  EXPECT_EQ(error_text(fit_sgd_classifier({}, d.x, std::vector<double>(6, 1.0), {})),
            "invalid input: y must contain at least 2 classes");
  FitOptions short_weights;
  short_weights.sample_weight = std::vector<double>{1, 1, 1};
  EXPECT_EQ(error_text(fit_sgd_classifier({}, d.x, d.y, short_weights)),
            "dimension mismatch: expected 6 samples, got 3 sample weights");
  FitOptions balanced;
  balanced.class_weight = ClassWeight::Balanced;
  // Five rows against one make the balanced class weights unequal. With the three-to-three labels
  // of the shared data they would be equal, and the comparison could not show that the option is
  // used.
  const std::vector<double> skewed{-1, -1, -1, -1, -1, 1};
  auto a = fit_sgd_classifier({}, d.x, skewed, {});
  auto b = fit_sgd_classifier({}, d.x, skewed, balanced);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->coef, b->coef);
}

TEST(SgdClassifier, PerceptronIsTheMappedRecord) {
  const Separable d;
  PerceptronParams p;
  p.max_iter = 20;
  auto boxed = LinearEstimator<PerceptronParams>(p).fit(d.x, d.y, {});
  ASSERT_TRUE(boxed.ok()) << error_text(boxed);
  // The first star opens the result and the second the boxed model inside it. Keep the box alive
  // for as long as the record is read.
  const auto& perceptron = fitted_record<FittedSGDClassifier>(**boxed);
  auto direct = fit_sgd_classifier(as_sgd_classifier(p), d.x, d.y, {});
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(perceptron.coef, direct->coef);
  EXPECT_EQ(perceptron.intercept, direct->intercept);
  EXPECT_EQ(perceptron.n_iter, direct->n_iter);
  EXPECT_EQ(perceptron.loss, SgdClassifierLoss::Perceptron);
  EXPECT_EQ(*predict(perceptron, d.x), d.y);
}

// One epoch replayed by hand: the shuffle of the seed, the update, the
// inverse-scaling rate and the L2 shrink after every sample.
TEST(SgdRegressor, OneEpochMatchesAHandReplay) {
  const Matrix x = random_matrix(9, 3, 4);
  const std::vector<double> y{1, -2, 0.5, 3, 0, -1, 2, 1.5, -0.5};
  SGDRegressorParams p;
  p.max_iter = 1;
  auto fitted = fit_sgd_regressor(p, x, y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  // Must be seeded like the fit and used for nothing before the shuffle, since an additional draw
  // would change the row order.
  MlRng rng = make_rng(p.random_state);
  const std::vector<std::size_t> order = shuffled_indices(rng, 9, 9);
  std::vector<double> w(3, 0.0);
  double b = 0.0;
  double u = 0.0;
  for (std::size_t i : order) {
    double pred = 0.0;
    for (std::size_t j = 0; j < 3; ++j) pred += w[j] * x(i, j);
    pred += b;
    // Here u counts the samples already processed, so the first one uses eta0 itself and later
    // ones a smaller rate for a positive power_t.
    const double eta = p.eta0 / std::pow(u + 1.0, p.power_t);
    const double step = eta * (pred - y[i]);
    // The prediction above used the old weights throughout. The gradient step comes first and the
    // shrink multiplies its result; swapping them would give other numbers. The intercept is not
    // shrunk: if the first row drawn has y = 1, step is -eta0 and b becomes eta0.
    for (std::size_t j = 0; j < 3; ++j) w[j] = (w[j] - step * x(i, j)) * (1.0 - eta * p.alpha);
    b -= step;
    u += 1.0;
  }
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(fitted->coef[j], w[j], 1e-15);
  EXPECT_NEAR(fitted->intercept, b, 1e-15);
  EXPECT_EQ(fitted->n_iter, 1u);
}

TEST(SgdRegressor, FitsALinearTargetAndKeepsAlphaZero) {
  const Matrix x = random_matrix(300, 2, 8);
  const std::vector<double> y = testing::linear_targets(x, {1.5, -0.5}, 0.25, 0.0);
  // With alpha 0 there is no shrink, so the weights can approach the true 1.5 and -0.5 instead of
  // settling short of them.
  SGDRegressorParams p;
  p.alpha = 0.0;
  p.tol = 1e-12;
  p.max_iter = 200;
  auto fitted = fit_sgd_regressor(p, x, y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  EXPECT_NEAR(fitted->coef[0], 1.5, 0.02);
  EXPECT_NEAR(fitted->coef[1], -0.5, 0.02);
  EXPECT_NEAR(fitted->intercept, 0.25, 0.02);
  EXPECT_GE(fitted->n_iter, 2u);  // an exact fit stops on tol
  EXPECT_LT(fitted->n_iter, 200u);
  SGDRegressorParams nan_alpha;
  nan_alpha.alpha = kNaN;
  EXPECT_EQ(error_text(fit_sgd_regressor(nan_alpha, x, y, {})), "invalid parameter `alpha`: must not be NaN");
  FitOptions negative;
  // A single negative entry among 300 is enough for a refusal.
  negative.sample_weight = std::vector<double>(300, 1.0);
  (*negative.sample_weight)[7] = -1.0;
  EXPECT_EQ(error_text(fit_sgd_regressor({}, x, y, negative)), "invalid input: sample_weight must be non-negative");
}

TEST(SgdRegressor, OverflowIsRefusedNotReturned) {
  // Leaving the rate aside, one update brings weights near 1e150, the next prediction is near
  // 1e300, and multiplying by a feature again passes the double limit of about 1.8e308.
  const Matrix x = matrix_of({{1e150, -1e150}, {-1e150, 3e149}, {2e149, 1e150}});
  const std::vector<double> y{1, 2, 3};
  SGDRegressorParams p;
  p.max_iter = 5;
  const std::string got = error_text(fit_sgd_regressor(p, x, y, {}));
  // Finding the prefix at position 0 and the reason somewhere later leaves the epoch count between
  // them open.
  EXPECT_EQ(got.rfind("convergence failed after ", 0), 0u) << got;
  EXPECT_NE(got.find("the coefficients are not finite"), std::string::npos) << got;
}

}  // namespace
}  // namespace quorvel::ml::linear
