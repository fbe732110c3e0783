/*
 * Tests the power transforms from the kernels up: the Box-Cox and Yeo-Johnson formulas and their
 * negative log-likelihoods against hand-worked values, then the transformer that picks one
 * exponent λ per column by minimising that likelihood over a grid. The last test repeats the
 * search naively with the same kernels and demands the same bits, so it proves agreement with the
 * kernels and relies on the earlier tests for their correctness. A column for which no λ gives a
 * finite likelihood keeps λ = 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/preprocessing/power.hpp"
#include "preprocessing_test_support.hpp"

namespace quorvel::ml::preprocessing {
namespace {

using namespace testing;
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PowerKernels, BoxCoxAndYeoJohnsonCases) {
  // λ = 0 is the logarithm branch. The expectation is log(exp(2)) and not 2, because the round
  // trip through exp may be off in the last bit and the comparison is exact.
  EXPECT_EQ(box_cox(std::exp(2.0), 0.0), std::log(std::exp(2.0)));
  // (4^0.5 - 1) / 0.5 = (2 - 1) / 0.5 = 2.
  EXPECT_EQ(box_cox(4.0, 0.5), 2.0);
  EXPECT_EQ(box_cox(3.0, 1.0), 2.0);
  // The kernel reports a negative base under a fractional power as NaN; the refusal with an error
  // text belongs to fit.
  EXPECT_TRUE(std::isnan(box_cox(-1.0, 0.5)));
  struct Case {
    double x, lambda, want;
  } cases[] = {
      {3.0, 1.0, 3.0},   {0.0, 1.0, 0.0},  {-1.0, 1.0, -1.0},  // λ = 1 leaves values
      {0.0, 0.0, 0.0},   {2.0, 0.0, std::log(3.0)},           // λ = 0: ln(x + 1)
      {-2.0, 2.0, -std::log(3.0)},                             // λ = 2, negative: -ln(1 - x)
      {3.0, 0.5, 2.0},   {-3.0, 1.5, -2.0},
  };
  // Non-negative x uses ((x + 1)^λ - 1) / λ, so 3 at 0.5 gives (2 - 1) / 0.5 = 2. Negative x uses
  // 1 - x with exponent 2 - λ, so -3 at 1.5 gives -(4^0.5 - 1) / 0.5 = -2. That is why the
  // negative side needs its logarithm at λ = 2 and the other side at λ = 0.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(yeo_johnson(c.x, c.lambda), c.want) << c.x << " at " << c.lambda;
}

TEST(PowerKernels, NegativeLogLikelihoods) {
  // A constant column has variance 0, whose logarithm is -inf and would win any minimisation.
  // Returning +inf makes every such λ lose instead.
  const std::vector<double> constant{2, 2, 2};
  for (double lambda : {-2.0, 0.0, 1.0, 3.0}) {
    EXPECT_EQ(box_cox_neg_log_likelihood(constant, lambda), kInf);
    EXPECT_EQ(yeo_johnson_neg_log_likelihood(constant, lambda), kInf);
  }
  // NaN never compares less than a running best, so a search using `<` keeps its starting λ on an
  // empty column.
  EXPECT_TRUE(std::isnan(yeo_johnson_neg_log_likelihood(std::vector<double>{}, 1.0)));
  // λ = 1: Box-Cox is x - 1, so the variance is the data's and the log term drops.
  const std::vector<double> v{1, 2, 3, 4};
  // The mean is 2.5 and the squared deviations sum to 5, so the variance over n is 5 / 4 = 1.25,
  // and n / 2 = 2 multiplies its logarithm.
  EXPECT_DOUBLE_EQ(box_cox_neg_log_likelihood(v, 1.0), 4 * 0.5 * std::log(1.25));
  const double log_term = std::log(1.0) + std::log(2.0) + std::log(3.0) + std::log(4.0);
  // At λ = 0 the transformed values are the logarithms themselves, and the log term, weighted by 1
  // - λ, counts in full.
  const double var0 = [&] {
    double m = 0, s = 0;
    for (double x : v) m += std::log(x) / 4;
    for (double x : v) s += (std::log(x) - m) * (std::log(x) - m);
    return s / 4;
  }();
  EXPECT_DOUBLE_EQ(box_cox_neg_log_likelihood(v, 0.0), 2 * std::log(var0) + log_term);
  // Yeo-Johnson's log term signs negative values.
  const std::vector<double> w{-1, 1, 3};
  // Each value adds sign(x) * ln(|x| + 1), giving -ln 2, ln 2 and ln 4 for -1, 1 and 3. At λ = 1
  // the weight is 0, leaving the variance 8 / 3 of the raw values.
  const double yj_term = -std::log(2.0) + std::log(2.0) + std::log(4.0);
  EXPECT_DOUBLE_EQ(yeo_johnson_neg_log_likelihood(w, 1.0), 3 * 0.5 * std::log(8.0 / 3.0));
  // λ = 0: ln(x + 1) above zero, -((1 - x)^2 - 1) / 2 below; the log term counts with weight 1.
  const std::vector<double> t{-1.5, std::log(2.0), std::log(4.0)};
  const double tm = (t[0] + t[1] + t[2]) / 3;
  const double tv = ((t[0] - tm) * (t[0] - tm) + (t[1] - tm) * (t[1] - tm) + (t[2] - tm) * (t[2] - tm)) / 3;
  EXPECT_DOUBLE_EQ(yeo_johnson_neg_log_likelihood(w, 0.0), 1.5 * std::log(tv) + yj_term);
}

TEST(PowerTransformer, GridSearchPicksTheGaussianExponent) {
  // Powers of two are symmetric in the logarithm: the best λ is the grid's
  // middle point, which repeated addition of 0.1 leaves just off 0.
  auto fitted = PowerTransformer({PowerMethod::BoxCox, true}).fit(matrix_of({{0.5}, {1}, {2}, {4}, {8}, {16}}));
  ASSERT_TRUE(fitted.ok());
  EXPECT_LT(std::fabs(fitted->lambdas()[0]), 1e-14);
  // An index-based grid point, -5 + 50 * 0.1, would be exactly 0, so this pins the accumulated
  // steps that exhaustive_lambda uses too.
  EXPECT_NE(fitted->lambdas()[0], 0.0);
  // The chosen λ is no worse than its fine-grid neighbours or other points.
  const std::vector<double> squares_column{1, 4, 9, 16, 25, 36, 49};
  auto squares = PowerTransformer({PowerMethod::BoxCox, false}).fit(matrix_of({{1}, {4}, {9}, {16}, {25}, {36}, {49}}));
  ASSERT_TRUE(squares.ok());
  const double chosen = squares->lambdas()[0];
  const double at_chosen = box_cox_neg_log_likelihood(squares_column, chosen);
  for (double other : {chosen - 0.01, chosen + 0.01, 0.0, 0.5, 1.0, -5.0, 5.0}) {
    EXPECT_LE(at_chosen, box_cox_neg_log_likelihood(squares_column, other)) << other;
  }
  // With standardising off, mean 0 and scale 1 leave the kernel's value untouched, which allows
  // the exact comparison below.
  EXPECT_EQ(squares->means(), (std::vector<double>{0}));
  EXPECT_EQ(squares->scales(), (std::vector<double>{1}));
  auto raw = squares->transform(matrix_of({{4}}));
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ((*raw)(0, 0), box_cox(4, squares->lambdas()[0]));
}

TEST(PowerTransformer, StandardisedOutputAndEdges) {
  const Matrix x = ml::testing::random_matrix(200, 3, 11);
  auto both = PowerTransformer().fit_transform(x);
  ASSERT_TRUE(both.ok());
  for (std::size_t j = 0; j < 3; ++j) {
    const auto c = column(both->transformed, j);
    double m = 0, s = 0;
    for (double v : c) m += v / 200;
    for (double v : c) s += (v - m) * (v - m) / 200;
    EXPECT_NEAR(m, 0, 1e-12);
    // The variance divides by n. Scaling with n - 1 would leave 199 / 200 = 0.995 here, far
    // outside the tolerance.
    EXPECT_NEAR(s, 1, 1e-12);
  }
  // One row: every λ 1.0, every scale 1.0, the row all zeros.
  for (PowerMethod method : {PowerMethod::YeoJohnson, PowerMethod::BoxCox}) {
    auto single = PowerTransformer({method, true}).fit_transform(matrix_of({{3, 0.5, 7}}));
    ASSERT_TRUE(single.ok());
    // A single row has no spread, so the likelihood is +inf everywhere and λ stays 1. The scale is
    // 1 in place of a zero deviation, so subtracting the mean gives 0 and not 0 / 0.
    EXPECT_EQ(single->fitted.lambdas(), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(single->fitted.scales(), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(row(single->transformed, 0), (std::vector<double>{0, 0, 0}));
  }
  EXPECT_EQ(error_text(PowerTransformer({PowerMethod::BoxCox, true}).fit(matrix_of({{1}, {0}}))),
            "invalid input: Box-Cox requires strictly positive values");
  EXPECT_EQ(error_text(PowerTransformer({PowerMethod::BoxCox, true}).fit(matrix_of({{1}, {-2}}))),
            "invalid input: Box-Cox requires strictly positive values");
  EXPECT_TRUE(PowerTransformer().fit(matrix_of({{0}, {-2}, {5}})).ok());
  EXPECT_EQ(error_text(PowerTransformer().fit(matrix_of({{1}, {std::nan("")}}))),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  // Standardising needs at least one row for a mean, so the empty fit is refused; with it off, the
  // fit below succeeds and each λ falls back to 1.
  EXPECT_EQ(error_text(PowerTransformer().fit(Matrix(0, 2))), "invalid input: X has 0 samples");
  auto unstandardised = PowerTransformer({PowerMethod::YeoJohnson, false}).fit(Matrix(0, 2));
  ASSERT_TRUE(unstandardised.ok());
  EXPECT_EQ(unstandardised->lambdas(), (std::vector<double>{1, 1}));
  // NaN passes through the transform; the column count is checked.
  auto out = both->fitted.transform(matrix_of({{std::nan(""), 0, 0}}));
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(std::isnan((*out)(0, 0)));
  EXPECT_EQ(error_text(both->fitted.transform(Matrix(1, 2))), "dimension mismatch: expected 3 features, got 2 features");
  auto dyn = PowerTransformer().dyn_fit_transform(dense(x), std::nullopt);
  ASSERT_TRUE(dyn.ok());
  EXPECT_EQ(*dyn->transformed.dense_matrix(), both->transformed);
}

}  // namespace
}  // namespace quorvel::ml::preprocessing

namespace quorvel::ml::preprocessing {
namespace {

// The plain grid search: every grid point evaluated with the kernels, no screening.
double exhaustive_lambda(const std::vector<double>& v, bool box) {
  auto nll = [&](double l) { return box ? box_cox_neg_log_likelihood(v, l) : yeo_johnson_neg_log_likelihood(v, l); };
  // The strict `<` against +inf means that a column whose values are all +inf returns 1.0, and
  // that the first of several equal minima wins.
  double best = std::numeric_limits<double>::infinity(), best_lambda = 1.0;
  auto consider = [&](double l) {
    const double value = nll(l);
    if (value < best) {
      best = value;
      best_lambda = l;
    }
  };
  // The repeated addition must stay as it is: its rounding decides the bits of each λ and whether
  // a point near 5 is visited.
  for (double l = -5.0; l <= 5.0; l += 0.1) consider(l);
  // Both ends are fixed before the second pass, because consider moves best_lambda. The best value
  // carries over, so a fine point must strictly beat the coarse winner.
  const double from = best_lambda - 0.1, to = best_lambda + 0.1;
  for (double l = from; l <= to; l += 0.01) consider(l);
  return best_lambda;
}

TEST(PowerTransformer, ScreenedSearchPicksWhatEveryPointWouldGive) {
  MlRng rng(5);
  // The top 53 bits times 2^-53 give an exact double in [0, 1).
  auto uniform = [&] { return static_cast<double>(rng.next_u64() >> 11) * 0x1p-53; };
  std::vector<std::vector<double>> columns;
  // Six shapes, each drawn twice: columns k and k + 6 share a formula but use different draws. The
  // small offsets added to u keep pow above zero and log finite when u is 0.
  for (int k = 0; k < 12; ++k) {
    std::vector<double> c;
    for (int i = 0; i < 300; ++i) {
      const double u = uniform();
      switch (k % 6) {
        case 0: c.push_back(std::exp(3 * u)); break;            // skewed, positive
        case 1: c.push_back(u * u * 40 - 5); break;             // both signs
        case 2: c.push_back(1e6 + u); break;                     // tiny spread far from zero
        case 3: c.push_back(std::pow(u + 0.01, 8)); break;      // very skewed
        case 4: c.push_back(i % 3 == 0 ? 2.0 : 2.0 + u * 1e-9); break;  // nearly constant
        default: c.push_back(-std::log(u + 1e-12)); break;      // long right tail
      }
    }
    columns.push_back(std::move(c));
  }
  columns.push_back({4, 4, 4});      // constant: every value +inf
  columns.push_back({0.5, 1, 2, 4, 8, 16});
  columns.push_back({-3, 700, 1e-3});  // exponents past the screen's range
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const auto& c = columns[k];
    Matrix m(c.size(), 1);
    for (std::size_t i = 0; i < c.size(); ++i) m(i, 0) = c[i];
    for (bool box : {false, true}) {
      // Box-Cox refuses zero and negative values, so these columns are compared under Yeo-Johnson
      // alone.
      if (box && *std::min_element(c.begin(), c.end()) <= 0) continue;
      auto fitted = PowerTransformer({box ? PowerMethod::BoxCox : PowerMethod::YeoJohnson, false}).fit(m);
      ASSERT_TRUE(fitted.ok());
      // Neighbouring grid points can have almost equal likelihoods, so a screen that drops the
      // true winner shows up as different bits, where a tolerance might hide it.
      EXPECT_TRUE(same_bits(fitted->lambdas()[0], exhaustive_lambda(c, box))) << "column " << k << (box ? " box-cox" : "");
    }
  }
}

}  // namespace
}  // namespace quorvel::ml::preprocessing
