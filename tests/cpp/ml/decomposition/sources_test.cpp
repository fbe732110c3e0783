// FastICA, SparsePCA and DictionaryLearning: refusals, the shapes the fits
// promise, seeded repeatability and the coding step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "decomposition_support.hpp"
#include "ml/decomposition/fastica.hpp"
#include "ml/decomposition/sparse_pca.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::decomposition {
namespace {

using ml::testing::expect_near_matrix;
using ml::testing::matrix_of;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Pearson correlation in two passes: the means first, then the centred sums. The three sums are
// left undivided because the factors of n cancel in the ratio. The result lies in [-1, 1] up to
// rounding, with -1 for a sign-flipped copy. `b` needs at least as many values as `a`, and a
// constant input gives 0/0, which is NaN.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= static_cast<double>(a.size());
  mb /= static_cast<double>(b.size());
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

TEST(FastIca, RefusalsAndShapes) {
  EXPECT_EQ(FastICA::fit({}, matrix_of({{1, 2}})).error().to_string(),
            "invalid input: FastICA requires at least 2 samples");
  EXPECT_EQ(FastICA::fit({.n_components = 4}, Matrix(5, 3)).error().to_string(),
            "invalid parameter `n_components`: must be <= n_features (3), got 4");
  EXPECT_EQ(FastICA::fit({.n_components = -1}, Matrix(5, 3)).error().to_string(),
            "invalid parameter `n_components`: must be >= 0, got -1");
  EXPECT_EQ(FastICA::fit({.max_iter = -1}, Matrix(5, 3)).error().to_string(),
            "invalid parameter `max_iter`: must be >= 0, got -1");
  EXPECT_EQ(FastICA::fit({.tol = kNan}, Matrix(5, 3)).error().to_string(), "invalid parameter `tol`: must not be NaN");
  // 3 rows of 5 features with 4 components: 3 whitened dimensions.
  const auto fitted = FastICA::fit({.n_components = 4, .random_state = 1}, testing::graded(3, 5, 2)).value();
  // The fit keeps min(3 rows, 5 features) = 3 whitened dimensions, fewer than the 4 components
  // asked for. `unmixing` therefore has a row per component and a column per whitened dimension,
  // while `components` is expressed in the 5 input features.
  EXPECT_EQ(fitted.unmixing.rows(), 4u);
  EXPECT_EQ(fitted.unmixing.cols(), 3u);
  EXPECT_EQ(fitted.whitening.rows(), 3u);
  EXPECT_EQ(fitted.components.rows(), 4u);
  EXPECT_EQ(fitted.components.cols(), 5u);
  // Zero iterations is a valid request: the fit returns a model that `transform` accepts, and the
  // 2-column input is refused against the 3 features seen in the fit.
  const auto none = FastICA::fit({.random_state = 1, .max_iter = 0}, testing::graded(10, 3, 2)).value();
  EXPECT_EQ(none.n_iter, 0u);
  EXPECT_EQ(FastICA::transform(none, Matrix(1, 2)).error().to_string(),
            "dimension mismatch: expected 3 features, got 2 features");
}

TEST(FastIca, RecoversMixedSineAndSquareWave) {
  const std::size_t n = 2000;
  std::vector<double> sine(n), square(n);
  Matrix x(n, 2);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 8.0 * static_cast<double>(i) / static_cast<double>(n);
    sine[i] = std::sin(2 * t);
    // The `>=` sends a sine of exactly 0 (as at i = 0) to 1, so the square wave takes only the
    // values 1 and -1.
    square[i] = std::sin(3 * t) >= 0 ? 1.0 : -1.0;
    // The mixing weights {1, 1} and {0.5, 2} have determinant 1 * 2 - 1 * 0.5 = 1.5, so the two
    // sources can be recovered from the two columns.
    x(i, 0) = 1.0 * sine[i] + 1.0 * square[i];
    x(i, 1) = 0.5 * sine[i] + 2.0 * square[i];
  }
  const FastICA config{.random_state = 42};
  const auto fitted = FastICA::fit(config, x).value();
  const Matrix s = FastICA::transform(fitted, x).value();
  std::vector<double> c0(n), c1(n);
  for (std::size_t i = 0; i < n; ++i) {
    c0[i] = s(i, 0);
    c1[i] = s(i, 1);
  }
  // Each source matches one component, whichever order and sign.
  const double a = std::fabs(correlation(c0, sine)), b = std::fabs(correlation(c1, square));
  const double c = std::fabs(correlation(c0, square)), d = std::fabs(correlation(c1, sine));
  // min(a, b) scores the straight pairing and min(c, d) the swapped one. The min inside each makes
  // both sources match, so two columns that both follow the sine fail. With a = b = 0.05 and c = d
  // = 0.999 the max is 0.999 and the check passes.
  EXPECT_GE(std::max(std::min(a, b), std::min(c, d)), 0.99) << a << " " << b << " " << c << " " << d;
  // The same seed gives the same fit, bit for bit.
  const auto again = FastICA::fit(config, x).value();
  EXPECT_EQ(again.components, fitted.components);
  EXPECT_EQ(again.n_iter, fitted.n_iter);
}

TEST(SparseCoding, EncodeAgainstTheIdentityIsTheSoftThreshold) {
  const Matrix x = matrix_of({{1.5, -0.2, 0.7}, {-2, 0.4, 0.5}});
  const Matrix identity = matrix_of({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  EXPECT_EQ(sparse_encode(x, identity, 0.0), x);
  // Each value moves towards zero by 0.5 and stops there: 1.5 gives 1.0, -2 gives -1.5, and -0.2,
  // 0.4 and the borderline 0.5 give 0. The tolerance is needed because 0.7 - 0.5 is not exactly
  // 0.2 in binary.
  expect_near_matrix(sparse_encode(x, identity, 0.5), matrix_of({{1.0, 0, 0.2}, {-1.5, 0, 0}}), 1e-15);
  EXPECT_EQ(sparse_encode(Matrix(0, 3), identity, 1.0).rows(), 0u);
  // The first row has length 5 and becomes {0.6, 0.8}. The zero row has no direction to scale, so
  // it must stay zero instead of turning into NaN.
  Matrix atoms = matrix_of({{3, 4}, {0, 0}});
  normalize_atoms(atoms);
  EXPECT_EQ(atoms, matrix_of({{0.6, 0.8}, {0, 0}}));
}

TEST(SparseCoding, RefusalsInTheirOrder) {
  struct Case {
    const char* what;
    Matrix x;
    SparsePCA config;
    std::string message;
  };
  // The first case breaks two rules at once, a NaN in the data and `n_components` 0. Expecting the
  // NaN message pins the data scan ahead of the parameter check.
  const Case cases[] = {
      {"NaN first", matrix_of({{kNan}}), SparsePCA{.n_components = 0},
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"k 0", Matrix(3, 4), SparsePCA{.n_components = 0}, "invalid parameter `n_components`: must be >= 1"},
      {"k 5 on 4", Matrix(3, 4), SparsePCA{.n_components = 5},
       "invalid parameter `n_components`: must be <= n_features (4), got 5"},
      {"no rows", Matrix(0, 4), SparsePCA{}, "invalid input: X has 0 samples"},
      {"NaN alpha", Matrix(3, 4), SparsePCA{.alpha = kNan}, "invalid parameter `alpha`: must not be NaN"},
      {"NaN tol", Matrix(3, 4), SparsePCA{.tol = kNan}, "invalid parameter `tol`: must not be NaN"},
      {"max_iter -1", Matrix(3, 4), SparsePCA{.max_iter = -1}, "invalid parameter `max_iter`: must be >= 0, got -1"},
  };
  for (const Case& c : cases) {
    auto fitted = SparsePCA::fit_transform(c.config, c.x);
    ASSERT_FALSE(fitted.ok()) << c.what;
    EXPECT_EQ(fitted.error().to_string(), c.message) << c.what;
    // Copies every field a case may set, so both estimators face the same input and must refuse it
    // in the same words.
    const DictionaryLearning same{.n_components = c.config.n_components, .alpha = c.config.alpha,
                                  .max_iter = c.config.max_iter, .tol = c.config.tol};
    EXPECT_EQ(DictionaryLearning::fit_transform(same, c.x).error().to_string(), c.message) << c.what;
  }
  // k equal to the feature count is accepted with fewer rows than features.
  EXPECT_TRUE(SparsePCA::fit_transform(SparsePCA{.random_state = 1, .n_components = 4}, testing::graded(2, 4, 1)).ok());
}

TEST(SparseCoding, FitsKeepUnitAtomsAndEachMembersPenalty) {
  const Matrix x = testing::graded(40, 5, 6);
  const auto start = SparsePCA::fit_transform(SparsePCA{.random_state = 3, .n_components = 3, .max_iter = 0}, x).value();
  EXPECT_EQ(start.fitted.n_iter, 0u);
  const SparsePCA sparse{.random_state = 3, .n_components = 3, .alpha = 0.1, .max_iter = 50};
  const auto fitted = SparsePCA::fit_transform(sparse, x).value();
  for (std::size_t i = 0; i < 3; ++i) {
    double norm = 0;
    // `norm` holds the squared length. No square root is needed, since it is 1 exactly when the
    // length is 1.
    for (std::size_t j = 0; j < 5; ++j) norm += fitted.fitted.components(i, j) * fitted.fitted.components(i, j);
    EXPECT_NEAR(norm, 1.0, 1e-12);
  }
  EXPECT_EQ(SparsePCA::fit_transform(sparse, x).value().fitted.components, fitted.fitted.components);
  // SparsePCA encodes with 1.0, DictionaryLearning with its alpha.
  const Matrix xc = testing::graded(3, 5, 7);
  // New rows are centred with the mean learnt from `x`, not with their own. The comparisons below
  // are exact, so this subtraction has to give the same bits as the one in `transform`.
  std::vector<double> mean = fitted.fitted.mean;
  Matrix centred_rows(3, 5);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 5; ++j) centred_rows(i, j) = xc(i, j) - mean[j];
  }
  EXPECT_EQ(SparsePCA::transform(fitted.fitted, xc).value(), sparse_encode(centred_rows, fitted.fitted.components, 1.0));
  const DictionaryLearning dl{.random_state = 3, .n_components = 3, .alpha = 0.1, .max_iter = 50};
  const auto learnt = DictionaryLearning::fit_transform(dl, x).value();
  EXPECT_EQ(learnt.fitted.alpha, 0.1);
  // With the same seed, penalty and iteration limit both estimators learn identical atoms, so the
  // two transforms differ only in the encoding penalty. `centred_rows` is reused below, which also
  // requires both fits to centre alike.
  EXPECT_EQ(learnt.fitted.components, fitted.fitted.components);
  EXPECT_EQ(DictionaryLearning::transform(learnt.fitted, xc).value(),
            sparse_encode(centred_rows, learnt.fitted.components, 0.1));
  // A row equal to the mean gets an all-zero code.
  Matrix at_mean(1, 5);
  for (std::size_t j = 0; j < 5; ++j) at_mean(0, j) = mean[j];
  // Centring turns this row into zeros, which leaves nothing for any atom to explain, so the code
  // is zero whatever the penalty.
  const Matrix zero_code = SparsePCA::transform(fitted.fitted, at_mean).value();
  for (double v : zero_code.values()) EXPECT_EQ(v, 0.0);
}

}  // namespace
}  // namespace quorvel::ml::decomposition
