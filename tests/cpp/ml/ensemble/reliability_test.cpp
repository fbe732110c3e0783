// Seeded fits of the thirteen ensembles on random small shapes (no columns to
// five, one row to fifty, NaN cells), predicted on narrow and wide
// matrices, under arenas of 1 and 8 threads: each gives a typed error or
// the same model and predictions for its seed. Run under the address and
// undefined-behaviour sanitizers by scripts/sanitize.sh.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ensemble_test_support.hpp"
#include "ml/ensemble/ensemble.hpp"

namespace quorvel::ml::ensemble {
namespace {

using testing::error_text;
using testing::in_arena;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One training set with two matrices to predict on: narrow has one column fewer than x, or none if
// x has none, and wide has two more.
struct Shape {
  Matrix x;
  std::vector<double> y;
  Matrix narrow, wide;
};

// The values come from one generator in a fixed order, so a seed names one shape. Adding or moving
// a draw changes the data behind the seeds.
Shape random_shape(std::uint64_t seed) {
  MlRng g(seed);
  const std::size_t d = g.below(6), n = 1 + g.below(50);
  // The test for d == 0 is needed because d is unsigned and d - 1 would wrap to a huge column
  // count.
  Shape s{Matrix(n, d), std::vector<double>(n), Matrix(3, d == 0 ? 0 : d - 1), Matrix(3, d + 2)};
  // About one cell in ten is NaN. The others are whole numbers from -3 to 3, so repeated values
  // and constant columns are common in small shapes.
  for (double& v : s.x.values()) v = g.below(10) == 0 ? kNaN : static_cast<double>(g.below(7)) - 3.0;
  // The targets are -0.5, 0, 0.5 and 1, which gives the classifiers fractional labels to turn into
  // classes.
  for (double& v : s.y) v = static_cast<double>(g.below(4)) * 0.5 - 0.5;
  for (double& v : s.wide.values()) v = static_cast<double>(g.below(7)) - 3.0;
  return s;
}

// Joins predictions and error texts into one string, so a refusal takes part in the comparison
// like any other answer. As text, a NaN can equal a NaN, which it never does as a double. Values
// are printed with six decimals.
template <class Fitted>
std::string answers(const Fitted& f, const Shape& s) {
  std::string out;
  for (const MatrixView m : {MatrixView(s.x), MatrixView(s.narrow), MatrixView(s.wide)}) {
    auto p = f.predict(m);
    if (!p.ok()) {
      out += p.error().to_string() + ";";
      continue;
    }
    for (double v : *p) out += std::to_string(v) + ",";
    out += ";";
  }
  return out;
}

// fit takes a shape and a seed and returns a result holding a model or an error. Both outcomes are
// accepted, as long as the two thread counts agree on which one and on its content.
template <class Fit>
void expect_stable(const char* name, Fit&& fit) {
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
    const Shape s = random_shape(seed);
    auto one = in_arena(1, [&] { return fit(s, seed); });
    auto eight = in_arena(8, [&] { return fit(s, seed); });
    // This must stop the test on a mismatch, because the code below reads the error or the model
    // from both results.
    ASSERT_EQ(one.ok(), eight.ok());
    if (!one.ok()) {
      EXPECT_EQ(one.error().to_string(), eight.error().to_string());
      continue;
    }
    // The arenas are swapped for predicting: the model fitted on 1 thread answers on 8, and the
    // other way round. A dependence on threads in either phase shows up as a different string.
    const std::string a = in_arena(8, [&] { return answers(*one, s); });
    EXPECT_EQ(a, in_arena(1, [&] { return answers(*eight, s); }));
    // Without training columns the narrow matrix also has none and is no mismatch. Otherwise it is
    // one column short and must be refused.
    if (s.x.cols() > 0) {
      EXPECT_NE(a.find("dimension mismatch"), std::string::npos);
    }
  }
}

TEST(EnsembleReliability, SeededFitsOfEverySixAreTypedOrIdentical) {
  expect_stable("RandomForestRegressor", [](const Shape& s, std::uint64_t seed) {
    // 0.7 of a single row rounds to 1, so the smallest shape still draws a row.
    return fit_random_forest_regressor({.max_samples = 0.7, .random_state = seed, .n_estimators = 4, .oob_score = true},
                                       s.x, s.y);
  });
  expect_stable("RandomForestClassifier", [](const Shape& s, std::uint64_t seed) {
    return fit_random_forest_classifier({.random_state = seed, .n_estimators = 4, .oob_score = true}, s.x, s.y);
  });
  expect_stable("ExtraTreesRegressor", [](const Shape& s, std::uint64_t seed) {
    return fit_extra_trees_regressor({.random_state = seed, .n_estimators = 4}, s.x, s.y);
  });
  expect_stable("ExtraTreesClassifier", [](const Shape& s, std::uint64_t seed) {
    return fit_extra_trees_classifier({.random_state = seed, .n_estimators = 4}, s.x, s.y);
  });
  expect_stable("BaggingRegressor", [](const Shape& s, std::uint64_t seed) {
    return fit_bagging_regressor({.random_state = seed, .n_estimators = 4, .max_samples = 0.6}, s.x, s.y);
  });
  expect_stable("BaggingClassifier", [](const Shape& s, std::uint64_t seed) {
    return fit_bagging_classifier({.random_state = seed, .n_estimators = 4, .bootstrap = false}, s.x, s.y);
  });
}

// The NaN outputs the methods keep, which the checks below let through:
// none reaches a predict here (an isolation forest of one row scores NaN
// but labels every row 1; its tests show it).
TEST(EnsembleReliability, SeededFitsOfTheBoostedVotingStackedAndIsolationEnsembles) {
  expect_stable("AdaBoostRegressor", [](const Shape& s, std::uint64_t seed) {
    return fit_adaboost_regressor({.random_state = seed, .n_estimators = 4}, s.x, s.y);
  });
  expect_stable("AdaBoostClassifier", [](const Shape& s, std::uint64_t seed) {
    return fit_adaboost_classifier({.random_state = seed, .n_estimators = 4, .max_depth = 2}, s.x, s.y);
  });
  // Voting draws nothing at random, so the seed goes unused and just the shape varies.
  expect_stable("VotingRegressor", [](const Shape& s, std::uint64_t) { return fit_voting_regressor({}, s.x, s.y); });
  expect_stable("VotingClassifier", [](const Shape& s, std::uint64_t) { return fit_voting_classifier({}, s.x, s.y); });
  expect_stable("StackingRegressor", [](const Shape& s, std::uint64_t seed) {
    // cv runs through 0, 1, 2 and 3. The values 0 and 1 exercise the refusal, while 2 runs with
    // passthrough and 3 without it.
    return fit_stacking_regressor({.cv = static_cast<std::int64_t>(seed % 4), .passthrough = seed % 2 == 0}, s.x, s.y);
  });
  expect_stable("StackingClassifier", [](const Shape& s, std::uint64_t seed) {
    return fit_stacking_classifier({.passthrough = seed % 2 == 1}, s.x, s.y);
  });
  expect_stable("IsolationForest", [](const Shape& s, std::uint64_t seed) {
    IsolationForestParams p{.random_state = seed, .n_estimators = 5};
    // Every third seed sets an explicit sample size from 2 to 8, which can exceed the rows of a
    // small shape.
    if (seed % 3 == 0) p.max_samples = 2 + static_cast<std::int64_t>(seed % 7);
    Matrix clean = s.x;
    // Even seeds replace NaN with 0 in a copy, and odd seeds keep it, so fits with and without NaN
    // cells are both tried.
    if (seed % 2 == 0) {
      for (double& v : clean.values()) v = std::isnan(v) ? 0.0 : v;
    }
    return fit_isolation_forest(p, clean);
  });
}

TEST(EnsembleReliability, VotingWeightsOfZeroNegativeZeroAndNaNAreRefused) {
  const Shape s = random_shape(3);
  // What counts is the sum: the last list has non-zero weights but adds up to 1 - 1 + 0 = 0, which
  // would leave a division by zero.
  const std::vector<std::vector<double>> refused{{0, 0, 0}, {-0.0, 0.0, -0.0}, {kNaN, 1, 1}, {1, -1, 0}};
  for (const auto& w : refused) {
    EXPECT_EQ(error_text(fit_voting_regressor({.weights = w}, s.x, s.y)),
              "invalid parameter `weights`: must have a non-zero finite sum");
    EXPECT_EQ(error_text(fit_voting_classifier({.weights = w}, s.x, s.y)),
              "invalid parameter `weights`: must have a non-zero finite sum");
  }
  // Single zero weights are fine when the sum is not zero. Here it is 2, so the mean is simply the
  // third member's prediction.
  auto kept = fit_voting_regressor({.weights = std::vector<double>{0, -0.0, 2}}, s.x, s.y);
  ASSERT_TRUE(kept.ok());
  const auto p = kept->predict(s.x);
  ASSERT_TRUE(p.ok());
  for (double v : *p) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace quorvel::ml::ensemble
