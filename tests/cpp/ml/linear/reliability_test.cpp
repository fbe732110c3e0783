// Bad input through every registered linear fit: wrong weight lengths, NaN
// and huge labels, a design with no columns. Each must give a typed error
// or a finite model; under the sanitizers this also shows that no fit reads
// or writes out of place.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "linear_test_support.hpp"
#include "ml/core/registration.hpp"
#include "ml/core/rng.hpp"
#include "ml/linear/glm.hpp"
#include "ml/linear/least_squares.hpp"
#include "ml/linear/logistic.hpp"
#include "ml/linear/sgd.hpp"
#include "ml/linear/registration.hpp"
#include "ml/linear/robust/robust.hpp"

namespace quorvel::ml::linear {
namespace {

using testing::error_text;
using testing::random_matrix;

// Builds the estimator with its defaults, fits it and accepts either outcome: an error with some
// text, or a model that predicts one finite number per row of the same x. The model is judged by
// its predictions alone, not by its coefficients.
void expect_finite_or_typed(const EstimatorRegistration& r, MatrixView x, const std::vector<double>& y,
                            const FitOptions& options, const std::string& what) {
  SCOPED_TRACE(std::string(r.name) + ": " + what);
  auto estimator = r.constructor({});
  ASSERT_TRUE(estimator.ok());
  auto fitted = (*estimator)->fit(x, y, options);
  if (!fitted.ok()) {
    // A typed refusal with its text; never a crash or a success with NaN.
    EXPECT_FALSE(fitted.error().to_string().empty());
    // A refusal is an accepted outcome, and there is no model to predict with.
    return;
  }
  auto predicted = (*fitted)->predict(x);
  ASSERT_TRUE(predicted.ok()) << error_text(predicted);
  ASSERT_EQ(predicted->size(), x.rows());
  for (double v : *predicted) EXPECT_TRUE(std::isfinite(v)) << v;
}

TEST(LinearReliability, BadInputThroughEveryFit) {
  const Matrix x = random_matrix(5, 3, 41);
  const std::vector<double> y{0, 1, 0, 1, 1};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  FitOptions three_weights;
  three_weights.sample_weight = std::vector<double>{1, 2, 3};
  // Walks the table itself, so no registration is needed: the constructor of each entry is enough.
  for (const EstimatorRegistration& r : kLinearRegistrations) {
    expect_finite_or_typed(r, x, y, three_weights, "3 weights for 5 rows");
    expect_finite_or_typed(r, x, {0, nan, 1, 0, 1}, {}, "a NaN label");
    // The square of 1e300 is beyond the double range of about 1.8e308, so a plain sum of squared
    // targets turns to Inf here. To a classifier these are simply two labels.
    expect_finite_or_typed(r, x, {1e300, -1e300, 1e300, -1e300, 1e300}, {}, "labels of +-1e300");
    // For the empty shapes a successful fit must still predict the right number of values: 5
    // without columns, 0 without rows.
    expect_finite_or_typed(r, Matrix(5, 0), y, {}, "no columns");
    expect_finite_or_typed(r, Matrix(0, 3), {}, {}, "no rows");
  }
}

// Stricter than the test above: these ten estimators must refuse, and with the exact message,
// where the helper would also accept a finite model.
TEST(LinearReliability, WrongWeightLengthsAreRefusedWhereWeightsAreRead) {
  const Matrix x = random_matrix(5, 3, 41);
  const std::vector<double> y{0, 1, 0, 1, 1};
  FitOptions three_weights;
  three_weights.sample_weight = std::vector<double>{1, 2, 3};
  for (const char* name : {"LinearRegression", "Ridge", "RidgeClassifier", "LogisticRegression", "SGDClassifier",
                           "SGDRegressor", "Perceptron", "PoissonRegressor", "GammaRegressor", "TweedieRegressor"}) {
    const EstimatorRegistration* r = nullptr;
    // The pointer stays null if the name is not in the table, which the next line turns into a
    // failure.
    for (const auto& e : kLinearRegistrations) r = e.name == name ? &e : r;
    ASSERT_NE(r, nullptr);
    auto estimator = r->constructor({});
    ASSERT_TRUE(estimator.ok());
    EXPECT_EQ(error_text((*estimator)->fit(x, y, three_weights)),
              "dimension mismatch: expected 5 samples, got 3 sample weights")
        << name;
  }
}

// With alpha 0 there is no penalty to make the normal equations solvable, and each design leaves
// the coefficients undetermined. The fit still has to succeed and pick a finite solution.
TEST(LinearReliability, AlphaZeroRidgeOnRankDeficientDesigns) {
  // Duplicate columns, more columns than rows, and all-zero columns.
  Matrix duplicated = random_matrix(8, 4, 3);
  // Column 3 becomes an exact copy of column 1, so the rank is at most 3 of 4.
  for (std::size_t i = 0; i < 8; ++i) duplicated(i, 3) = duplicated(i, 1);
  Matrix zeros(6, 3);
  const Matrix wide = random_matrix(3, 9, 4);
  for (const Matrix* x : std::vector<const Matrix*>{&duplicated, &zeros, &wide}) {
    std::vector<double> y(x->rows());
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::cos(static_cast<double>(i));
    for (bool intercept : {true, false}) {
      // Centring for the intercept lowers the rank further: the three centred rows of the wide
      // design sum to zero, so at most 2 of them are independent.
      auto fitted = fit_ridge({0.0, intercept}, *x, y, {});
      ASSERT_TRUE(fitted.ok());
      for (double w : fitted->coef) EXPECT_TRUE(std::isfinite(w));
      EXPECT_TRUE(std::isfinite(fitted->intercept));
    }
  }
}

// Random small problems whose entries reach 1e150, through the seven
// iterative fits: each answers a typed error or a model whose every
// coefficient is finite; a NaN sample weight is always refused.
TEST(LinearReliability, IllScaledIterativeFitsNeverReturnNonFiniteModels) {
  // The fixed seed makes the trials repeatable, so the trial number in the trace is enough to find
  // a failing problem again.
  MlRng rng(2026);
  auto all_finite = [](std::span<const double> values) {
    for (double v : values) {
      if (!std::isfinite(v)) return false;
    }
    return true;
  };
  int refused = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    // below(k) stays under k, which gives 4 to 15 rows and 1 to 4 columns, so there are never more
    // columns than rows.
    const std::size_t n = 4 + rng.below(12);
    const std::size_t p = 1 + rng.below(4);
    Matrix x = random_matrix(n, p, 100 + static_cast<std::uint64_t>(trial));
    // Each entry gets its own power of ten, from 10^0 to 10^150, so a single column can mix very
    // different sizes. Two such factors multiply to as much as 1e300, which leaves little room
    // before a double overflows.
    for (double& v : x.values()) v *= std::pow(10.0, static_cast<double>(rng.below(151)));
    std::vector<double> labels(n);
    std::vector<double> targets(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Uses 2, 3 or 4 classes in turn. With at least 4 rows each class occurs.
      labels[i] = static_cast<double>(i % (2 + trial % 3));
      // A target is 0 or 1 to 4 times a power of ten, so it is never negative.
      targets[i] = std::pow(10.0, static_cast<double>(rng.below(151))) * static_cast<double>(rng.below(5));
    }
    FitOptions options;
    // One trial in ten carries a NaN weight, one in ten uniform weights of 1.5, and the rest none.
    // As 10 and 7 share no factor, each of the seven fits meets all three cases.
    const bool nan_weight = trial % 10 == 0;
    if (nan_weight || trial % 10 == 1) {
      options.sample_weight = std::vector<double>(n, 1.5);
      if (nan_weight) (*options.sample_weight)[rng.below(n)] = std::numeric_limits<double>::quiet_NaN();
    }
    SCOPED_TRACE("trial " + std::to_string(trial));
    // Generic over the model type: the second argument picks the coefficients out of whichever
    // model the fit returned. It yields a view into that model, which lives until the call to
    // check ends.
    auto check = [&](const auto& fitted, auto coefficients) {
      if (nan_weight) {
        EXPECT_FALSE(fitted.ok());
      }
      if (!fitted.ok()) {
        ++refused;
        EXPECT_FALSE(fitted.error().to_string().empty());
        return;
      }
      EXPECT_TRUE(all_finite(coefficients(*fitted)));
    };
    switch (trial % 7) {
      case 0:
        check(fit_logistic_regression({}, x, labels, options),
              [](const FittedLogisticRegression& m) { return m.coef.values(); });
        break;
      case 1: {
        check(fit_sgd_classifier({}, x, labels, options),
              [](const FittedSGDClassifier& m) { return m.coef.values(); });
        break;
      }
      case 2:
        check(fit_sgd_classifier(as_sgd_classifier(PerceptronParams{}), x, labels, options),
              [](const FittedSGDClassifier& m) { return m.coef.values(); });
        break;
      case 3:
        check(fit_sgd_regressor({}, x, targets, options),
              [](const FittedSGDRegressor& m) { return std::span<const double>(m.coef); });
        break;
      default: {
        TweedieRegressorParams params;
        // Trials that leave 4, 5 or 6 when divided by 7 share this fit, with power 1, 2 and 1.5.
        params.power = trial % 7 == 4 ? 1.0 : (trial % 7 == 5 ? 2.0 : 1.5);
        check(fit_tweedie(params, x, targets, options),
              [](const FittedGeneralizedLinearRegressor& m) { return std::span<const double>(m.coef); });
        break;
      }
    }
  }
  // Trials 0, 10, and so on to 990 make exactly 100 NaN refusals, so passing takes at least one
  // more, caused by the data alone.
  EXPECT_GT(refused, 100);  // the NaN weights at least
}

// One estimator fitted from many threads at once (as the searches do), each
// fit sending its own blocks to the shared pool: every model is the same,
// bit for bit.
TEST(LinearReliability, ConcurrentFitsOfOneEstimatorAgree) {
  const Matrix x = random_matrix(7000, 40, 5);
  std::vector<double> y(7000);
  for (std::size_t i = 0; i < 7000; ++i) y[i] = x(i, 0) - 2.0 * x(i, 7) + std::sin(static_cast<double>(i));
  for (const char* name : {"LinearRegression", "ElasticNet"}) {
    SCOPED_TRACE(name);
    const EstimatorRegistration* r = nullptr;
    for (const auto& e : kLinearRegistrations) r = e.name == name ? &e : r;
    ASSERT_NE(r, nullptr);
    auto estimator = r->constructor({});
    ASSERT_TRUE(estimator.ok());
    // One slot per thread, sized before any thread starts: each thread writes only its own element
    // and the vector never reallocates, so no lock is needed.
    std::vector<std::vector<double>> predictions(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < predictions.size(); ++t) {
      // t is copied because the loop goes on changing it. The rest is captured by reference, which
      // holds because the threads are joined before those locals go out of scope.
      threads.emplace_back([&, t] {
        auto fitted = (*estimator)->fit(x, y, {});
        // A failed fit leaves its slot empty, and the comparisons after the join report it.
        if (!fitted.ok()) return;
        auto p = (*fitted)->predict(x);
        if (p.ok()) predictions[t] = std::move(*p);
      });
    }
    for (auto& t : threads) t.join();
    // Needed before the comparison, since eight empty vectors would also equal one another.
    ASSERT_EQ(predictions[0].size(), 7000u);
    for (const auto& p : predictions) EXPECT_EQ(p, predictions[0]);
  }
}

}  // namespace
}  // namespace quorvel::ml::linear

namespace quorvel::ml::linear {
namespace {

// The robust and Bayesian fits on ties, infinities in X, NaN targets, the
// smallest problem and, for Theil-Sen, 10^5 rows in subset mode: a typed
// error or a finite model each.
TEST(LinearReliability, RobustAndBayesianFitsOnHardData) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Matrix ties(40, 2);
  std::vector<double> tied_y(40);
  // The three remainders repeat every 12 rows, so 40 rows hold at most 12 distinct points and many
  // pairs of rows have no difference in x.
  for (std::size_t i = 0; i < 40; ++i) {
    ties(i, 0) = static_cast<double>(i % 3);
    ties(i, 1) = static_cast<double>(i % 2);
    tied_y[i] = static_cast<double>(i % 4);
  }
  Matrix infinite = ties;
  infinite(7, 1) = -inf;
  std::vector<double> nan_y = tied_y;
  nan_y[3] = nan;
  // With targets 3 and 5 these two rows lie exactly on a line of slope 2 and intercept 1, which
  // leaves no residual to estimate a spread from.
  const Matrix two = testing::matrix_of({{1.0}, {2.0}});
  for (const char* name : {"HuberRegressor", "RANSACRegressor", "TheilSenRegressor", "BayesianRidge", "ARDRegression"}) {
    const EstimatorRegistration* r = nullptr;
    for (const EstimatorRegistration& entry : kLinearRegistrations) {
      if (entry.name == name) r = &entry;
    }
    ASSERT_NE(r, nullptr);
    expect_finite_or_typed(*r, ties, tied_y, {}, "ties");
    expect_finite_or_typed(*r, two, {3.0, 5.0}, {}, "2 rows, 1 column");
    auto estimator = r->constructor({});
    ASSERT_TRUE(estimator.ok());
    // Here a finite model is not enough: Inf in X and NaN in y must each give the shared input
    // error.
    EXPECT_EQ(error_text((*estimator)->fit(infinite, tied_y, {})),
              "invalid input: input contains Inf \xe2\x80\x94 scale or clip extreme values")
        << name;
    EXPECT_EQ(error_text((*estimator)->fit(ties, nan_y, {})),
              "invalid input: input contains NaN \xe2\x80\x94 preprocess with imputation or removal")
        << name;
  }
  // 10^5 rows: subsets of d rows, never the 5 * 10^9 pairs.
  const Matrix big = random_matrix(100000, 1, 77);
  const std::vector<double> big_y = testing::linear_targets(big, {4.0}, -1.0, 0.01);
  TheilSenRegressorParams p;
  // Far below the number of row pairs, which keeps the fit in subset mode, and well under the
  // default of 10000.
  p.max_subpopulation = 200;
  auto fitted = fit_theil_sen(p, big, big_y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  // The targets were made with slope 4; the margin leaves room for the spread that comes from
  // using subsets.
  EXPECT_NEAR(fitted->coef[0], 4.0, 0.05);
}

}  // namespace
}  // namespace quorvel::ml::linear
