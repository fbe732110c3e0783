/*
 * Checks AdaBoost for classes and for numbers, from drawing weighted rows to predicting with the
 * boosted trees. Fitting draws a resample by weight, grows a tree on it, turns its error into a
 * tree weight and stops early in the cases tested here; predicting combines the trees by those
 * weights. Many inputs are chosen so that the trees are known in advance, for instance a constant
 * X that allows a single leaf, and the expected weights can then be computed by hand.
 */
#include "ml/ensemble/adaboost.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ensemble_test_support.hpp"
#include "ml/ensemble/estimators.hpp"

namespace quorvel::ml::ensemble {
namespace {

using testing::error_text;
using testing::matrix_of;
using testing::random_matrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The draw rule written as a plain scan, for weights of any sign.
std::vector<std::size_t> scanned_draws(const std::vector<double>& w, std::size_t count, MlRng& rng) {
  std::vector<double> cum(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) cum[i] = i == 0 ? w[0] : cum[i - 1] + w[i];
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < count; ++k) {
    // The top 53 bits scaled by 2^-53 give a value in [0, 1) that a double holds exactly.
    const double u = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
    // Stays the last row when no sum passes the test below. A NaN total makes each comparison
    // false, so weights 0.5, NaN, 0.5 give row 2 on every draw.
    std::size_t pick = w.size() - 1;
    for (std::size_t i = 0; i < w.size(); ++i) {
      // The first sum to reach u times the total wins. Weights 1, -0.5, 0.75, 0 have the sums 1,
      // 0.5, 1.25, 1.25: u = 0.5 (target 0.625) picks row 0 and u = 0.9 (target 1.125) picks row
      // 2. Row 1 is never picked, because its sum is below that of row 0.
      if (cum[i] >= u * cum.back()) {
        pick = i;
        break;
      }
    }
    out.push_back(pick);
  }
  return out;
}

TEST(AdaBoost, WeightedSampleIndicesFollowTheRunningSums) {
  const std::vector<std::vector<double>> cases{
      {0.0, 1.0, 0.0},           // every draw is row 1
      {0.25, 0.25, 0.5},         // the binary search of non-negative weights
      {1.0, -0.5, 0.75, 0.0},    // a falling running sum: the scan
      {0.5, kNaN, 0.5},          // a NaN total: the last row
      {1e300, 1e300, 1e300},     // an infinite total
  };
  for (const auto& w : cases) {
    // Equal seeds give both samplers the same stream, so the picks can be compared one by one.
    MlRng a(17), b(17);
    EXPECT_EQ(weighted_sample_indices(w, 64, a), scanned_draws(w, 64, b));
    EXPECT_EQ(a, b);  // one 64-bit output per draw
  }
  MlRng g(1);
  for (std::size_t i : weighted_sample_indices(std::vector<double>{0.0, 1.0, 0.0}, 20, g)) EXPECT_EQ(i, 1u);
}

TEST(AdaBoost, LossesOfARelativeError) {
  EXPECT_DOUBLE_EQ(adaboost_loss(AdaBoostLoss::Linear, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(adaboost_loss(AdaBoostLoss::Square, 0.5), 0.25);
  EXPECT_NEAR(adaboost_loss(AdaBoostLoss::Exponential, 0.5), 0.3935, 5e-5);
  // 7 is none of the losses named above; it takes the exponential formula.
  EXPECT_DOUBLE_EQ(adaboost_loss(static_cast<AdaBoostLoss>(7), 0.5), 1.0 - std::exp(-0.5));
}

// On a constant X every tree is one leaf: the majority of its resample.
// With two minority rows in ten the first tree misses exactly them, so the
// weighted error is 0.2.
TEST(AdaBoost, ClassifierAlphaAddsLnKMinusOneAfterTheRate) {
  const Matrix x(10, 1);
  const std::vector<double> two{0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  const std::vector<double> three{0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
  const AdaBoostClassifierParams params{.random_state = 5, .n_estimators = 1, .learning_rate = 0.5};
  auto k2 = fit_adaboost_classifier(params, x, two);
  auto k3 = fit_adaboost_classifier(params, x, three);
  ASSERT_TRUE(k2.ok() && k3.ok()) << error_text(k2) << error_text(k3);
  ASSERT_EQ(k2->estimator_weights.size(), 1u);
  // The weight is rate * ln((1 - error) / error) + ln(K - 1). For K = 2 the last term is 0, which
  // leaves 0.5 * ln(0.8 / 0.2) = 0.6931.
  EXPECT_NEAR(k2->estimator_weights[0], 0.6931, 5e-5);
  // For K = 3, ln 2 = 0.6931 is added in full; scaled by the rate as well, the weight would be
  // 1.0397.
  EXPECT_NEAR(k3->estimator_weights[0], 1.3863, 5e-5);
  EXPECT_EQ(k3->classes.values(), (std::vector<double>{0, 1, 2}));
}

TEST(AdaBoost, ClassifierStopsOnAnErrorOfOneMinusOneOverK) {
  // Two rows of each class on a constant X: every leaf errs on half.
  const Matrix x(4, 2);
  const std::vector<double> y{0, 1, 0, 1};
  auto fitted = fit_adaboost_classifier({.random_state = 2, .n_estimators = 10}, x, y);
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  // With K = 2 the limit is an error of 0.5, which the first leaf meets. One tree of weight 0 is
  // kept and the other nine rounds are not used.
  EXPECT_EQ(fitted->estimator_weights, (std::vector<double>{0.0}));
  // All scores 0: the last class wins everywhere.
  auto p = fitted->predict(x);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, (std::vector<double>{1, 1, 1, 1}));
}

// The classes lie so far apart that any stump on a resample holding both
// cuts between them (a midpoint in (50, 59)).
TEST(AdaBoost, ClassifierKeepsBoostingAPerfectTree) {
  Matrix x(20, 1);
  std::vector<double> y(20);
  for (std::size_t i = 0; i < 20; ++i) {
    // Class 0 lies at 0 to 9 and class 1 at 100 to 109.
    x(i, 0) = static_cast<double>(i < 10 ? i : i + 90);
    y[i] = i < 10 ? 0.0 : 1.0;
  }
  auto fitted = fit_adaboost_classifier({.random_state = 9, .n_estimators = 4, .learning_rate = 0.5}, x, y);
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  ASSERT_EQ(fitted->estimator_weights.size(), 4u);
  // An error of 0 is raised to 1e-10 to keep the logarithm finite, so each tree weighs about 0.5 *
  // 23.03 = 11.51. Unlike the regressor below, the classifier goes on after a perfect tree and
  // uses all four rounds.
  for (double a : fitted->estimator_weights) EXPECT_NEAR(a, 0.5 * std::log((1 - 1e-10) / 1e-10), 1e-9);
  auto p = fitted->predict(x);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, y);
}

TEST(AdaBoost, RegressorStopsOnAnExactTreeOrAHalfLoss) {
  const Matrix x = random_matrix(12, 2, 3);
  const std::vector<double> constant(12, 2.0);
  auto exact = fit_adaboost_regressor({.random_state = 1}, x, constant);
  ASSERT_TRUE(exact.ok()) << error_text(exact);
  // One leaf reproduces a constant target exactly, so boosting ends after the first tree, with
  // weight 1, instead of filling the default 50 rounds.
  EXPECT_EQ(exact->estimator_weights, (std::vector<double>{1.0}));
  auto p = exact->predict(x);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, constant);

  // A constant X and y = (0, 1): the leaf errs by half or more on average.
  const Matrix flat(2, 1);
  // A resample of two rows makes the leaf 0, 0.5 or 1, and in each case the two absolute errors
  // average 0.5.
  auto halved = fit_adaboost_regressor({.random_state = 4}, flat, std::vector<double>{0.0, 1.0});
  ASSERT_TRUE(halved.ok()) << error_text(halved);
  EXPECT_EQ(halved->estimator_weights, (std::vector<double>{0.0}));
  auto q = halved->predict(flat);
  auto leaf = halved->estimators[0].predict(flat);
  ASSERT_TRUE(q.ok() && leaf.ok());
  EXPECT_EQ(*q, *leaf);  // weights summing to 0: the plain mean of one tree
}

TEST(AdaBoost, RegressorPredictsTheWeightedMeanOfItsTrees) {
  const Matrix x = random_matrix(40, 3, 8);
  std::vector<double> y(40);
  // The product term keeps shallow trees from fitting exactly; an exact first tree would end
  // boosting and leave no mean of several trees to check.
  for (std::size_t i = 0; i < 40; ++i) y[i] = x(i, 0) * 3 + x(i, 1) * x(i, 2);
  for (const AdaBoostLoss loss : {AdaBoostLoss::Linear, AdaBoostLoss::Square, AdaBoostLoss::Exponential}) {
    auto fitted = fit_adaboost_regressor({.random_state = 6, .n_estimators = 8, .learning_rate = 0.7, .loss = loss},
                                         x, y);
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    ASSERT_GE(fitted->estimators.size(), 2u);
    std::vector<double> want(40, 0.0);
    double total = 0.0;
    for (std::size_t t = 0; t < fitted->estimators.size(); ++t) {
      auto p = fitted->estimators[t].predict(x);
      ASSERT_TRUE(p.ok());
      for (std::size_t r = 0; r < 40; ++r) want[r] += fitted->estimator_weights[t] * (*p)[r];
      total += fitted->estimator_weights[t];
      // Positive weights also keep total away from 0 for the division below.
      EXPECT_GT(fitted->estimator_weights[t], 0.0);
    }
    for (double& v : want) v /= total;
    auto got = fitted->predict(x);
    ASSERT_TRUE(got.ok());
    for (std::size_t r = 0; r < 40; ++r) EXPECT_NEAR((*got)[r], want[r], 1e-12);
    // A second fit with the same seed and data must repeat the weights bit for bit, so the
    // resampling may depend on random_state alone.
    auto again = fit_adaboost_regressor({.random_state = 6, .n_estimators = 8, .learning_rate = 0.7, .loss = loss},
                                        x, y);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->estimator_weights, fitted->estimator_weights);
  }
}

TEST(AdaBoost, RefusalsComeInOrder) {
  const Matrix x = matrix_of({{0, 1}, {1, 0}, {2, 2}});
  const std::vector<double> y{0, 1, 1};
  struct Case {
    const char* what;
    std::string got, want;
  };
  // The calls run while the table is built; the loop just compares texts. Labels are cut to
  // integers before classes are counted: 1.2, 1.7 and 1.0 all become 1, hence one class. The lower
  // limits differ: n_estimators starts at 1 and max_depth at 0.
  const std::vector<Case> cases{
      {"one class", error_text(fit_adaboost_classifier({}, x, std::vector<double>{1, 1, 1})),
       "invalid input: AdaBoost requires at least 2 classes"},
      {"labels truncating to one class", error_text(fit_adaboost_classifier({}, x, std::vector<double>{1.2, 1.7, 1.0})),
       "invalid input: AdaBoost requires at least 2 classes"},
      {"length", error_text(fit_adaboost_classifier({}, x, std::vector<double>{0, 1})),
       "dimension mismatch: expected X has 3 samples, got y has 2 samples"},
      {"NaN label", error_text(fit_adaboost_classifier({}, x, std::vector<double>{0, kNaN, 1})),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"classifier n_estimators 0", error_text(fit_adaboost_classifier({.n_estimators = 0}, x, y)),
       "invalid parameter `n_estimators`: must be >= 1, got 0"},
      {"regressor n_estimators -1", error_text(fit_adaboost_regressor({.n_estimators = -1}, x, y)),
       "invalid parameter `n_estimators`: must be >= 1, got -1"},
      {"max_depth -1", error_text(fit_adaboost_regressor({.max_depth = -1}, x, y)),
       "invalid parameter `max_depth`: must be >= 0, got -1"},
      {"NaN learning_rate", error_text(fit_adaboost_classifier({.learning_rate = kNaN}, x, y)),
       "invalid parameter `learning_rate`: must not be NaN"},
      {"empty", error_text(fit_adaboost_regressor({}, Matrix(0, 2), std::vector<double>{})),
       "invalid input: X has 0 samples"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(AdaBoost, PredictWantsTheTrainingColumnCount) {
  const Matrix x = random_matrix(20, 2, 1);
  std::vector<double> y(20);
  for (std::size_t i = 0; i < 20; ++i) y[i] = x(i, 0) > 0 ? 1 : 0;
  auto c = fit_adaboost_classifier({.random_state = 1, .n_estimators = 3}, x, y);
  auto r = fit_adaboost_regressor({.random_state = 1, .n_estimators = 3}, x, y);
  ASSERT_TRUE(c.ok() && r.ok());
  // One column too few and one too many, against the two columns used in training.
  for (const std::size_t cols : {1u, 3u}) {
    const std::string want = "dimension mismatch: expected 2 features, got " + std::to_string(cols) + " features";
    EXPECT_EQ(error_text(c->predict(Matrix(2, cols))), want);
    EXPECT_EQ(error_text(r->predict(Matrix(2, cols))), want);
  }
}

TEST(AdaBoost, ParameterMaps) {
  // Neither model reads max_depth from a map: the depths stay at their defaults, 1 and 3, although
  // 9 is given.
  const ParamMap map{{"n_estimators", ParamValue::integer(7)}, {"learning_rate", ParamValue::real(0.1)},
                     {"max_depth", ParamValue::integer(9)}};
  const auto c = with_params(AdaBoostClassifierParams{}, map);
  EXPECT_EQ(c.n_estimators, 7);
  EXPECT_EQ(c.learning_rate, 0.1);
  EXPECT_EQ(c.max_depth, 1);
  const auto r = with_params(AdaBoostRegressorParams{}, map);
  EXPECT_EQ(r.n_estimators, 7);
  EXPECT_EQ(r.learning_rate, 1.0);  // the regressor reads no learning_rate
  EXPECT_EQ(r.max_depth, 3);
  // learning_rate is reported although with_params does not read it for the regressor, so a
  // changed rate does not survive a trip through a map. max_depth is not reported.
  EXPECT_EQ(get_params(AdaBoostRegressorParams{}),
            (ParamMap{{"learning_rate", ParamValue::real(1.0)}, {"n_estimators", ParamValue::integer(50)}}));
  // An integer is not converted for a real parameter: the 2 is passed over without an error and
  // the default stays.
  EXPECT_EQ(with_params(AdaBoostClassifierParams{}, {{"learning_rate", ParamValue::integer(2)}}),
            AdaBoostClassifierParams{});
}

}  // namespace
}  // namespace quorvel::ml::ensemble
