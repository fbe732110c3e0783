/*
 * Checks row-wise softmax, squared norms and pairwise distances against hand-worked values,
 * algebraic identities and refused shapes. Each test builds its own matrices and shares no state
 * with the others. Softmax and norms hand back plain values, while distances come back in a result
 * whose ok() is asserted before it is dereferenced.
 */
#include "ml/linalg/rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/ml/matrices.hpp"

namespace quorvel::ml::linalg {
namespace {

using testing::expect_near_matrix;
using testing::matrix_of;
using testing::random_matrix;

struct SoftmaxCase {
  const char* name;
  Matrix scores;
  Matrix want;
};

TEST(SoftmaxRows, EachRowBecomesAProbabilityDistribution) {
  // Exponentials taken directly fail at both ends: exp(1000) is infinite and gives inf / inf, and
  // exp(-1000) is 0 and gives 0 / 0. The gap between scores is what counts, so (-1000, -1001)
  // gives 1 / (1 + e^-1) = 0.731.
  const SoftmaxCase cases[] = {
      {"ascending scores", matrix_of({{1, 2, 3}}),
       matrix_of({{0.09003057317038046, 0.24472847105479764, 0.6652409557748219}})},
      {"large equal scores do not overflow", matrix_of({{1000, 1000}}), matrix_of({{0.5, 0.5}})},
      {"very negative scores do not vanish", matrix_of({{-1000, -1001}}),
       matrix_of({{0.7310585786300049, 0.2689414213699951}})},
      {"a single entry", matrix_of({{-7}}), matrix_of({{1}})},
      {"rows are independent", matrix_of({{0, 0}, {0, 1e9}}), matrix_of({{0.5, 0.5}, {0, 1}})},
  };
  for (const SoftmaxCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_near_matrix(softmax_rows(c.scores), c.want, 1e-15);
  }
}

// Adding c to a row multiplies each exponential by e^c, which cancels between numerator and sum.
TEST(SoftmaxRows, ShiftingARowChangesNothing) {
  const Matrix s = random_matrix(4, 5, 3);
  Matrix shifted = s;
  for (double& v : shifted.values()) v += 123.5;
  expect_near_matrix(softmax_rows(shifted), softmax_rows(s), 1e-13);  // the shift itself rounds
}

TEST(SoftmaxRows, NanRowAndEmptyRows) {
  // The NaN enters the sum that divides its whole row, so all three entries turn NaN, but the next
  // row must not be touched.
  const Matrix p = softmax_rows(matrix_of({{1, NAN, 2}, {1, 2, 3}}));
  for (std::size_t j = 0; j < 3; ++j) EXPECT_TRUE(std::isnan(p(0, j)));
  EXPECT_NEAR(p(1, 2), 0.6652409557748219, 1e-15);
  const Matrix empty = softmax_rows(Matrix(3, 0));
  EXPECT_EQ(empty.rows(), 3u);
  EXPECT_EQ(empty.cols(), 0u);
}

TEST(SquaredRowNorms, SumsSquaresWhateverTheStrides) {
  const Matrix a = matrix_of({{3, 4}, {1, 2}, {0, 0}});
  EXPECT_EQ(squared_row_norms(a), (std::vector<double>{25, 5, 0}));
  // The rows of the transposed view are the columns (3, 1, 0) and (4, 2, 0), hence 9 + 1 = 10 and
  // 16 + 4 = 20.
  EXPECT_EQ(squared_row_norms(a.view().transposed()), (std::vector<double>{10, 20}));
  EXPECT_EQ(squared_row_norms(Matrix(2, 0)), (std::vector<double>{0, 0}));
}

TEST(EuclideanDistances, Examples) {
  const Matrix a = matrix_of({{0, 0}, {3, 4}});
  auto d = euclidean_distances(a, a);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, matrix_of({{0, 5}, {5, 0}}));
  auto cross = euclidean_distances(a, matrix_of({{0, 4}}));
  ASSERT_TRUE(cross.ok());
  expect_near_matrix(*cross, matrix_of({{4}, {3}}), 1e-15);
  // No rows in b: n x 0; no columns: zeros.
  auto no_rows = euclidean_distances(a, Matrix(0, 2));
  ASSERT_TRUE(no_rows.ok());
  EXPECT_EQ(no_rows->rows(), 2u);
  EXPECT_EQ(no_rows->cols(), 0u);
  auto no_cols = euclidean_distances(Matrix(2, 0), Matrix(3, 0));
  ASSERT_TRUE(no_cols.ok());
  EXPECT_EQ(*no_cols, Matrix(2, 3));
}

TEST(EuclideanDistances, DiagonalOfAMatrixWithItselfIsExactlyZero) {
  // Values of mixed magnitude, where the product and the norms round
  // differently.
  Matrix a = random_matrix(64, 37, 17);
  for (std::size_t i = 0; i < a.rows(); ++i) a(i, i % a.cols()) *= 1e4;
  auto d = euclidean_distances(a, a);
  ASSERT_TRUE(d.ok());
  // Exact equality matters because a square root magnifies rounding: a residue of 1e-8 left from
  // squares near 1e8 would show up as a distance of 1e-4.
  for (std::size_t i = 0; i < a.rows(); ++i) EXPECT_EQ((*d)(i, i), 0.0) << "row " << i;
  // Other pairs stay positive and symmetric.
  for (std::size_t i = 0; i < a.rows(); ++i) {
    for (std::size_t j = i + 1; j < a.rows(); ++j) {
      EXPECT_GT((*d)(i, j), 0.0);
      EXPECT_NEAR((*d)(i, j), (*d)(j, i), 1e-9);
    }
  }
}

TEST(EuclideanDistances, RefusesWhatItCannotHold) {
  const std::vector<double> one{1.0};
  // A row stride of 0 lets 100,000 rows read the one stored value, so the request for 10^10
  // distances needs no large input.
  auto tall = MatrixView::over(one, 0, 100'000, 1, 0, 1);
  ASSERT_TRUE(tall.ok());
  auto d = euclidean_distances(*tall, *tall);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().to_string(), "invalid input: 100000 x 100000 result is too large to allocate");
  auto widths = euclidean_distances(Matrix(2, 3), Matrix(2, 4));
  ASSERT_FALSE(widths.ok());
  EXPECT_EQ(widths.error().to_string(), "dimension mismatch: expected 3 features, got 4 features");
}

}  // namespace
}  // namespace quorvel::ml::linalg
