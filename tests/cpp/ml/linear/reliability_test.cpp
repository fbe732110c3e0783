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
#include "ml/linear/least_squares.hpp"
#include "ml/linear/registration.hpp"

namespace quorvel::ml::linear {
namespace {

using testing::error_text;
using testing::random_matrix;

void expect_finite_or_typed(const EstimatorRegistration& r, MatrixView x, const std::vector<double>& y,
                            const FitOptions& options, const std::string& what) {
  SCOPED_TRACE(std::string(r.name) + ": " + what);
  auto estimator = r.constructor({});
  ASSERT_TRUE(estimator.ok());
  auto fitted = (*estimator)->fit(x, y, options);
  if (!fitted.ok()) {
    // A typed refusal with its text; never a crash or a success with NaN.
    EXPECT_FALSE(fitted.error().to_string().empty());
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
  for (const EstimatorRegistration& r : kLinearRegistrations) {
    expect_finite_or_typed(r, x, y, three_weights, "3 weights for 5 rows");
    expect_finite_or_typed(r, x, {0, nan, 1, 0, 1}, {}, "a NaN label");
    expect_finite_or_typed(r, x, {1e300, -1e300, 1e300, -1e300, 1e300}, {}, "labels of +-1e300");
    expect_finite_or_typed(r, Matrix(5, 0), y, {}, "no columns");
    expect_finite_or_typed(r, Matrix(0, 3), {}, {}, "no rows");
  }
}

TEST(LinearReliability, WrongWeightLengthsAreRefusedWhereWeightsAreRead) {
  const Matrix x = random_matrix(5, 3, 41);
  const std::vector<double> y{0, 1, 0, 1, 1};
  FitOptions three_weights;
  three_weights.sample_weight = std::vector<double>{1, 2, 3};
  for (const char* name : {"LinearRegression", "Ridge", "RidgeClassifier"}) {
    const EstimatorRegistration* r = nullptr;
    for (const auto& e : kLinearRegistrations) r = e.name == name ? &e : r;
    ASSERT_NE(r, nullptr);
    auto estimator = r->constructor({});
    ASSERT_TRUE(estimator.ok());
    EXPECT_EQ(error_text((*estimator)->fit(x, y, three_weights)),
              "dimension mismatch: expected 5 samples, got 3 sample weights")
        << name;
  }
}

TEST(LinearReliability, AlphaZeroRidgeOnRankDeficientDesigns) {
  // Duplicate columns, more columns than rows, and all-zero columns.
  Matrix duplicated = random_matrix(8, 4, 3);
  for (std::size_t i = 0; i < 8; ++i) duplicated(i, 3) = duplicated(i, 1);
  Matrix zeros(6, 3);
  const Matrix wide = random_matrix(3, 9, 4);
  for (const Matrix* x : std::vector<const Matrix*>{&duplicated, &zeros, &wide}) {
    std::vector<double> y(x->rows());
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::cos(static_cast<double>(i));
    for (bool intercept : {true, false}) {
      auto fitted = fit_ridge({0.0, intercept}, *x, y, {});
      ASSERT_TRUE(fitted.ok());
      for (double w : fitted->coef) EXPECT_TRUE(std::isfinite(w));
      EXPECT_TRUE(std::isfinite(fitted->intercept));
    }
  }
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
    std::vector<std::vector<double>> predictions(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < predictions.size(); ++t) {
      threads.emplace_back([&, t] {
        auto fitted = (*estimator)->fit(x, y, {});
        if (!fitted.ok()) return;
        auto p = (*fitted)->predict(x);
        if (p.ok()) predictions[t] = std::move(*p);
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(predictions[0].size(), 7000u);
    for (const auto& p : predictions) EXPECT_EQ(p, predictions[0]);
  }
}

}  // namespace
}  // namespace quorvel::ml::linear
