// LDA, NMF and factor analysis: refusals in their order, the worked
// examples and the properties their fits promise.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "decomposition_support.hpp"
#include "ml/decomposition/factor_analysis.hpp"
#include "ml/decomposition/lda.hpp"
#include "ml/decomposition/nmf.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::decomposition {
namespace {

using ml::testing::expect_near_matrix;
using ml::testing::matrix_of;
// NaN compares false with every number, so a plain range check such as v < 0 does not catch it.
// The tests below use it to show that it is refused explicitly.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Non-negative counts: |uniform| * 5, rounded.
Matrix counts(std::size_t n, std::size_t p, std::uint64_t seed) {
  Matrix x = ml::testing::random_matrix(n, p, seed);
  // Rounding gives whole numbers and lets zeros occur: 0.09 * 5 = 0.45 becomes 0, while 0.1 * 5 =
  // 0.5 becomes 1.
  for (double& v : x.values()) v = std::round(std::fabs(v) * 5);
  return x;
}

// Several calls carry two faults at once, and the message shows which check runs first. A negative
// entry wins over a bad n_components, and a bad n_components wins over an input without rows.
TEST(Lda, RefusalsInTheirOrder) {
  const std::string negative =
      "invalid input: negative values in LDA input (document-term matrix) \u2014 this is not supported";
  EXPECT_EQ(LatentDirichletAllocation::fit({.n_components = 0}, matrix_of({{1, -1}})).error().to_string(), negative);
  EXPECT_EQ(LatentDirichletAllocation::fit({.n_components = 0}, Matrix(0, 3)).error().to_string(),
            "invalid parameter `n_components`: must be >= 1");
  // Zero and negative counts are worded differently: 0 is reported without a value, while -1 adds
  // the value that was given.
  EXPECT_EQ(LatentDirichletAllocation::fit({.n_components = -1}, Matrix(0, 3)).error().to_string(),
            "invalid parameter `n_components`: must be >= 1, got -1");
  EXPECT_EQ(LatentDirichletAllocation::fit({.n_components = 2, .max_iter = -1}, Matrix(2, 3)).error().to_string(),
            "invalid parameter `max_iter`: must be >= 0, got -1");
  EXPECT_EQ(LatentDirichletAllocation::fit({.doc_topic_prior = kNan}, Matrix(2, 3)).error().to_string(),
            "invalid parameter `doc_topic_prior`: must not be NaN");
  // With a valid n_components the same empty matrix gets as far as the sample check.
  EXPECT_EQ(LatentDirichletAllocation::fit({.n_components = 2}, Matrix(0, 3)).error().to_string(),
            "invalid input: X has 0 samples");
  EXPECT_EQ(LatentDirichletAllocation::fit({}, matrix_of({{kNan}})).error().to_string(),
            "invalid input: input contains NaN \u2014 preprocess with imputation or removal");
}

TEST(Lda, DistributionsSumToOneAndSeedsRepeat) {
  const Matrix x = counts(30, 8, 3);
  const LatentDirichletAllocation config{.random_state = 5, .n_components = 3, .max_iter = 5};
  const auto fitted = LatentDirichletAllocation::fit(config, x).value();
  const Matrix z = LatentDirichletAllocation::transform(fitted, x).value();
  // These matrices hold one distribution per row: words within a topic for components, topics
  // within a document for the other two. The sums therefore run along rows.
  for (const Matrix* m : {&fitted.components, &z, &fitted.doc_topic}) {
    for (std::size_t i = 0; i < m->rows(); ++i) {
      double sum = 0;
      for (std::size_t j = 0; j < m->cols(); ++j) sum += (*m)(i, j);
      EXPECT_NEAR(sum, 1.0, 1e-12);
    }
  }
  // A prior left unset becomes 1 / n_components. The comparison is exact, so it must be computed
  // as that one division.
  EXPECT_EQ(fitted.doc_topic_prior, 1.0 / 3);
  EXPECT_EQ(LatentDirichletAllocation::fit(config, x).value().components, fitted.components);
  LatentDirichletAllocation none = config;
  // With no iterations the components are still the random starting point, so seeds 5 and 6 must
  // give different matrices. This proves that the seed is really used, which the repeat check
  // above cannot show.
  none.max_iter = 0;
  EXPECT_NE(LatentDirichletAllocation::fit(none, x).value().components,
            LatentDirichletAllocation::fit(LatentDirichletAllocation{.random_state = 6, .n_components = 3, .max_iter = 0},
                                           x)
                .value()
                .components);
  // An all-zero document gets the prior's uniform distribution.
  const Matrix zero = LatentDirichletAllocation::transform(fitted, Matrix(1, 8)).value();
  for (double v : zero.values()) EXPECT_NEAR(v, 1.0 / 3, 1e-15);

  // Unlike fit, transform has no message of its own for NaN: it is reported with the text for
  // negative values. The row has the fitted 8 columns, so the width check cannot be what refuses
  // it.
  EXPECT_EQ(LatentDirichletAllocation::transform(fitted, matrix_of({{1, kNan, 0, 0, 0, 0, 0, 0}})).error().to_string(),
            "invalid input: negative values in LDA transform input \u2014 this is not supported");
  EXPECT_EQ(LatentDirichletAllocation::transform(fitted, Matrix(1, 3)).error().to_string(),
            "dimension mismatch: expected 8 features, got 3 features");
}

TEST(Lda, OneTopicIsTheNormalisedColumnSums) {
  const Matrix x = counts(10, 4, 8);
  const auto fitted = LatentDirichletAllocation::fit({.random_state = 1, .n_components = 1, .max_iter = 2}, x).value();
  // A single topic receives every word, so its weights are the column sums plus the prior of 1,
  // divided by their total. Column sums of 3, 0, 5 and 8 would become 4, 1, 6 and 9 over 20.
  std::vector<double> want(4, 1.0);  // eta = 1
  double total = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    for (std::size_t i = 0; i < 10; ++i) want[j] += x(i, j);
    total += want[j];
  }
  for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(fitted.components(0, j), want[j] / total, 1e-15);
  // Normalising a single value divides it by itself, so the share is exactly 1 and needs no
  // tolerance.
  for (double v : fitted.doc_topic.values()) EXPECT_EQ(v, 1.0);
}

TEST(Nmf, RefusalsAndDegenerateInputs) {
  // The limit is the smaller side: the input is 3 x 5, so 4 components are refused even though
  // there are 5 features.
  EXPECT_EQ(NMF::fit({.n_components = 4}, counts(3, 5, 1)).error().to_string(),
            "invalid parameter `n_components`: must be <= min(n_samples, n_features) = 3, got 4");
  EXPECT_EQ(NMF::fit({.n_components = 0}, counts(3, 5, 1)).error().to_string(),
            "invalid parameter `n_components`: must be >= 1");
  EXPECT_EQ(NMF::fit({.n_components = 2}, matrix_of({{1, -2}, {0, 1}})).error().to_string(),
            "invalid input: negative values in NMF input \u2014 this is not supported");
  EXPECT_EQ(NMF::fit({.n_components = 2, .max_iter = -1}, counts(3, 5, 1)).error().to_string(),
            "invalid parameter `max_iter`: must be >= 0, got -1");

  // An all-zero matrix must end normally after two iterations with an error of exactly 0, not with
  // NaN from dividing by a zero norm.
  const FittedNMF zero = NMF::fit({.random_state = 1, .n_components = 2}, Matrix(4, 3)).value();
  EXPECT_EQ(zero.n_iter, 2u);
  EXPECT_EQ(zero.reconstruction_err, 0.0);
  // When no iteration runs, no error has been measured, and infinity stands for that. Code that
  // compares fits by their error will then never prefer an untrained one.
  const FittedNMF none = NMF::fit({.random_state = 1, .n_components = 2, .max_iter = 0}, counts(4, 3, 2)).value();
  EXPECT_EQ(none.n_iter, 0u);
  EXPECT_EQ(none.reconstruction_err, std::numeric_limits<double>::infinity());
}

TEST(Nmf, FactorsAreNonNegativeAndTransformFitsTheComponents) {
  // An exact rank-2 non-negative product is recovered closely.
  const Matrix w = counts(40, 2, 4);
  const Matrix h = counts(2, 6, 5);
  const Matrix x = ml::testing::product(w, h);
  // The tight tolerance and the large iteration cap let the fit run close to the exact factors.
  // Stopping early could miss the error bound below.
  const FittedNMF fitted = NMF::fit({.random_state = 7, .n_components = 2, .max_iter = 2000, .tol = 1e-10}, x).value();
  for (double v : fitted.components.values()) EXPECT_GE(v, 0.0);
  // This holds the sum of squares. The root is taken where it is used, which makes both bounds
  // below relative to the size of x.
  double norm = 0;
  for (double v : x.values()) norm += v * v;
  EXPECT_LT(fitted.reconstruction_err, 1e-3 * std::sqrt(norm));
  // Five iterations are enough here: the same seed must give identical components whether or not
  // the fit has converged.
  EXPECT_EQ(NMF::fit({.random_state = 7, .n_components = 2, .max_iter = 5}, x).value().components,
            NMF::fit({.random_state = 7, .n_components = 2, .max_iter = 5}, x).value().components);
  const Matrix again = NMF::transform(fitted, x).value();
  // Transform solves only for the weights and keeps the components fixed, so the check is on the
  // product and not on w itself. The bound is one thousandth of the norm for each entry: a norm of
  // 100 allows 1e-2 * 100 / 10 = 0.1.
  expect_near_matrix(ml::testing::product(again, fitted.components), x, 1e-2 * std::sqrt(norm) / 10);
  EXPECT_EQ(NMF::transform(fitted, Matrix(1, 4)).error().to_string(),
            "dimension mismatch: expected 6 features, got 4 features");
  EXPECT_EQ(NMF::transform(fitted, matrix_of({{0, 0, 0, 0, 0, kNan}})).error().to_string(),
            "invalid input: negative values in NMF transform input \u2014 this is not supported");
}

TEST(FactorAnalysis, CholeskyAndInverse) {
  const auto l = cholesky_lower(matrix_of({{4, 2}, {2, 3}}));
  ASSERT_TRUE(l.has_value());
  // Worked by hand: the first pivot is sqrt(4) = 2, the entry below it is 2 / 2 = 1, and the last
  // pivot is sqrt(3 - 1 * 1) = sqrt(2). The upper part must be filled with zeros.
  expect_near_matrix(*l, matrix_of({{2, 0}, {1, std::sqrt(2.0)}}), 1e-15);
  // This matrix is symmetric but not positive definite: the second pivot would need the root of 1
  // - 2 * 2 = -3. The factorisation reports that as an empty optional, and the inverse as a typed
  // error.
  EXPECT_FALSE(cholesky_lower(matrix_of({{1, 2}, {2, 1}})).has_value());
  EXPECT_EQ(invert_spd(matrix_of({{1, 2}, {2, 1}})).error().to_string(),
            "numerical error: matrix is not positive definite \u2014 cannot invert");
  const Matrix a = matrix_of({{4, 2, 0}, {2, 3, 1}, {0, 1, 2}});
  // Multiplying back by the matrix checks the inverse without writing out its entries. The input
  // is tridiagonal with determinant 12, so rounding stays small.
  expect_near_matrix(ml::testing::product(invert_spd(a).value(), a), matrix_of({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
                     1e-14);
}

TEST(FactorAnalysis, RefusalsAndTheStartingModel) {
  EXPECT_EQ(FactorAnalysis::fit({}, matrix_of({{1, 2, 3}})).error().to_string(),
            "invalid input: FactorAnalysis requires at least 2 samples");
  // Here the limit is the number of features, 3, in contrast to the sample limit of KernelPCA and
  // the smaller-side limit of NMF.
  EXPECT_EQ(FactorAnalysis::fit({.n_components = 5}, Matrix(4, 3)).error().to_string(),
            "invalid parameter `n_components`: must be <= n_features (3), got 5");
  EXPECT_EQ(FactorAnalysis::fit({.max_iter = -1}, Matrix(4, 3)).error().to_string(),
            "invalid parameter `max_iter`: must be >= 0, got -1");
  EXPECT_EQ(FactorAnalysis::fit({.tol = kNan}, Matrix(4, 3)).error().to_string(),
            "invalid parameter `tol`: must not be NaN");

  Matrix x = testing::graded(50, 4, 3);
  for (std::size_t i = 0; i < 50; ++i) x(i, 3) = 2.5;  // a constant column
  // Zero iterations return the model EM starts from, which serves as the baseline that the trained
  // components must differ from.
  const auto start = FactorAnalysis::fit({.n_components = 2, .max_iter = 0}, x).value();
  EXPECT_EQ(start.n_iter, 0u);
  // The constant column has variance 0, so its noise is raised to the floor of 1e-12. The model
  // divides by these variances, and a zero would break it.
  EXPECT_EQ(start.noise_variance[3], 1e-12);
  const auto fitted = FactorAnalysis::fit({.n_components = 2}, x).value();
  EXPECT_GE(fitted.n_iter, 2u);
  // The floor must hold after training as well, since each EM update computes the noise variances
  // afresh.
  for (double v : fitted.noise_variance) EXPECT_GE(v, 1e-12);
  EXPECT_NE(fitted.components, start.components);
  const Matrix z = FactorAnalysis::transform(fitted, x).value();
  EXPECT_EQ(z.rows(), 50u);
  EXPECT_EQ(z.cols(), 2u);
  EXPECT_EQ(FactorAnalysis::transform(fitted, Matrix(1, 3)).error().to_string(),
            "dimension mismatch: expected 4 features, got 3 features");
}

TEST(FactorAnalysis, EmRaisesTheLogLikelihood) {
  // Two latent factors plus noise: more iterations never lower it.
  const Matrix f = ml::testing::random_matrix(200, 2, 9);
  const Matrix load = ml::testing::random_matrix(2, 6, 10);
  Matrix x = ml::testing::product(f, load);
  const Matrix noise = ml::testing::random_matrix(200, 6, 11);
  // The flat index pairs the right entries because both matrices are 200 x 6. The noise gives the
  // features some variance that two factors cannot explain.
  for (std::size_t i = 0; i < x.size(); ++i) x.values()[i] += 0.1 * noise.values()[i];
  // Starting from minus infinity lets the first fit pass whatever its likelihood is.
  double previous = -std::numeric_limits<double>::infinity();
  // Each pass fits from the start again with a larger cap, so the comparison is between longer and
  // shorter runs of the same sequence. The cap of 1 comes first and the values must stay in
  // ascending order.
  for (std::int64_t iterations : {1, 3, 10, 50}) {
    const auto fitted = FactorAnalysis::fit({.n_components = 2, .max_iter = iterations, .tol = 0.0}, x).value();
    // In exact arithmetic an EM step cannot lower the likelihood. The slack of 1e-9 covers only
    // rounding once the fit has levelled off.
    EXPECT_GE(fitted.log_likelihood, previous - 1e-9) << iterations;
    previous = fitted.log_likelihood;
  }
}

}  // namespace
}  // namespace quorvel::ml::decomposition
