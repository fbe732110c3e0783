/*
 * Fixes the observable behaviour of univariate feature selection: which input is refused and with
 * what exact text, which columns are kept, and what the scorers return. Fitting goes from scores
 * to an ascending index list that transform then uses to copy columns. The distribution tails are
 * tested directly too, because the p-values of the scorers rest on them.
 */
#include "ml/decomposition/feature_selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/ml/matrices.hpp"

namespace quorvel::ml::decomposition {
namespace {

using ml::testing::matrix_of;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SelectKBest, RefusalsInTheirOrder) {
  const Matrix x = matrix_of({{1, 2}, {3, 4}, {5, 7}});
  const std::vector<double> y{0, 1, 1};
  struct Case {
    const char* what;
    Matrix x;
    std::vector<double> y;
    SelectKBest config;
    std::string message;
  };
  // Some rows break two rules, so the message shows which check runs first: k = 0 comes with one
  // target for three rows. The targets 0.2 and 0.9 both truncate to 0, leaving f_classif, the
  // default scorer, a single class. NaN under chi2 gets the message for negatives, while the other
  // scorers report it as NaN.
  const Case cases[] = {
      {"k 0 before the lengths", x, {0}, SelectKBest{.k = 0}, "invalid parameter `k`: must be >= 1"},
      {"k -1", x, y, SelectKBest{.k = -1}, "invalid parameter `k`: must be >= 1, got -1"},
      {"k above p", x, y, SelectKBest{.k = 3}, "invalid parameter `k`: must be <= n_features (2), got 3"},
      {"one class once truncated", matrix_of({{1}, {2}}), {0.2, 0.9}, SelectKBest{.k = 1},
       "invalid input: f_classif requires at least 2 classes"},
      {"two rows", matrix_of({{1}, {2}}), {0.2, 0.9}, SelectKBest{.k = 1, .score_func = ScoreFunc::FRegression},
       "invalid input: f_regression requires at least 3 samples"},
      {"negative chi2", matrix_of({{1}, {-2}, {3}}), y, SelectKBest{.k = 1, .score_func = ScoreFunc::Chi2},
       "invalid input: negative values in chi2 input \u2014 this is not supported"},
      {"NaN chi2", matrix_of({{1}, {kNan}, {3}}), y, SelectKBest{.k = 1, .score_func = ScoreFunc::Chi2},
       "invalid input: negative values in chi2 input \u2014 this is not supported"},
      {"NaN in X", matrix_of({{1}, {kNan}, {3}}), y, SelectKBest{.k = 1, .score_func = ScoreFunc::FRegression},
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"inf in X", matrix_of({{1}, {kInf}, {3}}), y, SelectKBest{.k = 1},
       "invalid input: input contains Inf \u2014 scale or clip extreme values"},
      {"NaN in y", matrix_of({{1}, {2}, {3}}), {0, kNan, 1}, SelectKBest{.k = 1},
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"lengths", matrix_of({{1}, {2}, {3}}), {0, 1}, SelectKBest{.k = 1},
       "dimension mismatch: expected X has 3 samples, got y has 2 samples"},
  };
  for (const Case& c : cases) {
    auto fitted = SelectKBest::fit(c.config, c.x, c.y);
    ASSERT_FALSE(fitted.ok()) << c.what;
    EXPECT_EQ(fitted.error().to_string(), c.message) << c.what;
  }
}

TEST(SelectKBest, RanksHighestFirstTiesByIndexAndKeepsAscending) {
  // Column 1 and 2 tie at the top; column 3 is next.
  const Matrix x = matrix_of({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 9, 9, 5}, {1, 10, 10, 6}, {2, 9, 9, 4}});
  // Column 1 has class means 0 and 28/3, so F = 104.53 / (0.667 / 3), about 470. Column 3 gives 30
  // / (2 / 3) = 45 and column 0 only 0.36.
  const std::vector<double> y{0, 0, 1, 1, 1};
  const auto fitted = SelectKBest::fit({.k = 2}, x, y).value();
  EXPECT_EQ(fitted.selected, (std::vector<std::size_t>{1, 2}));
  // Equality is exact because both columns hold the same values in the same rows.
  EXPECT_EQ(fitted.scores[1], fitted.scores[2]);
  EXPECT_EQ(SelectKBest::transform(fitted, x).value(), matrix_of({{0, 0}, {0, 0}, {9, 9}, {10, 10}, {9, 9}}));
  // The width is checked against the 4 columns seen at fit, although the selected indices 1 and 2
  // alone would need only 3.
  auto narrow = SelectKBest::transform(fitted, Matrix(2, 2));
  ASSERT_FALSE(narrow.ok());
  EXPECT_EQ(narrow.error().to_string(), "dimension mismatch: expected 4 features, got 2 features");
}

TEST(SelectKBest, DistributionTails) {
  // With 2 degrees of freedom the chi-square tail is exactly exp(-s / 2), and F(2, 2) has the tail
  // 1 / (1 + f), so f = 3 gives 0.25.
  for (double s : {0.5, 1.0, 3.0, 10.0}) EXPECT_NEAR(chi2_distribution_sf(s, 2), std::exp(-s / 2), 1e-12) << s;
  for (double f : {0.5, 1.0, 3.0, 10.0}) EXPECT_NEAR(f_distribution_sf(f, 2, 2), 1 / (1 + f), 1e-12) << f;
  // Beside SciPy 1.10's f.sf, also where x = d2 / (d1 F + d2) lies above
  // (a + 1) / (a + b + 2), where the fraction at x itself does not converge.
  struct Tail {
    double f, d1, d2, want;
  };
  // Here a = d2 / 2 and b = d1 / 2. The second entry has x near 0.999995 above its bound 50000 /
  // 50001.5, near 0.99997; the first has 0.9962 below 0.9970. Both sides of the switch are thus
  // covered.
  for (const Tail& t : {Tail{3.85, 1, 1000, 0.05002300567792381}, Tail{0.5, 1, 99998, 0.47950176996728633},
                        Tail{10.0, 4, 99995, 4.344112254307132e-08}, Tail{2.0, 3, 7, 0.2026936424866509},
                        Tail{0.01, 1, 50, 0.9207442136529743}}) {
    EXPECT_NEAR(f_distribution_sf(t.f, t.d1, t.d2), t.want, 1e-9 * std::max(1.0, t.want)) << t.f << " " << t.d2;
  }
  EXPECT_EQ(f_distribution_sf(kInf, 1, 3), 0.0);
  // A NaN statistic counts as no evidence, p 1, and does not spread into the p-values.
  EXPECT_EQ(f_distribution_sf(kNan, 1, 3), 1.0);
  EXPECT_EQ(chi2_distribution_sf(0.0, 3), 1.0);
  // Gamma(5) = 4! = 24 and Gamma(1/2) is the square root of pi.
  EXPECT_NEAR(ln_gamma(5.0), std::log(24.0), 1e-12);
  EXPECT_NEAR(ln_gamma(0.5), 0.5 * std::log(3.141592653589793), 1e-12);
}

TEST(SelectKBest, DegenerateColumnsScoreAsTheRulesSay) {
  // A constant column: f_classif 0 / p 1, f_regression 0 / p 1; a column
  // that separates the classes perfectly: f_classif +inf / p 0.
  const Matrix x = matrix_of({{3, 0}, {3, 0}, {3, 1}, {3, 1}});
  const std::vector<double> y{0, 0, 1, 1};
  const auto classif = f_classif(x, y).value();
  // Column 1 has no spread within a class but some between them, so the ratio is infinite; column
  // 0 has neither and must give 0, not the NaN of 0 / 0.
  EXPECT_EQ(classif.scores, (std::vector<double>{0.0, kInf}));
  EXPECT_EQ(classif.pvalues, (std::vector<double>{1.0, 0.0}));
  const auto regression = f_regression(x, y).value();
  EXPECT_EQ(regression.scores[0], 0.0);
  EXPECT_EQ(regression.pvalues[0], 1.0);
  // chi2 compares each column's class sums with the class shares of its
  // own total: the constant column holds no sign of the class (0, p 1),
  // the separating one (observed 0 and 2, expected 1 and 1) scores 2,
  // whatever the other column holds.
  const auto chi = chi2(x, y).value();
  EXPECT_NEAR(chi.scores[0], 0.0, 1e-12);
  EXPECT_NEAR(chi.scores[1], 2.0, 1e-12);
  EXPECT_EQ(chi.pvalues[0], 1.0);
  // Two classes leave one degree of freedom.
  EXPECT_NEAR(chi.pvalues[1], chi2_distribution_sf(2.0, 1), 1e-15);
  const auto alone = chi2(matrix_of({{0}, {0}, {1}, {1}}), y).value();
  EXPECT_NEAR(alone.scores[0], chi.scores[1], 1e-12);
}

}  // namespace
}  // namespace quorvel::ml::decomposition
