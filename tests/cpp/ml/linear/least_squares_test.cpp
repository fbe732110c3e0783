/*
 * Tests for the direct least-squares family: plain linear regression, ridge, ridge with its alpha
 * chosen by leave-one-out error, and the ridge classifier. Each fit is held against an independent
 * route to the same answer, such as known coefficients, the normal equations, repeated rows or
 * refits with one row left out. The later models are checked against the simpler ones, so a fault
 * in fit_ridge tends to show up in the cross-validation and classifier tests too. Exact comparison
 * is kept for values that must agree to the bit, and tolerances serve where two computations round
 * differently.
 */
#include "ml/linear/least_squares.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "linear_test_support.hpp"
#include "ml/linalg/linalg.hpp"
#include "ml/linear/numerics.hpp"

namespace quorvel::ml::linear {
namespace {

using testing::error_text;
using testing::expect_near_vector;
using testing::linear_targets;
using testing::matrix_of;
using testing::random_matrix;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Leaves the other fit options at their defaults. The list may hold one weight per row or a single
// weight for all rows.
FitOptions weighted(std::vector<double> w) {
  FitOptions o;
  o.sample_weight = std::move(w);
  return o;
}

// (Xc^T Xc + alpha I)^-1 Xc^T yc on the centred data, the closed form.
std::vector<double> ridge_normal_equations(const Matrix& x, const std::vector<double>& y, double alpha,
                                           bool fit_intercept) {
  // The centring comes from the code under test, so this reference checks the solve but not the
  // centring. The null pointer means unweighted rows.
  const PreparedProblem p = prepare_least_squares(x, y, nullptr, fit_intercept);
  const std::size_t d = x.cols();
  // Both matrices must start at zero, because the loops below add into them.
  Matrix gram(d, d);
  Matrix rhs(d, 1);
  for (std::size_t a = 0; a < d; ++a) {
    for (std::size_t b = 0; b < d; ++b) {
      for (std::size_t i = 0; i < x.rows(); ++i) gram(a, b) += p.x(i, a) * p.x(i, b);
    }
    // Alpha goes on the diagonal alone and the intercept is absent from the system, so the
    // intercept is not penalised.
    gram(a, a) += alpha;
    for (std::size_t i = 0; i < x.rows(); ++i) rhs(a, 0) += p.x(i, a) * p.y[i];
  }
  auto solved = linalg::solve(gram, rhs);
  // EXPECT is used because ASSERT returns without a value and does not compile in a function that
  // returns a vector.
  EXPECT_TRUE(solved.ok());
  std::vector<double> out(d);
  for (std::size_t a = 0; a < d; ++a) out[a] = (*solved)(a, 0);
  return out;
}

TEST(LinearRegressionFit, RecoversAnExactLinearModelTallAndWide) {
  // 300 x 4 takes the QR-first path, 6 x 4 the plain one.
  for (std::size_t rows : {300u, 6u}) {
    SCOPED_TRACE(rows);
    const Matrix x = random_matrix(rows, 4, 5);
    const std::vector<double> coef{1.5, -2.0, 0.25, 3.0};
    // Noise 0 makes y an exact linear function of x, which is what allows a tolerance of 1e-12.
    const std::vector<double> y = linear_targets(x, coef, 0.75, 0.0);
    auto fitted = fit_linear_regression({}, x, y, {});
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    // A length mismatch ends the helper alone, since ASSERT returns from the function it stands
    // in; the test then carries on with the lines below.
    expect_near_vector(fitted->coef, coef, 1e-12);
    EXPECT_NEAR(fitted->intercept, 0.75, 1e-12);
    // Centring costs one dimension of the rows, but 6 rows still leave 5, enough for all 4
    // columns.
    EXPECT_EQ(fitted->rank, 4u);
    EXPECT_EQ(fitted->n_features, 4u);
    ASSERT_EQ(fitted->singular_values.size(), 4u);
    // The spectrum is the centred design's.
    const PreparedProblem p = prepare_least_squares(x, y, nullptr, true);
    auto reference = linalg::thin_svd(p.x);
    ASSERT_TRUE(reference.ok());
    // The tolerance scales with the largest singular value, because the rounding error of a
    // decomposition grows with the size of the matrix.
    expect_near_vector(fitted->singular_values, reference->s, 1e-12 * reference->s[0]);
  }
}

TEST(LinearRegressionFit, WideDesignMatchesThePseudoInverse) {
  const Matrix x = matrix_of({{1, 2, 0, -1, 3}, {0.5, -1, 2, 4, 1}, {2, 0, 1, 1, -2}});
  const std::vector<double> y{1, -2, 3};
  // numpy.linalg.pinv(X) @ y, and the same on the centred data.
  auto origin = fit_linear_regression({false}, x, y, {});
  ASSERT_TRUE(origin.ok());
  expect_near_vector(origin->coef,
                     {1.0886075949367096, 0.5772151898734179, 0.13417721518987347, -0.42025316455696216,
                      -0.5544303797468355},
                     1e-12);
  EXPECT_EQ(origin->intercept, 0.0);
  EXPECT_EQ(origin->rank, 3u);
  auto centred = fit_linear_regression({true}, x, y, {});
  ASSERT_TRUE(centred.ok());
  expect_near_vector(centred->coef,
                     {0.34186851211072655, 0.20207612456747312, -0.21176470588235297, -0.6449826989619386,
                      -0.7128027681660901},
                     1e-12);
  EXPECT_NEAR(centred->intercept, 1.7474048442906591, 1e-12);
  EXPECT_EQ(centred->rank, 2u);  // centring removes one dimension
}

TEST(LinearRegressionFit, DegenerateDesigns) {
  // One row: everything centres to zero.
  auto one = fit_linear_regression({}, matrix_of({{4, -2, 7}}), std::vector<double>{5.5}, {});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->rank, 0u);
  EXPECT_EQ(one->coef, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(one->intercept, 5.5);
  EXPECT_EQ(one->singular_values, (std::vector<double>{0.0}));

  // A constant column gets exactly 0.0, the others their values.
  Matrix x = random_matrix(40, 3, 8);
  // Centring turns this column into zeros. Its coefficient has to be exactly 0.0, not a small
  // rounding residue, and the rank falls from 3 to 2.
  for (std::size_t i = 0; i < 40; ++i) x(i, 1) = 2.0;
  const std::vector<double> y = linear_targets(x, {1.0, 0.0, -1.0}, 2.0, 0.0);
  auto constant = fit_linear_regression({}, x, y, {});
  ASSERT_TRUE(constant.ok());
  EXPECT_EQ(constant->coef[1], 0.0);
  EXPECT_NEAR(constant->coef[0], 1.0, 1e-12);
  EXPECT_NEAR(constant->coef[2], -1.0, 1e-12);
  EXPECT_EQ(constant->rank, 2u);

  // No intercept: exactly 0.0 though y's mean is far from 0.
  const std::vector<double> shifted = linear_targets(x, {1.0, 0.0, -1.0}, 100.0);
  auto origin = fit_linear_regression({false}, x, shifted, {});
  ASSERT_TRUE(origin.ok());
  EXPECT_EQ(origin->intercept, 0.0);
  // The column holds 2.0 in each row, so a weight of 50 reproduces the offset of 100. The wide
  // tolerance leaves room for the wobble that linear_targets adds by default.
  EXPECT_NEAR(origin->coef[1], 50.0, 1.0);  // the constant column carries the offset

  // No columns: the mean alone.
  auto empty = fit_linear_regression({}, Matrix(3, 0), std::vector<double>{1, 2, 6}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->coef.empty());
  EXPECT_EQ(empty->intercept, 3.0);
}

TEST(LinearRegressionFit, SampleWeights) {
  const Matrix x = random_matrix(12, 2, 3);
  const std::vector<double> y = linear_targets(x, {2.0, -1.0}, 0.5, 0.3);
  auto plain = fit_linear_regression({}, x, y, {});
  ASSERT_TRUE(plain.ok());
  // Unit weights are compared with a tolerance, since the weighted route may round differently
  // from the unweighted one.
  auto ones = fit_linear_regression({}, x, y, weighted(std::vector<double>(12, 1.0)));
  ASSERT_TRUE(ones.ok());
  expect_near_vector(ones->coef, plain->coef, 1e-14);
  EXPECT_NEAR(ones->intercept, plain->intercept, 1e-14);

  // Without an intercept, equal weights leave the coefficients alone, and
  // one weight acts for every row.
  auto origin = fit_linear_regression({false}, x, y, {});
  // Weight 4 multiplies the squared error of each row alike, which leaves the minimiser where it
  // was.
  auto fours = fit_linear_regression({false}, x, y, weighted(std::vector<double>(12, 4.0)));
  auto single = fit_linear_regression({false}, x, y, weighted({4.0}));
  ASSERT_TRUE(origin.ok() && fours.ok() && single.ok());
  expect_near_vector(fours->coef, origin->coef, 1e-13);
  // Spreading one weight must give the same arithmetic as writing it twelve times, hence the exact
  // comparison.
  EXPECT_EQ(single->coef, fours->coef);

  // Without an intercept, weight 2 on a row equals that row twice.
  std::vector<double> w(12, 1.0);
  w[3] = 2.0;
  // The copy of row 3 goes in as row 12, and its target is appended to y13 at the same position.
  // The two must stay in step.
  Matrix doubled(13, 2);
  std::vector<double> y13(y);
  for (std::size_t i = 0; i < 12; ++i) {
    doubled(i, 0) = x(i, 0);
    doubled(i, 1) = x(i, 1);
  }
  doubled(12, 0) = x(3, 0);
  doubled(12, 1) = x(3, 1);
  y13.push_back(y[3]);
  auto by_weight = fit_linear_regression({false}, x, y, weighted(w));
  auto by_copy = fit_linear_regression({false}, doubled, y13, {});
  ASSERT_TRUE(by_weight.ok() && by_copy.ok());
  expect_near_vector(by_weight->coef, by_copy->coef, 1e-12);
  // With an intercept as well: the centre is the weighted mean, so the
  // weighted fit is the fit of the repeated row (ridge alike), and a
  // constant target stays constant under any weights.
  auto with_intercept = fit_linear_regression({}, x, y, weighted(w));
  auto copied = fit_linear_regression({}, doubled, y13, {});
  ASSERT_TRUE(with_intercept.ok() && copied.ok());
  expect_near_vector(with_intercept->coef, copied->coef, 1e-12);
  EXPECT_NEAR(with_intercept->intercept, copied->intercept, 1e-12);
  // Here the size of the weights matters as well: the penalty 0.5 stays fixed, so row 3 has to
  // count as two full rows and not just as a larger share of the total.
  auto ridge_weighted = fit_ridge({0.5, true}, x, y, weighted(w));
  auto ridge_copied = fit_ridge({0.5, true}, doubled, y13, {});
  ASSERT_TRUE(ridge_weighted.ok() && ridge_copied.ok());
  expect_near_vector(ridge_weighted->coef, ridge_copied->coef, 1e-12);
  EXPECT_NEAR(ridge_weighted->intercept, ridge_copied->intercept, 1e-12);
  // With weights 1 and 4 the weighted mean of y is (1 + 4) / 5 = 1, so the centred target is zero
  // and the slope vanishes. A centre that ignored the weights for just one of the steps would
  // leave a false slope.
  auto flat = fit_linear_regression({}, matrix_of({{0.0}, {1.0}}), std::vector<double>{1.0, 1.0}, weighted({1.0, 4.0}));
  ASSERT_TRUE(flat.ok());
  EXPECT_NEAR(flat->coef[0], 0.0, 1e-15);
  EXPECT_NEAR(flat->intercept, 1.0, 1e-15);

  const Matrix five = random_matrix(5, 2, 4);
  const std::vector<double> y5{1, 2, 3, 4, 5};
  // Three weights fit neither accepted length, 1 or 5.
  EXPECT_EQ(error_text(fit_linear_regression({}, five, y5, weighted({1, 2, 3}))),
            "dimension mismatch: expected 5 samples, got 3 sample weights");
  // One negative weight among valid ones is enough to refuse the whole fit.
  EXPECT_EQ(error_text(fit_linear_regression({}, five, y5, weighted({1, 1, -1, 1, 1}))),
            "invalid input: sample_weight must be non-negative");
}

TEST(LinearRegressionFit, NonFiniteTargetsAreRefused) {
  const Matrix x = random_matrix(4, 2, 1);
  EXPECT_EQ(error_text(fit_linear_regression({}, x, std::vector<double>{1, kNan, 2, 3}, {})),
            "invalid input: input contains NaN \u2014 preprocess with imputation or removal");
  // NaN and infinity have separate messages, and the sign of the infinity makes no difference.
  EXPECT_EQ(error_text(fit_ridge({}, x, std::vector<double>{1, -INFINITY, 2, 3}, {})),
            "invalid input: input contains Inf \u2014 scale or clip extreme values");
}

TEST(RidgeFit, MatchesTheClosedFormAndLeastSquaresAtZero) {
  const Matrix x = random_matrix(50, 4, 21);
  const std::vector<double> y = linear_targets(x, {1.0, -0.5, 2.0, 0.0}, 3.0, 0.2);
  for (double alpha : {0.0, 0.5, 10.0}) {
    SCOPED_TRACE(alpha);
    auto fitted = fit_ridge({alpha, true}, x, y, {});
    ASSERT_TRUE(fitted.ok());
    // Alpha 0 can go through the normal equations because 50 random rows in 4 columns have full
    // rank.
    expect_near_vector(fitted->coef, ridge_normal_equations(x, y, alpha, true), 1e-12);
    // Ridge is solved directly, so the iteration count is reported as 0.
    EXPECT_EQ(fitted->n_iter, 0u);
    EXPECT_EQ(fitted->n_features, 4u);
  }
  auto zero = fit_ridge({0.0, true}, x, y, {});
  auto ols = fit_linear_regression({}, x, y, {});
  ASSERT_TRUE(zero.ok() && ols.ok());
  // Without a penalty ridge must reduce to ordinary least squares, although the two go through
  // different entry points.
  expect_near_vector(zero->coef, ols->coef, 1e-12);
  EXPECT_NEAR(zero->intercept, ols->intercept, 1e-12);

  auto origin = fit_ridge({1.0, false}, x, y, {});
  ASSERT_TRUE(origin.ok());
  EXPECT_EQ(origin->intercept, 0.0);
  expect_near_vector(origin->coef, ridge_normal_equations(x, y, 1.0, false), 1e-12);

  // One weight scales every row alike.
  auto single = fit_ridge({1.0, false}, x, y, weighted({9.0}));
  auto nines = fit_ridge({1.0, false}, x, y, weighted(std::vector<double>(50, 9.0)));
  ASSERT_TRUE(single.ok() && nines.ok());
  EXPECT_EQ(single->coef, nines->coef);
}

TEST(RidgeFit, FewerSamplesThanFeatures) {
  const Matrix x = random_matrix(3, 6, 2);
  const std::vector<double> y{1.0, -1.0, 0.5};
  // Three centred rows have rank 2 at most, so the 6 x 6 Gram matrix is singular by itself. The
  // positive alpha makes it invertible and the closed form usable as a reference.
  auto fitted = fit_ridge({0.3, true}, x, y, {});
  ASSERT_TRUE(fitted.ok());
  ASSERT_EQ(fitted->coef.size(), 6u);
  expect_near_vector(fitted->coef, ridge_normal_equations(x, y, 0.3, true), 1e-12);
}

TEST(RidgeFit, AlphaZeroOnARankDeficientDesignStaysFinite) {
  // Column 2 repeats column 0, and no intercept: one singular value is 0
  // and s^2 + alpha = 0 for it.
  Matrix x = random_matrix(30, 3, 6);
  for (std::size_t i = 0; i < 30; ++i) x(i, 2) = x(i, 0);
  const std::vector<double> y = linear_targets(x, {1.0, 2.0, 0.0}, 0.0, 0.05);
  // Centring keeps the two equal columns equal, so the zero singular value is there with an
  // intercept as well.
  for (bool intercept : {false, true}) {
    auto fitted = fit_ridge({0.0, intercept}, x, y, {});
    ASSERT_TRUE(fitted.ok());
    for (double w : fitted->coef) EXPECT_TRUE(std::isfinite(w));
    // The minimum-norm solution shares the repeated column's weight.
    EXPECT_NEAR(fitted->coef[0], fitted->coef[2], 1e-9);
    // The data fix just the sum of the two weights, near the true 1.0. With the equal split this
    // means about 0.5 each.
    EXPECT_NEAR(fitted->coef[0] + fitted->coef[2], 1.0, 0.05);
  }
}

TEST(RidgeFit, ParameterErrorsComeBeforeAnyWeighting) {
  const Matrix x = random_matrix(5, 2, 3);
  const std::vector<double> y{1, 2, 3, 4, 5};
  // Alpha and the weights are both wrong here, and the alpha message must win. The later case with
  // a valid alpha shows the weight message for the same three weights.
  EXPECT_EQ(error_text(fit_ridge({-0.5, true}, x, y, weighted({1, 2, 3}))),
            "invalid parameter `alpha`: must be >= 0, got -0.5");
  EXPECT_EQ(error_text(fit_ridge({INFINITY, true}, x, y, {})), "invalid parameter `alpha`: must not be Inf");
  EXPECT_EQ(error_text(fit_ridge({kNan, true}, x, y, {})), "invalid parameter `alpha`: must not be NaN");
  EXPECT_EQ(error_text(fit_ridge({1.0, true}, x, y, weighted({1, 2, 3}))),
            "dimension mismatch: expected 5 samples, got 3 sample weights");
  // X is checked before alpha.
  const Matrix bad = matrix_of({{1, kNan}});
  EXPECT_EQ(error_text(fit_ridge({-1.0, true}, bad, std::vector<double>{1}, {})),
            "invalid input: input contains NaN \u2014 preprocess with imputation or removal");
}

// The leave-one-out error by refitting without each row in turn; without an
// intercept this is exactly what the one-decomposition form computes.
double brute_force_loo(const Matrix& x, const std::vector<double>& y, double alpha) {
  double sum = 0.0;
  for (std::size_t out = 0; out < x.rows(); ++out) {
    Matrix rest(x.rows() - 1, x.cols());
    std::vector<double> y_rest;
    // i walks the full data and r the reduced matrix. r advances for kept rows alone, so the rows
    // after the gap move up by one.
    for (std::size_t i = 0, r = 0; i < x.rows(); ++i) {
      if (i == out) continue;
      for (std::size_t j = 0; j < x.cols(); ++j) rest(r, j) = x(i, j);
      y_rest.push_back(y[i]);
      ++r;
    }
    // The refit has no intercept, which is why the prediction below is a bare dot product.
    auto fitted = fit_ridge({alpha, false}, rest, y_rest, {});
    EXPECT_TRUE(fitted.ok());
    double pred = 0.0;
    for (std::size_t j = 0; j < x.cols(); ++j) pred += x(out, j) * fitted->coef[j];
    sum += (y[out] - pred) * (y[out] - pred);
  }
  return sum / static_cast<double>(x.rows());
}

TEST(RidgeCVFit, LeaveOneOutErrorsAndChoice) {
  const Matrix x = random_matrix(25, 3, 31);
  const std::vector<double> y = linear_targets(x, {1.0, 0.0, -2.0}, 0.0, 0.4);
  auto fitted = fit_ridge_cv({{0.1, 1.0, 10.0}, false}, x, y);
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  ASSERT_EQ(fitted->cv_mse.size(), 3u);
  // The expected choice is worked out from the brute-force errors, not from cv_mse, so a wrong
  // error and a wrong selection are both caught.
  double best = INFINITY;
  double chosen = 0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    const double alpha = std::vector<double>{0.1, 1.0, 10.0}[k];
    const double want = brute_force_loo(x, y, alpha);
    // The tolerance is relative to the error itself.
    EXPECT_NEAR(fitted->cv_mse[k], want, 1e-10 * want) << alpha;
    if (want < best) {
      best = want;
      chosen = alpha;
    }
  }
  EXPECT_EQ(fitted->chosen_alpha, chosen);
  // Choosing alpha is followed by a fit on all rows, so the coefficients must equal those of a
  // plain ridge with the chosen value.
  auto ridge = fit_ridge({chosen, false}, x, y, {});
  ASSERT_TRUE(ridge.ok());
  expect_near_vector(fitted->coef, ridge->coef, 1e-12);
  EXPECT_EQ(fitted->intercept, 0.0);

  // With an intercept the final model is the Ridge of the chosen alpha.
  auto centred = fit_ridge_cv({}, x, linear_targets(x, {1.0, 0.0, -2.0}, 4.0, 0.4));
  ASSERT_TRUE(centred.ok());
  auto centred_ridge = fit_ridge({centred->chosen_alpha, true}, x, linear_targets(x, {1.0, 0.0, -2.0}, 4.0, 0.4), {});
  ASSERT_TRUE(centred_ridge.ok());
  expect_near_vector(centred->coef, centred_ridge->coef, 1e-12);
  EXPECT_NEAR(centred->intercept, centred_ridge->intercept, 1e-12);
}

TEST(RidgeCVFit, TiesEmptyListsAndFullLeverage) {
  const Matrix x = random_matrix(10, 2, 4);
  const std::vector<double> y = linear_targets(x, {1.0, 1.0}, 0.0, 0.3);
  // A repeated alpha is not merged: each entry of the list keeps its own error, and equal alphas
  // give equal errors to the bit.
  auto tie = fit_ridge_cv({{1.0, 1.0}, true}, x, y);
  ASSERT_TRUE(tie.ok());
  ASSERT_EQ(tie->cv_mse.size(), 2u);
  EXPECT_EQ(tie->cv_mse[0], tie->cv_mse[1]);
  EXPECT_EQ(tie->chosen_alpha, 1.0);

  EXPECT_EQ(error_text(fit_ridge_cv({{}, true}, x, y)), "invalid parameter `alphas`: must have at least one alpha");

  // Row 0 alone spans its direction: its leverage is 1 at alpha 0.
  const Matrix lever = matrix_of({{1, 0}, {0, 1}, {0, 2}, {0, 3}});
  // Leave-one-out from one decomposition divides the residual by 1 minus the leverage. For row 0
  // at alpha 0 both are 0, and the quotient would be NaN without special handling. At alpha 1 its
  // leverage is 1 / (1 + 1) = 0.5 and the division is ordinary.
  auto full = fit_ridge_cv({{0.0, 1.0}, false}, lever, std::vector<double>{5, 1, 2, 3.5});
  ASSERT_TRUE(full.ok());
  for (double e : full->cv_mse) EXPECT_TRUE(std::isfinite(e)) << e;
}

TEST(RidgeClassifierFit, TwoClassesOneRow) {
  const Matrix x = matrix_of({{0, 0}, {0, 1}, {1, 0}, {5, 5}, {5, 6}, {6, 5}});
  const std::vector<double> y{3, 3, 3, 7, 7, 7};
  auto fitted = fit_ridge_classifier({}, x, y, {});
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  EXPECT_EQ(fitted->classes, (std::vector<double>{3, 7}));
  // Two classes share one coefficient row, and the sign of its score decides between the two
  // labels.
  ASSERT_EQ(fitted->coef.rows(), 1u);
  ASSERT_EQ(fitted->intercept.size(), 1u);
  // The row is Ridge's fit of +1 for 7 and -1 for 3.
  auto ridge = fit_ridge({}, x, std::vector<double>{-1, -1, -1, 1, 1, 1}, {});
  ASSERT_TRUE(ridge.ok());
  EXPECT_NEAR(fitted->coef(0, 0), ridge->coef[0], 1e-14);
  EXPECT_NEAR(fitted->intercept[0], ridge->intercept, 1e-14);
  auto predicted = predict(*fitted, x);
  ASSERT_TRUE(predicted.ok());
  EXPECT_EQ(*predicted, y);
}

TEST(RidgeClassifierFit, ThreeClassesInLabelOrder) {
  const Matrix x = matrix_of({{0, 0}, {0.2, 0.1}, {5, 0}, {5.1, 0.3}, {0, 5}, {0.2, 5.2}});
  const std::vector<double> y{2, 2, 0, 0, 1, 1};
  auto fitted = fit_ridge_classifier({0.1, true}, x, y, {});
  ASSERT_TRUE(fitted.ok());
  // The labels first appear in the order 2, 0, 1, but classes are sorted, and row c of coef
  // belongs to classes[c].
  EXPECT_EQ(fitted->classes, (std::vector<double>{0, 1, 2}));
  ASSERT_EQ(fitted->coef.rows(), 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<double> t(6);
    // Labels 0, 1 and 2 coincide with their sorted positions, so c can stand for both the label
    // and the row. Each class is coded +1 against -1 for the rest.
    for (std::size_t i = 0; i < 6; ++i) t[i] = y[i] == static_cast<double>(c) ? 1.0 : -1.0;
    auto ridge = fit_ridge({0.1, true}, x, t, {});
    ASSERT_TRUE(ridge.ok());
    EXPECT_NEAR(fitted->coef(c, 1), ridge->coef[1], 1e-14);
    EXPECT_NEAR(fitted->intercept[c], ridge->intercept, 1e-14);
  }
  auto predicted = predict(*fitted, x);
  ASSERT_TRUE(predicted.ok());
  EXPECT_EQ(*predicted, y);
}

TEST(RidgeClassifierFit, ErrorsAndNearlyEqualLabels) {
  const Matrix x = random_matrix(4, 2, 9);
  EXPECT_EQ(error_text(fit_ridge_classifier({}, x, std::vector<double>{1, 1, 1, 1}, {})),
            "invalid input: y must contain at least 2 classes");
  EXPECT_EQ(error_text(fit_ridge_classifier({-2.0, true}, x, std::vector<double>{0, 1, 2, 0}, {})),
            "invalid parameter `alpha`: must be >= 0, got -2");
  EXPECT_EQ(error_text(fit_ridge_classifier({}, x, std::vector<double>{0, 1, 0, 1}, weighted({1, 1}))),
            "dimension mismatch: expected 4 samples, got 2 sample weights");
  // Two classes within 1e-15 of each other: both code +1, so the model is
  // the constant +1.
  const double a = 1.0;
  // The next double after 1.0 is about 2.2e-16 larger: a different label when compared exactly,
  // but equal within the tolerance used for the coding.
  const double b = std::nextafter(1.0, 2.0);
  auto close = fit_ridge_classifier({}, x, std::vector<double>{a, b, a, b}, {});
  ASSERT_TRUE(close.ok());
  // Both labels survive as separate classes, so the fit is not refused for having a single class.
  EXPECT_EQ(close->classes, (std::vector<double>{a, b}));
  EXPECT_NEAR(close->intercept[0], 1.0, 1e-15);
  EXPECT_NEAR(close->coef(0, 0), 0.0, 1e-15);
}

}  // namespace
}  // namespace quorvel::ml::linear
