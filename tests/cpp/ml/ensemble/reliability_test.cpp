// Seeded fits of the six ensembles on random small shapes (no columns to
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

struct Shape {
  Matrix x;
  std::vector<double> y;
  Matrix narrow, wide;
};

Shape random_shape(std::uint64_t seed) {
  MlRng g(seed);
  const std::size_t d = g.below(6), n = 1 + g.below(50);
  Shape s{Matrix(n, d), std::vector<double>(n), Matrix(3, d == 0 ? 0 : d - 1), Matrix(3, d + 2)};
  for (double& v : s.x.values()) v = g.below(10) == 0 ? kNaN : static_cast<double>(g.below(7)) - 3.0;
  for (double& v : s.y) v = static_cast<double>(g.below(4)) * 0.5 - 0.5;
  for (double& v : s.wide.values()) v = static_cast<double>(g.below(7)) - 3.0;
  return s;
}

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

template <class Fit>
void expect_stable(const char* name, Fit&& fit) {
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
    const Shape s = random_shape(seed);
    auto one = in_arena(1, [&] { return fit(s, seed); });
    auto eight = in_arena(8, [&] { return fit(s, seed); });
    ASSERT_EQ(one.ok(), eight.ok());
    if (!one.ok()) {
      EXPECT_EQ(one.error().to_string(), eight.error().to_string());
      continue;
    }
    const std::string a = in_arena(8, [&] { return answers(*one, s); });
    EXPECT_EQ(a, in_arena(1, [&] { return answers(*eight, s); }));
    if (s.x.cols() > 0) {
      EXPECT_NE(a.find("dimension mismatch"), std::string::npos);
    }
  }
}

TEST(EnsembleReliability, SeededFitsOfEverySixAreTypedOrIdentical) {
  expect_stable("RandomForestRegressor", [](const Shape& s, std::uint64_t seed) {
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

}  // namespace
}  // namespace quorvel::ml::ensemble
