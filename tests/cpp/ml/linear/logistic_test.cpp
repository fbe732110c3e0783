/*
 * Tests for logistic regression, which fits one score row for two classes and one row per class
 * for more. The public path is fit_logistic_regression, then predict or predict_proba on the
 * fitted record. The checks cover the order of refusals, the label and probability conventions,
 * early stopping and the effect of weights. The two loss functions are also tested by themselves
 * against numeric derivatives, apart from the solver that uses them.
 */
#include "ml/linear/logistic.hpp"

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

// Two loose clusters, a third when asked.
Matrix cluster_x() { return matrix_of({{0, 0.5}, {0.4, 0}, {1, 1.2}, {1.5, 0.8}, {3, 3}, {3.2, 2.5}}); }

TEST(LogisticRegression, ParameterChecksComeFirstEachWithItsOwnPair) {
  const Matrix x = cluster_x();
  const std::vector<double> y{0, 0, 1, 1, 0, 1};
  // Two labels for six rows are a data error as well. Getting the parameter message back for them
  // proves that the parameters are checked first.
  const std::vector<double> short_y{0, 1};
  struct Case {
    double C;
    std::int64_t max_iter;
    double tol;
    std::string want;
  };
  // Zero and negative max_iter are both refused but with different texts, while 0 and -1 for C
  // share one. Code that matches on these texts depends on the difference.
  for (const Case& c : {Case{0.0, 100, 1e-4, "invalid parameter `C`: must be > 0"},
                        Case{-1.0, 100, 1e-4, "invalid parameter `C`: must be > 0"},
                        Case{kNaN, 100, 1e-4, "invalid parameter `C`: must not be NaN"},
                        Case{1.0, 0, 1e-4, "invalid parameter `max_iter`: must be > 0"},
                        Case{1.0, -1, 1e-4, "invalid parameter `max_iter`: must be >= 1, got -1"},
                        Case{1.0, 100, -1e-9, "invalid parameter `tol`: must be >= 0"},
                        Case{1.0, 100, kNaN, "invalid parameter `tol`: must not be NaN"}}) {
    SCOPED_TRACE(c.want);
    LogisticRegressionParams p;
    p.C = c.C;
    p.max_iter = c.max_iter;
    p.tol = c.tol;
    EXPECT_EQ(error_text(fit_logistic_regression(p, x, y, {})), c.want);
    // Before any look at the data.
    EXPECT_EQ(error_text(fit_logistic_regression(p, x, short_y, {})), c.want);
  }
}

TEST(LogisticRegression, InputErrors) {
  const Matrix x = cluster_x();
  EXPECT_EQ(error_text(fit_logistic_regression({}, x, std::vector<double>(6, 1.0), {})),
            "invalid input: y must contain at least 2 classes");
  EXPECT_EQ(error_text(fit_logistic_regression({}, x, std::vector<double>{0, 1, kNaN, 1, 0, 1}, {})),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  // One weight for six rows is an error here; it is not spread over the rows as in the
  // least-squares fits.
  FitOptions short_weights;
  short_weights.sample_weight = std::vector<double>{1.0};
  EXPECT_EQ(error_text(fit_logistic_regression({}, x, std::vector<double>{0, 0, 1, 1, 0, 1}, short_weights)),
            "dimension mismatch: expected 6 samples, got 1 sample weights");
  FitOptions negative;
  negative.sample_weight = std::vector<double>{1, 1, -1, 1, 1, 1};
  EXPECT_EQ(error_text(fit_logistic_regression({}, x, std::vector<double>{0, 0, 1, 1, 0, 1}, negative)),
            "invalid input: sample_weight must be non-negative");
}

TEST(LogisticRegression, BinaryModelScoresTheLargerLabel) {
  const Matrix x = cluster_x();
  // The smaller label may be 0 or -1. The fit must work from the order of the labels, not their
  // values, and predictions must return the original label.
  for (const double negative : {0.0, -1.0}) {
    SCOPED_TRACE(negative);
    const std::vector<double> y{negative, negative, negative, 1, 1, 1};
    auto fitted = fit_logistic_regression({}, x, y, {});
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    EXPECT_EQ(fitted->coef.rows(), 1u);
    // The record marks a two-class model with 1 and a multinomial one with 2.
    EXPECT_EQ(fitted->multi_class, 1);
    ASSERT_EQ(fitted->n_iter.size(), 1u);
    EXPECT_GT(fitted->n_iter[0], 1u);
    EXPECT_EQ(fitted->classes, (std::vector<double>{negative, 1.0}));
    EXPECT_GT(fitted->coef(0, 0), 0.0);  // larger x means the larger label
    auto predicted = predict(*fitted, x);
    ASSERT_TRUE(predicted.ok());
    EXPECT_EQ((*predicted)[0], negative);
    EXPECT_EQ((*predicted)[5], 1.0);
    auto proba = predict_proba(*fitted, x);
    ASSERT_TRUE(proba.ok());
    // Column 1 holds the probability of the larger label. Column 0 must be exactly its complement,
    // so no tolerance is given.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*proba)(i, 0), 1.0 - (*proba)(i, 1));
  }
}

TEST(LogisticRegression, MultinomialRowsSumToOne) {
  const Matrix x = matrix_of({{0, 0}, {0.3, 0.1}, {3, 0}, {3.2, 0.4}, {0, 3}, {0.2, 3.1}, {1, 1}});
  const std::vector<double> y{0, 0, 1, 1, 2, 2, 0};
  auto fitted = fit_logistic_regression({}, x, y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  EXPECT_EQ(fitted->coef.rows(), 3u);
  EXPECT_EQ(fitted->intercept.size(), 3u);
  // The three classes are solved together in one run, hence a single iteration count beside three
  // coefficient rows.
  EXPECT_EQ(fitted->n_iter.size(), 1u);
  EXPECT_EQ(fitted->multi_class, 2);
  auto proba = predict_proba(*fitted, x);
  ASSERT_TRUE(proba.ok());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    double sum = 0.0;
    for (std::size_t c = 0; c < 3; ++c) sum += (*proba)(i, c);
    EXPECT_NEAR(sum, 1.0, 1e-15);
  }
  auto predicted = predict(*fitted, x);
  ASSERT_TRUE(predicted.ok());
  EXPECT_EQ(*predicted, (std::vector<double>{0, 0, 1, 1, 2, 2, 0}));
}

TEST(LogisticRegression, TolAboveTheFirstGradientStopsAtTheStart) {
  const Matrix x = cluster_x();
  LogisticRegressionParams p;
  // The first gradient is already below this tolerance, so the solver stops without moving. The
  // count is nevertheless 1, not 0, because the first check counts as an iteration.
  p.tol = 1e9;
  // The first label set gives the binary model, the second the three-class one.
  for (const std::vector<double>& y : {std::vector<double>{0, 0, 1, 1, 0, 1}, std::vector<double>{0, 1, 2, 0, 1, 2}}) {
    auto fitted = fit_logistic_regression(p, x, y, {});
    ASSERT_TRUE(fitted.ok());
    EXPECT_EQ(fitted->n_iter, (std::vector<std::uint64_t>{1}));
    for (double v : fitted->coef.values()) EXPECT_EQ(v, 0.0);
    for (double v : fitted->intercept) EXPECT_EQ(v, 0.0);
    auto proba = predict_proba(*fitted, x);
    ASSERT_TRUE(proba.ok());
    // Zero scores share the probability evenly: 1/2 for two classes, 1/3 for three.
    const double each = 1.0 / static_cast<double>(proba->cols());
    for (double v : proba->values()) EXPECT_DOUBLE_EQ(v, each);
    // A score of exactly 0 picks the larger label.
    if (fitted->multi_class == 1) EXPECT_EQ((*predict(*fitted, x))[0], 1.0);
  }
}

TEST(LogisticRegression, NoInterceptMeansExactZeros) {
  LogisticRegressionParams p;
  p.fit_intercept = false;
  for (const std::vector<double>& y : {std::vector<double>{0, 0, 1, 1, 0, 1}, std::vector<double>{0, 1, 2, 0, 1, 2}}) {
    auto fitted = fit_logistic_regression(p, cluster_x(), y, {});
    ASSERT_TRUE(fitted.ok());
    // The intercept must be exactly 0.0 in both model kinds, not a fitted value that happens to be
    // small.
    for (double b : fitted->intercept) EXPECT_EQ(b, 0.0);
  }
}

TEST(LogisticRegression, WeightsAndUnreadL1Ratio) {
  const Matrix x = cluster_x();
  const std::vector<double> y{0, 0, 1, 1, 0, 1};
  auto plain = fit_logistic_regression({}, x, y, {});
  ASSERT_TRUE(plain.ok());
  // Weights of 2.0 equal C doubled: the data term doubles, alpha does not.
  FitOptions twos;
  twos.sample_weight = std::vector<double>(6, 2.0);
  LogisticRegressionParams tight;
  // The two runs take different paths to the same optimum, so both must converge far beyond the
  // default tolerance before their results can agree to 1e-7.
  tight.tol = 1e-12;
  tight.max_iter = 1000;
  LogisticRegressionParams doubled = tight;
  // Doubling C halves the penalty relative to the data term, which moves the optimum just as
  // doubling the data term does.
  doubled.C = 2.0;
  auto weighted = fit_logistic_regression(tight, x, y, twos);
  auto by_c = fit_logistic_regression(doubled, x, y, {});
  ASSERT_TRUE(weighted.ok() && by_c.ok());
  EXPECT_NEAR(weighted->coef(0, 0), by_c->coef(0, 0), 1e-7);
  EXPECT_NEAR(weighted->intercept[0], by_c->intercept[0], 1e-7);
  // Balanced class weights differ from none when the classes are unequal.
  const std::vector<double> skewed{0, 0, 0, 0, 1, 1};
  FitOptions balanced;
  balanced.class_weight = ClassWeight::Balanced;
  auto a = fit_logistic_regression({}, x, skewed, {});
  auto b = fit_logistic_regression({}, x, skewed, balanced);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->intercept[0], b->intercept[0]);
  LogisticRegressionParams other_ratio;
  // The results must match the plain fit to the bit, so even a slight influence of l1_ratio on the
  // fit would fail here.
  other_ratio.l1_ratio = 0.9;
  auto c = fit_logistic_regression(other_ratio, x, y, {});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->coef, plain->coef);
  EXPECT_EQ(c->intercept, plain->intercept);
}

TEST(LogisticRegression, PredictProbaChecksTheFeatureCount) {
  const Matrix x = matrix_of({{0, 1, 2}, {1, 0, 1}, {2, 2, 0}, {3, 1, 1}});
  auto fitted = fit_logistic_regression({}, x, std::vector<double>{0, 1, 0, 1}, {});
  ASSERT_TRUE(fitted.ok());
  // The count is compared before any scoring, so a narrower matrix gives an error and not a read
  // past the end of a row.
  EXPECT_EQ(error_text(predict_proba(*fitted, matrix_of({{0, 1}}))),
            "dimension mismatch: expected 3 features, got 2 features");
}

TEST(LogisticRegression, OverflowingInputIsRefusedNotReturnedAsAModel) {
  // Entries of 1e200: the penalty overflows and the iterate turns NaN.
  const Matrix x = matrix_of({{1e200, -1e200}, {-1e200, 1e200}, {1e200, 1e200}, {-1e200, -1e200}});
  const std::vector<double> y{0, 1, 0, 1};
  auto fitted = fit_logistic_regression({}, x, y, {});
  EXPECT_EQ(error_text(fitted), "convergence failed after 100 iterations: the coefficients are not finite");
  // The sigmoid must reach its limits without passing through infinity: a plain exp(1000) / (1 +
  // exp(1000)) would be infinity over infinity, a NaN.
  EXPECT_EQ(stable_sigmoid(-1000.0), 0.0);
  EXPECT_EQ(stable_sigmoid(1000.0), 1.0);
  EXPECT_EQ(stable_sigmoid(0.0), 0.5);
}

// The analytic gradients against central differences.
template <class Loss>
void expect_gradient_matches(Loss loss, std::size_t dimension, std::uint64_t seed) {
  // A one-row random matrix serves as a repeatable starting point away from zero, where symmetric
  // terms could cancel and hide a wrong gradient.
  const Matrix start = random_matrix(1, dimension, seed);
  std::vector<double> v(start.values().begin(), start.values().end());
  std::vector<double> g(dimension);
  loss(v, g);
  // loss fills its second argument on each call. Probing into a separate buffer keeps g as the
  // gradient at v.
  std::vector<double> scratch(dimension);
  for (std::size_t j = 0; j < dimension; ++j) {
    const double h = 1e-6;
    std::vector<double> up = v;
    std::vector<double> down = v;
    up[j] += h;
    down[j] -= h;
    // The error terms of even order cancel between the two sides, so a step of 1e-6 is accurate
    // enough for the tolerance below.
    const double numeric = (loss(up, scratch) - loss(down, scratch)) / (2 * h);
    EXPECT_NEAR(g[j], numeric, 1e-6 * std::max(1.0, std::fabs(numeric))) << "entry " << j;
  }
}

TEST(LogisticRegression, LossGradientsMatchCentralDifferences) {
  const Matrix x = random_matrix(40, 4, 11);
  std::vector<double> weights(40);
  std::vector<double> t(40);
  Matrix one_hot(40, 3);
  for (std::size_t i = 0; i < 40; ++i) {
    // Weights cycle through 0.5, 1.5 and 2.5. Equal weights would not reveal a gradient that drops
    // or misplaces them.
    weights[i] = 0.5 + static_cast<double>(i % 3);
    t[i] = x(i, 0) + 0.3 * x(i, 1) > 0 ? 1.0 : 0.0;
    // Class i % 3 gets the single 1 of the row; the other entries rely on the matrix starting at
    // zero.
    one_hot(i, i % 3) = 1.0;
  }
  for (const bool intercept : {true, false}) {
    SCOPED_TRACE(intercept);
    // One class needs 4 coefficients plus the intercept if there is one. The binary loss takes one
    // such block and the multinomial loss three, 15 or 12 entries in all.
    const std::size_t block = 4 + (intercept ? 1 : 0);
    expect_gradient_matches(
        [&](std::span<const double> v, std::span<double> g) {
          return binary_loss_and_gradient(x, t, &weights, 0.05, intercept, v, g);
        },
        block, 3);
    expect_gradient_matches(
        [&](std::span<const double> v, std::span<double> g) {
          return multinomial_loss_and_gradient(x, one_hot, &weights, 0.05, intercept, v, g);
        },
        3 * block, 5);
  }
}

}  // namespace
}  // namespace quorvel::ml::linear
