/*
 * Compares PCA fitted batch by batch with plain PCA and with statistics computed directly from the
 * rows. A fit starts a state, partial_fit folds further rows into it, and transform projects with
 * the mean and components held there. The tests also fix what a state looks like after a refused,
 * empty or very small batch, since callers go on using the same object.
 */
#include "ml/decomposition/incremental_pca.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "decomposition_support.hpp"
#include "ml/decomposition/pca.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::decomposition {
namespace {

using ml::testing::matrix_of;
using testing::expect_equal_up_to_sign;
using testing::graded;

// Copies the half-open range [begin, end). begin must not exceed end, because the unsigned
// difference would wrap around to a huge row count.
Matrix rows_of(const Matrix& x, std::size_t begin, std::size_t end) {
  Matrix out(end - begin, x.cols());
  for (std::size_t i = begin; i < end; ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) out(i - begin, j) = x(i, j);
  }
  return out;
}

TEST(IncrementalPca, RefusalsInTheirOrder) {
  const Matrix x = graded(10, 3, 1);
  struct Case {
    const char* what;
    Matrix x;
    IncrementalPCA config;
    std::string message;
  };
  // The two parameters have different lower bounds: the message for n_components names 0 as the
  // least value, the one for batch_size names 1.
  const Case cases[] = {
      {"one row", matrix_of({{1, 2}}), IncrementalPCA{}, "invalid input: IncrementalPCA requires at least 2 samples"},
      {"k above p", x, IncrementalPCA{.n_components = 4},
       "invalid parameter `n_components`: must be <= n_features (3), got 4"},
      {"k -1", x, IncrementalPCA{.n_components = -1}, "invalid parameter `n_components`: must be >= 0, got -1"},
      {"batch 0", x, IncrementalPCA{.batch_size = 0}, "invalid parameter `batch_size`: must be >= 1"},
      {"batch -1", x, IncrementalPCA{.batch_size = -1}, "invalid parameter `batch_size`: must be >= 1, got -1"},
  };
  for (const Case& c : cases) {
    auto fitted = IncrementalPCA::fit(c.config, c.x);
    ASSERT_FALSE(fitted.ok()) << c.what;
    EXPECT_EQ(fitted.error().to_string(), c.message) << c.what;
  }
}

TEST(IncrementalPca, BatchedStatisticsArePopulationOnes) {
  const Matrix x = graded(50, 6, 3);
  // 50 rows in batches of 7 leave one row over, so n_samples_seen = 50 also shows that the
  // remainder is counted.
  auto state = IncrementalPCA::fit(IncrementalPCA{.batch_size = 7, .n_components = 3}, x);
  ASSERT_TRUE(state.ok()) << state.error().to_string();
  EXPECT_EQ(state->n_samples_seen, 50u);
  for (std::size_t j = 0; j < 6; ++j) {
    double mean = 0;
    for (std::size_t i = 0; i < 50; ++i) mean += x(i, j);
    mean /= 50;
    double var = 0;
    for (std::size_t i = 0; i < 50; ++i) var += (x(i, j) - mean) * (x(i, j) - mean);
    EXPECT_NEAR(state->mean[j], mean, 1e-12) << j;
    // The stored variance divides by n = 50, not by n - 1 = 49 as the explained variances do.
    EXPECT_NEAR(state->var[j], var / 50, 1e-12) << j;
  }
}

TEST(IncrementalPca, BatchesKeepingEveryComponentEqualThePcaOfAllRows) {
  // Batches of 7 with different means: the stack carries the shift between
  // the running mean and each batch's, so nothing of the scatter is lost.
  Matrix x = graded(50, 6, 3);
  // i / 7 is integer division and gives the batch number, so row 20 has 2 added in column 2. The
  // batch means drift apart, which a merge that centred each batch only on itself would miss.
  for (std::size_t i = 0; i < 50; ++i) x(i, i % 6) += static_cast<double>(i / 7);
  // With all 6 components kept, nothing is cut off between batches, and the result can match PCA
  // to rounding.
  const FittedIncrementalPCA state =
      IncrementalPCA::fit(IncrementalPCA{.batch_size = 7, .n_components = 6}, x).value();
  const FittedPCA exact = PCA::fit(PCA{.n_components = 6, .svd_solver = SvdSolver::Full}, x).value();
  expect_equal_up_to_sign(state.components, exact.components, 1e-9);
  for (std::size_t k = 0; k < 6; ++k) {
    // The tolerance scales with the largest variance, as the rounding error in the small ones
    // does.
    EXPECT_NEAR(state.explained_variance[k], exact.explained_variance[k], 1e-10 * exact.explained_variance[0]) << k;
  }
}

// Dropping 2 of the 5 components costs nothing when there is only one decomposition, because no
// later batch needs them. The tolerance can therefore be tighter than in the batched test.
TEST(IncrementalPca, OneBatchEqualsFullSolverPca) {
  const Matrix x = graded(30, 5, 8);
  const FittedIncrementalPCA state = IncrementalPCA::fit(IncrementalPCA{.n_components = 3}, x).value();
  const FittedPCA exact = PCA::fit(PCA{.n_components = 3, .svd_solver = SvdSolver::Full}, x).value();
  expect_equal_up_to_sign(state.components, exact.components, 1e-12);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(state.explained_variance[k], exact.explained_variance[k], 1e-12);
}

TEST(IncrementalPca, FirstBatchSmallerThanComponentsPadsWithZeros) {
  // batch_size 1 on two rows: the first batch centres to zeros.
  auto state = IncrementalPCA::fit(IncrementalPCA{.batch_size = 1, .n_components = 2},
                                   matrix_of({{1, 2}, {3, 5}}));
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->explained_variance.size(), 2u);
  EXPECT_EQ(state->n_samples_seen, 2u);
  FittedIncrementalPCA first;
  // Asks for three components from a batch of two rows. At most two directions exist, so
  // components has 2 rows while explained_variance is padded to length 3 with a zero; transform
  // follows the rows of components and returns 2 columns.
  first.n_components = 3;
  ASSERT_TRUE(IncrementalPCA::partial_fit(first, matrix_of({{1, 2, 3}, {2, 2, 2}})).ok());
  EXPECT_EQ(first.components.rows(), 2u);
  ASSERT_EQ(first.explained_variance.size(), 3u);
  EXPECT_EQ(first.explained_variance[2], 0.0);
  EXPECT_EQ(IncrementalPCA::transform(first, matrix_of({{0, 0, 0}})).value().cols(), 2u);
}

TEST(IncrementalPca, FailedBatchesLeaveTheStateAsItWas) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Matrix x = graded(20, 4, 5);
  FittedIncrementalPCA state = IncrementalPCA::fit(IncrementalPCA{.n_components = 2}, rows_of(x, 0, 10)).value();
  // A full copy, so that the comparisons cover the whole state and not just the fields a batch
  // usually touches.
  const FittedIncrementalPCA before = state;

  auto wide = IncrementalPCA::partial_fit(state, graded(3, 5, 6));
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().to_string(), "dimension mismatch: expected 4 features, got 5 features");
  EXPECT_EQ(state, before);
  // This row has the right width, so it gets past the dimension check and fails on the NaN alone.
  auto broken = IncrementalPCA::partial_fit(state, matrix_of({{1, 2, nan, 4}}));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(state, before);
  // An empty batch is ignored.
  ASSERT_TRUE(IncrementalPCA::partial_fit(state, Matrix(0, 4)).ok());
  EXPECT_EQ(state, before);

  // The state must still accept good data after the refusals: 10 rows from the fit and 10 here
  // make 20.
  ASSERT_TRUE(IncrementalPCA::partial_fit(state, rows_of(x, 10, 20)).ok());
  EXPECT_EQ(state.n_samples_seen, 20u);
  EXPECT_EQ(IncrementalPCA::transform(state, graded(2, 3, 1)).error().to_string(),
            "dimension mismatch: expected 4 features, got 3 features");
}

TEST(IncrementalPca, WhitenGivesUnitVarianceAndZeroColumnsForNoVariance) {
  // The third column is constant, so the third component has no variance.
  Matrix x = graded(25, 3, 9);
  for (std::size_t i = 0; i < 25; ++i) x(i, 2) = 4.0;
  const FittedIncrementalPCA state = IncrementalPCA::fit(IncrementalPCA{.n_components = 3, .whiten = true}, x).value();
  const Matrix z = IncrementalPCA::transform(state, x).value();
  ASSERT_EQ(z.cols(), 3u);
  for (std::size_t j = 0; j < 3; ++j) {
    double sq = 0;
    for (std::size_t i = 0; i < 25; ++i) {
      ASSERT_TRUE(std::isfinite(z(i, j)));
      sq += z(i, j) * z(i, j);
    }
    // The projections are centred, so their sum of squares over n - 1 = 24 is the sample variance.
    // For the third component, dividing by a standard deviation of zero would give NaN or
    // infinity; the column must be exactly 0 instead.
    if (j < 2) {
      EXPECT_NEAR(sq / 24, 1.0, 1e-9) << j;
    } else {
      EXPECT_EQ(sq, 0.0);
    }
  }
}

}  // namespace
}  // namespace quorvel::ml::decomposition
