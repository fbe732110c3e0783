/*
 * Tests two explicit feature maps whose inner products stand in for the RBF kernel: RBFSampler
 * with random cosines, Nystroem with kernel values against landmark rows. Both are fitted first
 * and then applied to any matrix of the same width. The transforms are checked against their
 * written formulas and against the kernel itself, and must give identical bits for different
 * memory layouts.
 */
#include "ml/decomposition/kernel_approximation.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <limits>
#include <string>

#include "decomposition_support.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::decomposition {
namespace {

using ml::testing::expect_near_matrix;
using ml::testing::matrix_of;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(RbfSampler, RefusalsInTheirOrder) {
  const Matrix x = Matrix(3, 2);
  struct Case {
    RBFSampler config;
    std::string message;
  };
  // The first config breaks both rules and is refused for n_components, which fixes the order.
  // Zero is outside the range of gamma, and NaN has its own message.
  const Case cases[] = {
      {RBFSampler{.gamma = -1.0, .n_components = 0}, "invalid parameter `n_components`: must be >= 1"},
      {RBFSampler{.n_components = -1}, "invalid parameter `n_components`: must be >= 1, got -1"},
      {RBFSampler{.gamma = 0.0}, "invalid parameter `gamma`: must be > 0"},
      {RBFSampler{.gamma = kNan}, "invalid parameter `gamma`: must not be NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(RBFSampler::fit(c.config, x).error().to_string(), c.message);
  // The weights are sized before they are drawn.
  EXPECT_EQ(RBFSampler::fit(RBFSampler{.n_components = std::int64_t{1} << 40}, Matrix(0, 4)).error().to_string(),
            "invalid input: 1099511627776 x 4 result is too large to allocate");
}

TEST(RbfSampler, SeedAndColumnsFixTheWeightsAndAZeroRowGivesTheOffsets) {
  const RBFSampler config{.random_state = 9, .gamma = 0.5, .n_components = 6};
  const auto a = RBFSampler::fit(config, testing::graded(5, 3, 1)).value();
  // Fitting reads nothing from the rows but their width: an input with no rows gives the same
  // weights as five real ones under the same seed.
  const auto b = RBFSampler::fit(config, Matrix(0, 3)).value();
  EXPECT_EQ(a.random_weights, b.random_weights);
  EXPECT_EQ(a.random_offset, b.random_offset);
  for (double o : a.random_offset) {
    EXPECT_GE(o, 0.0);
    EXPECT_LT(o, 2 * 3.141592653589793);
  }
  // For a row of zeros the product with the weights vanishes, leaving cos(b_k) sqrt(2 / 6) and so
  // exposing the offsets directly.
  const Matrix z = RBFSampler::transform(a, Matrix(1, 3)).value();
  for (std::size_t k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(z(0, k), std::cos(a.random_offset[k]) * std::sqrt(2.0 / 6));
  EXPECT_EQ(RBFSampler::transform(a, Matrix(1, 2)).error().to_string(),
            "dimension mismatch: expected 3 features, got 2 features");
}

// Rows read in place or copied from a strided view, over several blocks of
// rows and a component count that is no multiple of the vector lanes: each
// entry is cos(w_k . x_i + b_k) sqrt(2 / m) to the rounding of the product.
TEST(RbfSampler, TransformIsTheCosineFormulaForAnyLayout) {
  const Matrix x = testing::graded(600, 4, 7);
  // Storing the transpose and viewing it transposed gives the same values as x, but neighbours in
  // a row are no longer adjacent in memory.
  const Matrix columns = x.view().transposed().to_matrix();
  const auto fitted = RBFSampler::fit(RBFSampler{.random_state = 3, .gamma = 0.7, .n_components = 13}, x).value();
  const Matrix direct = RBFSampler::transform(fitted, x).value();
  const Matrix strided = RBFSampler::transform(fitted, columns.view().transposed()).value();
  EXPECT_EQ(direct, strided);
  const double scale = std::sqrt(2.0 / 13);
  double worst = 0.0;
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t k = 0; k < 13; ++k) {
      double p = 0.0;
      // The product is summed here in plain order, so it may round differently from the transform;
      // hence a tolerance and not equality.
      for (std::size_t f = 0; f < 4; ++f) p += x(i, f) * fitted.random_weights(k, f);
      worst = std::max(worst, std::fabs(direct(i, k) - std::cos(p + fitted.random_offset[k]) * scale));
    }
  }
  EXPECT_LE(worst, 1e-13);
}

TEST(RbfSampler, FeaturesApproximateTheKernel) {
  const Matrix x = testing::graded(20, 3, 4);
  const auto fitted = RBFSampler::fit(RBFSampler{.random_state = 1, .gamma = 0.5, .n_components = 20000}, x).value();
  const Matrix z = RBFSampler::transform(fitted, x).value();
  const Matrix k = rbf_kernel(x, x, 0.5).value();
  // An entry of z z^T averages 20000 random terms, so its error is of the order 1 / sqrt(20000),
  // about 0.007. The bound of 0.05 leaves room for the worst of the 400 entries, and the fixed
  // seed makes the outcome repeatable.
  expect_near_matrix(ml::testing::product(z, z.view().transposed()), k, 0.05);
}

TEST(Nystroem, ShapesGammaAndExactKernelWithAllLandmarks) {
  const Matrix x = testing::graded(5, 4, 2);
  const auto fitted = Nystroem::fit(Nystroem{.random_state = 3, .n_components = 100}, x).value();
  // The 100 requested landmarks are cut to the 5 rows, and the unset gamma becomes 1 / 4 for 4
  // columns.
  EXPECT_EQ(fitted.n_components, 5u);
  EXPECT_EQ(fitted.gamma, 0.25);
  const Matrix t = Nystroem::transform(fitted, x).value();
  EXPECT_EQ(t.cols(), 5u);
  // With every row a landmark the approximation K K^-1 K is K itself, so only rounding remains.
  expect_near_matrix(ml::testing::product(t, t.view().transposed()), rbf_kernel(x, x, 0.25).value(), 1e-10);
  // Without columns 1 / p has no value, and gamma falls back to 1.
  EXPECT_EQ(Nystroem::fit(Nystroem{}, Matrix(3, 0)).value().gamma, 1.0);
  EXPECT_EQ(Nystroem::fit(Nystroem{.n_components = 0}, x).error().to_string(),
            "invalid parameter `n_components`: must be >= 1");
  EXPECT_EQ(Nystroem::fit(Nystroem{.gamma = kNan}, x).error().to_string(), "invalid parameter `gamma`: must not be NaN");
  EXPECT_EQ(Nystroem::transform(fitted, Matrix(1, 3)).error().to_string(),
            "dimension mismatch: expected 4 features, got 3 features");
  EXPECT_EQ(Nystroem::fit(Nystroem{.random_state = 3, .n_components = 2}, x).value().components,
            Nystroem::fit(Nystroem{.random_state = 3, .n_components = 2}, x).value().components);
}

// Past one block of rows, for any layout and thread count: the kernel
// against the landmarks times the normalisation, as the whole product gives
// it.
TEST(Nystroem, TransformIsTheKernelTimesTheNormalisationForAnyLayoutAndThreads) {
  const Matrix x = testing::graded(700, 4, 9);
  const Matrix columns = x.view().transposed().to_matrix();
  const auto fitted = Nystroem::fit(Nystroem{.gamma = 0.3, .random_state = 2, .n_components = 40}, x).value();
  Matrix one;
  {
    // The limit lasts as long as this object, and oneTBB applies the smallest limit alive. The
    // scope must end before the one of 16 is made, or the later runs would stay on one thread.
    const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = Nystroem::transform(fitted, x).value();
  }
  const tbb::global_control all(tbb::global_control::max_allowed_parallelism, 16);
  // Exact equality means that the way rows are split among threads must not change the order in
  // which any entry is summed.
  EXPECT_EQ(Nystroem::transform(fitted, x).value(), one);
  EXPECT_EQ(Nystroem::transform(fitted, columns.view().transposed()).value(), one);
  // The reference multiplies the complete kernel matrix at once, which can round differently from
  // the transform, so this comparison has a tolerance.
  const Matrix want =
      ml::testing::product(rbf_kernel(x, fitted.components, fitted.gamma).value(), fitted.normalization);
  expect_near_matrix(one, want, 1e-12);
}

}  // namespace
}  // namespace quorvel::ml::decomposition
