/*
 * Checks partial least squares with a single target: which inputs are refused, what three option
 * sets predict, how degenerate data behaves and how the parameter maps read. Tests fit with
 * fit_pls and then look at predictions, weights, loadings and n_iter. The shared kX and kY are
 * small enough for their expected predictions to be worked out by hand. With one target the
 * weights need no iteration, and several expected values of n_iter follow from that.
 */
#include "ml/probabilistic/cross_decomposition/pls.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::matrix_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("(no error)") : r.error().to_string();
}

// kY equals the first column of kX, so an exact linear fit exists. Both columns have the same
// spread, so scaling does not change the predictions.
const Matrix kX = matrix_of({{1, 2}, {2, 1}, {3, 4}, {4, 3}});
const std::vector<double> kY{1, 2, 3, 4};

// Three presets that differ only in flags: plain regression, canonical deflation, and canonical
// deflation with normalised scores.
PlsOptions regression(std::int64_t k) { return {.n_components = k}; }
PlsOptions canonical(std::int64_t k) { return {.n_components = k, .canonical_deflation = true}; }
PlsOptions cca(std::int64_t k) { return {.n_components = k, .normalize_scores = true, .canonical_deflation = true}; }

// A failed ASSERT leaves only this helper, and the calling test goes on. The size check comes
// first so that the loop can't index past the predictions.
void expect_predictions(const FittedPLS& m, MatrixView x, const std::vector<double>& want, double tol) {
  const auto got = m.predict(x);
  ASSERT_TRUE(got.ok()) << error_of(got);
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR((*got)[i], want[i], tol) << "row " << i;
}

TEST(Pls, Checks) {
  const Matrix three = testing::random_matrix(5, 3, 1);
  const std::vector<double> y5{1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    Matrix x;
    std::vector<double> y;
    PlsOptions options;
    std::string error;
  };
  // Some cases break two rules to pin the order. With no features and 0 components the lower bound
  // is reported, and a NaN cell is reported even though 0 components is invalid too.
  const Case cases[] = {
      {"too many components", three, y5, regression(4), "invalid parameter `n_components`: must be <= n_features (3), got 4"},
      {"no components", Matrix(5, 0), y5, regression(0), "invalid parameter `n_components`: must be >= 1"},
      {"negative components", three, y5, cca(-1), "invalid parameter `n_components`: must be >= 1"},
      {"negative max_iter", three, y5, {.n_components = 1, .max_iter = -1},
       "invalid parameter `max_iter`: must be >= 0, got -1"},
      {"NaN tol", three, y5, {.n_components = 1, .tol = kNaN}, "invalid parameter `tol`: must not be NaN"},
      {"NaN target", three, {1, kNaN, 3, 4, 5}, regression(1),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"NaN cell", matrix_of({{kNaN}}), {1}, regression(0),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"lengths", three, {1, 2}, regression(1), "dimension mismatch: expected X has 5 samples, got y has 2 samples"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(fit_pls(c.x, c.y, c.options)), c.error) << c.what;
  const auto fitted = fit_pls(testing::random_matrix(6, 5, 2), std::vector<double>{1, 2, 3, 4, 5, 6}, regression(3));
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(error_of(fitted->predict(Matrix(2, 4))), "dimension mismatch: expected 5 features, got 4 features");
  // The row has four columns where the model has five, yet the NaN is what gets reported.
  EXPECT_EQ(error_of(fitted->predict(matrix_of({{kNaN, 0, 0, 0}}))),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  EXPECT_TRUE(fitted->predict(Matrix(0, 5))->empty());
}

TEST(Pls, PredictionsOfTheThreeEstimators) {
  // Centred, the columns have products 5 and 3 with the target, so the row scores are proportional
  // to -9, -7, 7, 9. The slope is 34 / 260, and the first prediction is 2.5 - 9 * 34 / 260 =
  // 1.3230769.
  const std::vector<double> one{1.323076923077, 1.584615384615, 3.415384615385, 3.676923076923};
  const auto r1 = fit_pls(kX, kY, regression(1));
  ASSERT_TRUE(r1.ok());
  expect_predictions(*r1, kX, one, 1e-12);
  EXPECT_EQ(r1->n_iter, 2u);
  // Canonical deflation uses up the only target with the first component. The second gets a zero
  // loading and a zero weight, so the predictions equal those of one component.
  for (const PlsOptions& o : {canonical(2), cca(2)}) {
    const auto m = fit_pls(kX, kY, o);
    ASSERT_TRUE(m.ok());
    expect_predictions(*m, kX, one, 1e-12);
    EXPECT_EQ(m->n_iter, 1u);
    EXPECT_NEAR(m->y_loadings[1], 0.0, 1e-12);
    EXPECT_NEAR(m->x_weights(0, 1), 0.0, 1e-12);
  }
  // Two regression components fit the exact linear target through the
  // rotations (each weight on the undeflated input gave 1.1466, 2.1140, ...).
  const auto r2 = fit_pls(kX, kY, regression(2));
  ASSERT_TRUE(r2.ok());
  expect_predictions(*r2, kX, kY, 1e-12);
}

TEST(Pls, DegenerateInputs) {
  // A constant target: y_std 0.0, zero components, every prediction y_mean.
  const auto flat = fit_pls(kX, std::vector<double>{5, 5, 5, 5}, regression(2));
  ASSERT_TRUE(flat.ok());
  // A constant target keeps its spread of 0, whereas a constant column of x below is given 1.
  EXPECT_EQ(flat->y_std, 0.0);
  EXPECT_EQ(flat->n_iter, 1u);
  for (double c : flat->y_loadings) EXPECT_EQ(c, 0.0);
  expect_predictions(*flat, kX, {5, 5, 5, 5}, 0.0);

  // A constant column gets x_std 1 and weight 0; one row gives y_mean.
  const Matrix with_constant = matrix_of({{1, 7}, {2, 7}, {4, 7}});
  // After centring, the constant column is all zeros. Dividing by 1 keeps it at zero, and without
  // covariance with the target it earns no weight.
  const auto c = fit_pls(with_constant, std::vector<double>{1, 2, 4}, regression(1));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->x_std[1], 1.0);
  EXPECT_EQ(c->x_weights(1, 0), 0.0);
  // Two components on one row are allowed, because the upper limit is the number of features.
  // Centring leaves only zeros, so every query returns the mean 9.
  const auto single = fit_pls(matrix_of({{3, 4}}), std::vector<double>{9}, regression(2));
  ASSERT_TRUE(single.ok());
  expect_predictions(*single, matrix_of({{0, 0}, {5, 1}}), {9, 9}, 0.0);

  // max_iter 0 skips the loop and gives the same components; tol 0 runs
  // every iteration.
  const auto skipped = fit_pls(kX, kY, {.n_components = 1, .max_iter = 0});
  ASSERT_TRUE(skipped.ok());
  EXPECT_EQ(skipped->n_iter, 0u);
  const auto looped = fit_pls(kX, kY, regression(1));
  ASSERT_TRUE(looped.ok());
  testing::expect_near_matrix(skipped->x_weights, looped->x_weights, 1e-12);
  testing::expect_near_matrix(skipped->x_loadings, looped->x_loadings, 1e-12);
  // The change between iterations can't fall below 0, so each component uses all 7 iterations. The
  // count is not summed over the two components, which would give 14.
  const auto exact = fit_pls(kX, kY, {.n_components = 2, .max_iter = 7, .tol = 0});
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->n_iter, 7u);

  // p > n, scale off: finite predictions, x_std all 1 and y_std 1.
  const Matrix wide = testing::random_matrix(3, 6, 4);
  const auto w = fit_pls(wide, std::vector<double>{1, 0, 2}, {.n_components = 3, .scale = false});
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->y_std, 1.0);
  for (double s : w->x_std) EXPECT_EQ(s, 1.0);
  const auto wide_predicted = w->predict(wide);
  ASSERT_TRUE(wide_predicted.ok());
  for (double v : *wide_predicted) EXPECT_TRUE(std::isfinite(v));
}

TEST(Pls, ParameterMaps) {
  const PlsParams pls;
  EXPECT_EQ(pls.get_params(), (ParamMap{{"max_iter", ParamValue::integer(500)},
                                        {"n_components", ParamValue::integer(2)},
                                        {"scale", ParamValue::boolean(true)},
                                        {"tol", ParamValue::real(1e-6)}}));
  // Values of the wrong type are ignored: an integer replaces neither the real tol nor the boolean
  // scale, but it does set n_components.
  const PlsParams changed = pls.with_params({{"tol", ParamValue::integer(1)}, {"scale", ParamValue::integer(0)},
                                             {"n_components", ParamValue::integer(1)}});
  EXPECT_EQ(changed.tol, 1e-6);
  EXPECT_TRUE(changed.scale);
  EXPECT_EQ(changed.n_components, 1);
  const ParamMap cca_params = CcaParams{}.get_params();
  // CCA does not offer scale as a parameter, which leaves three of the four keys.
  EXPECT_FALSE(cca_params.contains("scale"));
  EXPECT_EQ(cca_params.size(), 3u);
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
