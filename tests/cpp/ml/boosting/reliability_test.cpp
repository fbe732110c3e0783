// Seeded fits of the boosting estimators on awkward data (NaN and infinite
// columns, no columns, one row, 255+ distinct values, monotone lists):
// each gives a typed error or a model with finite predictions, the same
// under arenas of 1 and 8 threads. Run under the address and
// undefined-behaviour sanitizers by scripts/sanitize.sh.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "boosting_test_support.hpp"
#include "ml/boosting/boosting.hpp"
#include "ml/core/estimator.hpp"

namespace quorvel::ml::boosting {
namespace {

using testing::error_text;
using testing::in_arena;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Shape {
  Matrix x;
  std::vector<double> y;
};

Shape awkward(std::uint64_t seed) {
  MlRng g(seed);
  const std::size_t d = g.below(5), n = seed % 7 == 0 ? 1 : 1 + g.below(400);
  Shape s{Matrix(n, d), std::vector<double>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < d; ++j) {
      double v = static_cast<double>(g.next_u64() >> 11) * 0x1p-53 * 10.0;  // many distinct values
      const auto roll = g.below(20);
      if (roll == 0) v = kNaN;
      if (roll == 1) v = g.below(2) == 0 ? kInf : -kInf;
      if (j == 1 && seed % 3 == 0) v = kNaN;  // a NaN-only column
      s.x(i, j) = v;
    }
    s.y[i] = static_cast<double>(g.below(3)) + (d > 0 && std::isfinite(s.x(i, 0)) ? s.x(i, 0) * 0.1 : 0.0);
  }
  return s;
}

template <class Fit>
void expect_stable(const char* name, Fit&& fit) {
  std::size_t fitted = 0;
  for (std::uint64_t seed = 0; seed < 100; ++seed) {
    SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
    const Shape s = awkward(seed);
    auto one = in_arena(1, [&] { return fit(s, seed); });
    auto eight = in_arena(8, [&] { return fit(s, seed); });
    ASSERT_EQ(one.ok(), eight.ok());
    if (!one.ok()) {
      EXPECT_EQ(one.error().to_string(), eight.error().to_string());
      continue;
    }
    ++fitted;
    if constexpr (requires { one->predict_proba(s.x); }) {
      const auto pa = one->predict_proba(s.x);
      ASSERT_TRUE(pa.ok());
      for (double v : pa->values()) EXPECT_FALSE(std::isnan(v));
    }
    const auto a = in_arena(1, [&] { return one->predict(s.x); });
    const auto b = in_arena(8, [&] { return eight->predict(s.x); });
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
    for (double v : *a) EXPECT_TRUE(std::isfinite(v));
  }
  EXPECT_GT(fitted, 40u);
}

TEST(BoostingReliability, HistogramEstimatorsOnAwkwardData) {
  expect_stable("HistGradientBoostingRegressor", [](const Shape& s, std::uint64_t seed) {
    HistGradientBoostingRegressorParams p{.max_iter = static_cast<std::int64_t>(seed % 6), .max_depth = 4,
                                          .max_bins = static_cast<std::int64_t>(seed * 37 % 256),
                                          .min_samples_leaf = static_cast<std::int64_t>(seed % 5),
                                          .l2_regularization = static_cast<double>(seed % 2)};
    if (seed % 4 == 1) p.goss = GossRates{0.3, 0.2};
    p.random_state = seed;
    if (seed % 5 == 2) p.monotone_constraints = std::vector<std::uint8_t>(s.x.cols(), static_cast<std::uint8_t>(seed % 3));
    if (seed % 11 == 3) p.monotone_constraints = std::vector<std::uint8_t>{1};
    return fit_hist_gradient_boosting_regressor(p, s.x, s.y);
  });
  expect_stable("HistGradientBoostingClassifier", [](const Shape& s, std::uint64_t seed) {
    const HistGradientBoostingClassifierParams p{.max_iter = static_cast<std::int64_t>(seed % 5), .max_depth = 3,
                                                 .max_bins = static_cast<std::int64_t>(2 + seed % 254),
                                                 .min_samples_leaf = static_cast<std::int64_t>(seed % 4),
                                                 .uniform_bins = seed % 2 == 0};
    return fit_hist_gradient_boosting_classifier(p, s.x, s.y);
  });
}

// The classic and DART boosters on the same shapes, with records drawn
// from the seed (negative and huge counts through with_params, NaN rates):
// typed errors or finite models, and the same model for the same seed.
TEST(BoostingReliability, ClassicBoostersWithDrawnRecords) {
  const auto record = [](std::uint64_t seed) {
    MlRng g(seed * 7 + 1);
    ParamMap map;
    const auto roll = g.below(8);
    map.insert_or_assign("n_estimators", ParamValue::integer(roll == 0 ? -1 : (roll == 1 ? std::int64_t{1} << 50
                                                                                          : static_cast<std::int64_t>(g.below(6)))));
    map.insert_or_assign("max_depth", ParamValue::integer(roll == 2 ? -3 : static_cast<std::int64_t>(g.below(5))));
    map.insert_or_assign("learning_rate", ParamValue::real(roll == 3 ? kNaN : 0.05 + 0.1 * static_cast<double>(g.below(5))));
    map.insert_or_assign("drop_rate", ParamValue::real(roll == 4 ? kNaN : static_cast<double>(g.below(3)) * 0.5));
    map.insert_or_assign("skip_drop", ParamValue::real(static_cast<double>(g.below(3)) * 0.5));
    return map;
  };
  const auto capped = [](auto p) {
    // A huge stage count would run (correctly) for hours: the test keeps
    // the refusals and caps what would be a long fit.
    if (p.n_estimators > 8) p.n_estimators = 8;
    return p;
  };
  expect_stable("GradientBoostingRegressor", [&](const Shape& s, std::uint64_t seed) {
    auto p = capped(with_params(GradientBoostingRegressorParams{.random_state = seed, .subsample = seed % 2 ? 0.6 : 1.0},
                                record(seed)));
    if (seed % 3 == 1) p.loss = BoostingLoss{BoostingLoss::Kind::Huber, 0.3};
    return fit_gradient_boosting_regressor(p, s.x, s.y);
  });
  expect_stable("DartRegressor", [&](const Shape& s, std::uint64_t seed) {
    return fit_dart_regressor(capped(with_params(DartRegressorParams{.random_state = seed}, record(seed))), s.x, s.y);
  });
  expect_stable("GradientBoostingClassifier", [&](const Shape& s, std::uint64_t seed) {
    auto p = capped(with_params(GradientBoostingClassifierParams{.random_state = seed, .subsample = 0.7}, record(seed)));
    if (seed % 4 == 0) p.early_stopping_start = 1;
    return fit_gradient_boosting_classifier(p, s.x, s.y);
  });
  // The refusals the drawn records meet, uncapped.
  const Shape s = awkward(5);
  EXPECT_EQ(error_text(fit_dart_regressor(with_params(DartRegressorParams{}, {{"n_estimators", ParamValue::integer(-1)}}),
                                          s.x, s.y)),
            "invalid parameter `n_estimators`: must be >= 0, got -1");
}

}  // namespace
}  // namespace quorvel::ml::boosting
