/*
 * Tests the SVD, projected SVD, QR, randomized SVD and sign flip by properties of their results,
 * since factors are unique only up to signs. Factors are multiplied back to the input, checked for
 * orthonormal columns, or compared with another routine through quantities that do not depend on
 * signs. Where the same arithmetic is expected, as across thread counts, equal seeds or adjusted
 * rows, the tests compare bits instead. Inputs come from seeded generators, so each run sees the
 * same matrices.
 */
#include "ml/linalg/decompositions.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ml/linalg/solvers.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::linalg {
namespace {

using testing::expect_near_matrix;
using testing::expect_orthonormal_columns;
using testing::matrix_of;
using testing::product;
using testing::random_matrix;

// u[:, :k] diag(s) vt[:k, :]
Matrix reconstruct(const SvdResult& f) {
  // Only the first k columns of u and rows of vt are read, so full and thin factors both work.
  // With no singular values the result is all zeros.
  const std::size_t k = f.s.size();
  Matrix out(f.u.rows(), f.vt.cols());
  for (std::size_t i = 0; i < out.rows(); ++i) {
    for (std::size_t j = 0; j < out.cols(); ++j) {
      double v = 0;
      for (std::size_t c = 0; c < k; ++c) v += f.u(i, c) * f.s[c] * f.vt(c, j);
      out(i, j) = v;
    }
  }
  return out;
}

// A shape to run a test on; either side may be 0.
struct ShapeCase {
  std::size_t rows, cols;
};

TEST(Svd, GivesFullFactorsThatRebuildTheInput) {
  for (const ShapeCase c : {ShapeCase{3, 2}, ShapeCase{2, 3}, ShapeCase{5, 5}, ShapeCase{7, 1}, ShapeCase{1, 4}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    // The seed depends on the shape, so a matrix and its mirror shape get different values: 3 x 2
    // uses 34 and 2 x 3 uses 28.
    const Matrix a = random_matrix(c.rows, c.cols, 11 + c.rows * 7 + c.cols);
    auto f = svd(a);
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    EXPECT_EQ(f->u.rows(), c.rows);
    EXPECT_EQ(f->u.cols(), c.rows);
    EXPECT_EQ(f->s.size(), std::min(c.rows, c.cols));
    EXPECT_EQ(f->vt.rows(), c.cols);
    EXPECT_EQ(f->vt.cols(), c.cols);
    for (std::size_t i = 0; i < f->s.size(); ++i) {
      EXPECT_GE(f->s[i], 0.0);
      if (i > 0) EXPECT_LE(f->s[i], f->s[i - 1]);
    }
    expect_orthonormal_columns(f->u, 1e-12);
    // The rows of vt are the orthonormal vectors, so the check looks at its transpose.
    expect_orthonormal_columns(f->vt.view().transposed(), 1e-12);
    expect_near_matrix(reconstruct(*f), a, 1e-12);
  }
}

TEST(Svd, ReadsStridedAndTransposedViews) {
  const Matrix base = random_matrix(4, 6, 5);
  // Every other column, backwards: a 4 x 3 view with a negative column stride.
  auto view = MatrixView::over(base.values(), 5, 4, 3, 6, -2);
  // Row i reads offsets 6i + 5, 6i + 3 and 6i + 1: the first row takes 5, 3, 1 and the last 23,
  // 21, 19, all within the 24 stored values.
  ASSERT_TRUE(view.ok());
  const Matrix want = view->to_matrix();
  auto f = svd(*view);
  ASSERT_TRUE(f.ok());
  expect_near_matrix(reconstruct(*f), want, 1e-12);
  auto t = svd(base.view().transposed());
  ASSERT_TRUE(t.ok());
  expect_near_matrix(reconstruct(*t), base.view().transposed().to_matrix(), 1e-12);
}

TEST(Svd, EmptySidesGiveIdentityFactors) {
  // One factor is still a full square when the other side is empty: 0 x 3 gives a 0 x 0 u and a 3
  // x 3 vt. The tolerance of 0 below leaves no room for rounding.
  for (const ShapeCase c : {ShapeCase{0, 3}, ShapeCase{3, 0}, ShapeCase{0, 0}}) {
    auto f = svd(Matrix(c.rows, c.cols));
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE(f->s.empty());
    expect_orthonormal_columns(f->u, 0.0);
    expect_orthonormal_columns(f->vt, 0.0);
    EXPECT_EQ(f->u.rows(), c.rows);
    EXPECT_EQ(f->vt.cols(), c.cols);
  }
}

TEST(Svd, RefusesAFullFactorTooLargeToAllocate) {
  // A million rows over two stored values (row stride 0): the full U would
  // be 10^12 entries.
  const std::vector<double> two{1.0, 2.0};
  auto tall = MatrixView::over(two, 0, 1'000'000, 2, 0, 1);
  ASSERT_TRUE(tall.ok());
  auto f = svd(*tall);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().to_string(), "invalid input: 1000000 x 1000000 result is too large to allocate");
  // The thin form of the same matrix is small.
  auto thin = thin_svd(*tall);
  ASSERT_TRUE(thin.ok()) << thin.error().to_string();
  EXPECT_EQ(thin->u.cols(), 2u);
  // Every row is (1, 2), so A^T A is 10^6 times {{1, 2}, {2, 4}}, with eigenvalues 5 * 10^6 and 0.
  // The singular values are their roots, about 2236.07 and 0.
  EXPECT_NEAR(thin->s[0], std::sqrt(5.0e6), 1e-6);
  EXPECT_NEAR(thin->s[1], 0.0, 1e-6);
}

TEST(Svd, NonFiniteInputGivesNonFiniteFactorsWithoutError) {
  const Matrix a = matrix_of({{1, NAN}, {0, 1}});
  auto f = svd(a);
  ASSERT_TRUE(f.ok()) << f.error().to_string();
  bool any_nan = false;
  // An infinity counts as well as a NaN, and one such entry in s or u is enough. The test fixes
  // only that bad input stays visible in the factors, not where it shows.
  for (double v : f->s) any_nan = any_nan || !std::isfinite(v);
  for (double v : f->u.values()) any_nan = any_nan || !std::isfinite(v);
  EXPECT_TRUE(any_nan);
}

// The plain, the QR-first and the blocked QR-first paths all give thin_svd's
// spectrum, and Vt and U^T b that solve the least-squares problem.
TEST(ProjectedSvd, AgreesWithThinSvdOnEveryPath) {
  struct Case {
    std::size_t rows, cols;
  };
  // 5 x 8 wide, 30 x 4 tall, 4,000 x 40 tall enough to go by blocks.
  for (const Case c : {Case{5, 8}, Case{30, 4}, Case{4000, 40}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    const Matrix a = random_matrix(c.rows, c.cols, 19);
    std::vector<double> b(c.rows);
    // Adding the first column of a gives b a large part inside the column space, so U^T b is not
    // just noise.
    for (std::size_t i = 0; i < c.rows; ++i) b[i] = std::sin(0.37 * static_cast<double>(i)) + a(i, 0);
    auto reference = thin_svd(a);
    auto projected = projected_svd(a, b);
    ASSERT_TRUE(reference.ok() && projected.ok());
    const std::size_t k = reference->s.size();
    ASSERT_EQ(projected->s.size(), k);
    ASSERT_EQ(projected->vt.rows(), k);
    ASSERT_EQ(projected->utb.size(), k);
    // The allowance scales with the largest singular value, since rounding errors in small ones
    // are relative to the norm of the whole matrix.
    for (std::size_t i = 0; i < k; ++i) EXPECT_NEAR(projected->s[i], reference->s[i], 1e-12 * reference->s[0]);
    // V diag(1/s) U^T b is the least-squares solution either way.
    Matrix bm(c.rows, 1);
    for (std::size_t i = 0; i < c.rows; ++i) bm(i, 0) = b[i];
    // In the 5 x 8 case many solutions fit b exactly. The one built from the SVD has the least
    // norm, so lstsq has to return that same one.
    auto want = lstsq(a, bm);
    ASSERT_TRUE(want.ok());
    for (std::size_t j = 0; j < c.cols; ++j) {
      double x = 0.0;
      for (std::size_t i = 0; i < k; ++i) x += projected->vt(i, j) * projected->utb[i] / projected->s[i];
      EXPECT_NEAR(x, (*want)(j, 0), 1e-10) << j;
    }
  }
  // Two entries in b against three rows must be an error.
  EXPECT_FALSE(projected_svd(Matrix(3, 2), std::vector<double>{1, 2}).ok());
}

// Centring and weighting through the adjustment read the rows exactly as
// the adjusted matrix holds them, on every path: the factors are equal bit
// for bit.
TEST(ProjectedSvd, ReadsAdjustedRowsAsTheAdjustedMatrix) {
  for (const ShapeCase c : {ShapeCase{5, 8}, ShapeCase{30, 4}, ShapeCase{4000, 40}, ShapeCase{3000, 7}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    const Matrix a = random_matrix(c.rows, c.cols, 23);
    std::vector<double> shift(c.cols);
    std::vector<double> scale(c.rows);
    std::vector<double> b(c.rows);
    for (std::size_t j = 0; j < c.cols; ++j) shift[j] = 0.3 * static_cast<double>(j) - 1.0;
    for (std::size_t i = 0; i < c.rows; ++i) {
      // The scales repeat every five rows as the roots of 1 to 5.
      scale[i] = std::sqrt(1.0 + static_cast<double>(i % 5));
      b[i] = std::cos(0.11 * static_cast<double>(i));
    }
    struct Adjustment {
      bool shifted, scaled;
    };
    for (const Adjustment adj : {Adjustment{true, false}, Adjustment{false, true}, Adjustment{true, true}}) {
      Matrix adjusted(c.rows, c.cols);
      for (std::size_t i = 0; i < c.rows; ++i) {
        for (std::size_t j = 0; j < c.cols; ++j) {
          // The shift comes off before the scale is applied, and the order matters: in row 1,
          // column 0, where the shift is -1 and the scale sqrt(2), an entry of 2 becomes 3 *
          // sqrt(2), not 2 * sqrt(2) + 1.
          const double v = a(i, j) - (adj.shifted ? shift[j] : 0.0);
          adjusted(i, j) = adj.scaled ? v * scale[i] : v;
        }
      }
      // A field left unset has to mean no adjustment in that direction, matching the plain copy of
      // v above.
      RowAdjustment adjust;
      if (adj.shifted) adjust.shift = shift;
      if (adj.scaled) adjust.row_scale = scale;
      auto read = projected_svd(a, b, adjust);
      auto plain = projected_svd(adjusted, b);
      ASSERT_TRUE(read.ok() && plain.ok());
      // Exact equality works only if both calls take the same path and do the same operations in
      // the same order.
      EXPECT_EQ(read->s, plain->s);
      EXPECT_EQ(read->utb, plain->utb);
      EXPECT_EQ(read->vt, plain->vt);
    }
  }
  // The blocks are fixed by the shape, so one thread and sixteen give the
  // same bits.
  {
    const Matrix a = random_matrix(20000, 30, 5);
    const std::vector<double> b(20000, 0.5);
    ProjectedSvd one;
    {
      // The limit holds while this object lives, and the smallest limit alive wins. It must
      // therefore be destroyed before the run with sixteen threads, which is why the result is
      // declared outside the block.
      const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
      one = *projected_svd(a, b);
    }
    const tbb::global_control all(tbb::global_control::max_allowed_parallelism, 16);
    const ProjectedSvd many = *projected_svd(a, b);
    EXPECT_EQ(many.s, one.s);
    EXPECT_EQ(many.utb, one.utb);
    EXPECT_EQ(many.vt, one.vt);
  }
  // An adjustment of the wrong length is refused, not read past its end.
  const Matrix a = random_matrix(40, 3, 1);
  const std::vector<double> b(40, 1.0);
  // Each is one entry short: 2 shifts for 3 columns, and 39 scales for 40 rows.
  const std::vector<double> short_shift(2, 0.0);
  const std::vector<double> short_scale(39, 1.0);
  EXPECT_FALSE(projected_svd(a, b, {.shift = short_shift, .row_scale = {}}).ok());
  EXPECT_FALSE(projected_svd(a, b, {.shift = {}, .row_scale = short_scale}).ok());
}

// The blocked QR's own reflections on columns that challenge them: values
// whose squares overflow or underflow, an all-zero column (no reflection)
// and a repeated one (a zero singular value).
TEST(ProjectedSvd, KeepsTheSpectrumOfExtremeAndDeficientColumns) {
  struct Case {
    const char* name;
    double scale;
    bool zero_column;
    bool repeated_column;
  };
  // Squares of entries near 1e200 reach 1e400, past the largest double of about 1.8e308, and
  // squares near 1e-200 fall to 0. A column norm taken as a plain sum of squares would be infinite
  // or zero here.
  for (const Case c : {Case{"huge", 1e200, false, false}, Case{"tiny", 1e-200, false, false},
                       Case{"zero column", 1.0, true, false}, Case{"repeated column", 1.0, false, true}}) {
    SCOPED_TRACE(c.name);
    Matrix a = random_matrix(5000, 6, 31);
    for (double& v : a.values()) v *= c.scale;
    for (std::size_t i = 0; i < a.rows(); ++i) {
      if (c.zero_column) a(i, 2) = 0.0;
      if (c.repeated_column) a(i, 4) = a(i, 1);
    }
    std::vector<double> b(a.rows());
    for (std::size_t i = 0; i < a.rows(); ++i) b[i] = a(i, 0) + std::sin(static_cast<double>(i));
    auto reference = thin_svd(a);
    auto projected = projected_svd(a, b);
    ASSERT_TRUE(reference.ok() && projected.ok());
    ASSERT_EQ(projected->s.size(), reference->s.size());
    for (std::size_t i = 0; i < reference->s.size(); ++i) {
      ASSERT_TRUE(std::isfinite(projected->s[i])) << i;
      // The bound is relative to the largest singular value, so it means the same at scales of
      // 1e200 and 1e-200.
      EXPECT_NEAR(projected->s[i], reference->s[i], 1e-12 * reference->s[0]) << i;
    }
    if (c.zero_column || c.repeated_column) {
      // A zero or repeated column takes the rank from 6 to 5, so the last and smallest singular
      // value must vanish up to rounding.
      EXPECT_LE(projected->s.back(), 1e-12 * reference->s[0]);
    }
  }
  // Subnormal values lose digits but never turn into infinities or NaN (a
  // reflector's reciprocal pivot would overflow there).
  Matrix low = random_matrix(3000, 5, 37);
  // Normal doubles end near 2.2e-308, so these entries are subnormal and have fewer digits. The
  // reciprocal of 1e-310 would be 1e310, which overflows. Accuracy is not compared here, just
  // finiteness.
  for (double& v : low.values()) v *= 1e-310;
  auto f = projected_svd(low, std::vector<double>(3000, 1e-310));
  ASSERT_TRUE(f.ok());
  for (double v : f->s) EXPECT_TRUE(std::isfinite(v));
  for (double v : f->utb) EXPECT_TRUE(std::isfinite(v));
  for (double v : f->vt.values()) EXPECT_TRUE(std::isfinite(v));
  // A NaN below the diagonal among zeros is not taken for a zero column:
  // non-finite input gives non-finite factors.
  Matrix holed = random_matrix(3000, 3, 41);
  for (std::size_t i = 0; i < holed.rows(); ++i) holed(i, 0) = 0.0;
  // The NaN sits directly under the diagonal. Comparisons with NaN are false, so a search for a
  // nonzero entry written as a comparison could pass over it.
  holed(1, 0) = std::numeric_limits<double>::quiet_NaN();
  auto nan_factors = projected_svd(holed, std::vector<double>(3000, 1.0));
  ASSERT_TRUE(nan_factors.ok());
  EXPECT_TRUE(std::any_of(nan_factors->s.begin(), nan_factors->s.end(), [](double v) { return std::isnan(v); }));
}

TEST(Qr, GivesThinFactorsWithZerosBelowTheDiagonal) {
  for (const ShapeCase c : {ShapeCase{4, 2}, ShapeCase{2, 4}, ShapeCase{3, 3}, ShapeCase{6, 1}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    const Matrix a = random_matrix(c.rows, c.cols, 3 + c.rows + 10 * c.cols);
    auto f = qr(a);
    ASSERT_TRUE(f.ok());
    const std::size_t k = std::min(c.rows, c.cols);
    EXPECT_EQ(f->q.rows(), c.rows);
    EXPECT_EQ(f->q.cols(), k);
    EXPECT_EQ(f->r.rows(), k);
    EXPECT_EQ(f->r.cols(), c.cols);
    for (std::size_t i = 0; i < k; ++i) {
      // Entries below the diagonal must be exact zeros, not small leftovers of the elimination.
      for (std::size_t j = 0; j < i && j < c.cols; ++j) EXPECT_EQ(f->r(i, j), 0.0) << i << ", " << j;
    }
    expect_orthonormal_columns(f->q, 1e-12);
    expect_near_matrix(product(f->q, f->r), a, 1e-12);
  }
}

TEST(Qr, EmptyInputGivesEmptyFactors) {
  // The inner size is min(3, 0) = 0, so q keeps its 3 rows without columns and r is 0 x 0.
  auto f = qr(Matrix(3, 0));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->q.rows(), 3u);
  EXPECT_EQ(f->q.cols(), 0u);
  EXPECT_EQ(f->r.rows(), 0u);
}

// A 60 x 40 matrix of rank 5 with singular values 10, 8, 6, 4, 2.
Matrix low_rank() {
  // The q of each factorisation has five orthonormal columns. Scaling the left ones by s and
  // multiplying by the transposed right ones gives a matrix whose singular values are known by
  // construction, without calling an SVD.
  auto left = qr(random_matrix(60, 5, 1));
  auto right = qr(random_matrix(40, 5, 2));
  Matrix scaled = left->q;
  const double s[] = {10, 8, 6, 4, 2};
  for (std::size_t i = 0; i < scaled.rows(); ++i) {
    for (std::size_t j = 0; j < 5; ++j) scaled(i, j) *= s[j];
  }
  return product(scaled, right->q.view().transposed());
}

TEST(RandomizedSvd, RecoversALowRankMatrix) {
  const Matrix a = low_rank();
  // The rank of 5 is low enough that the range should be found with no iterations at all, so 0 and
  // 2 must meet the same tolerance.
  for (std::size_t n_iter : {0u, 2u}) {
    MlRng rng(42);
    auto f = randomized_svd(a, 3, 10, n_iter, rng);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(f->s.size(), 3u);
    EXPECT_EQ(f->u.rows(), 60u);
    EXPECT_EQ(f->u.cols(), 3u);
    EXPECT_EQ(f->vt.rows(), 3u);
    EXPECT_EQ(f->vt.cols(), 40u);
    // Three components are asked for, so the values 4 and 2 are cut off and the three largest
    // remain in order.
    EXPECT_NEAR(f->s[0], 10, 1e-9);
    EXPECT_NEAR(f->s[1], 8, 1e-9);
    EXPECT_NEAR(f->s[2], 6, 1e-9);
    expect_orthonormal_columns(f->u, 1e-12);
  }
}

TEST(RandomizedSvd, SameSeedGivesIdenticalFactors) {
  const Matrix a = random_matrix(30, 20, 9);
  MlRng first(7);
  MlRng second(7);
  auto x = randomized_svd(a, 4, 5, 2, first);
  auto y = randomized_svd(a, 4, 5, 2, second);
  ASSERT_TRUE(x.ok() && y.ok());
  EXPECT_EQ(x->u, y->u);
  EXPECT_EQ(x->s, y->s);
  EXPECT_EQ(x->vt, y->vt);
  // Equal generator states show that both calls made the same number of draws, so code that goes
  // on using the generator also stays reproducible.
  EXPECT_EQ(first, second);
  MlRng other(8);
  auto z = randomized_svd(a, 4, 5, 2, other);
  // A different seed must change the factors, which shows that the draws really come from the
  // generator passed in.
  EXPECT_NE(x->u, z->u);
}

TEST(RandomizedSvd, SizeIsCappedByTheSmallerSide) {
  const Matrix a = random_matrix(6, 4, 3);
  MlRng rng(1);
  auto f = randomized_svd(a, 10, 10, 1, rng);
  ASSERT_TRUE(f.ok());
  // Ten components are asked for, but a 6 x 4 matrix has only min(6, 4) = 4.
  EXPECT_EQ(f->s.size(), 4u);
  EXPECT_EQ(f->u.cols(), 4u);
  EXPECT_EQ(f->vt.rows(), 4u);
  // With the whole range found, the values are the exact ones.
  auto exact = svd(a);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(f->s[i], exact->s[i], 1e-12);
}

TEST(RandomizedSvd, ZeroComponentsIsRefusedBeforeAnyDraw) {
  const Matrix a = random_matrix(5, 5, 3);
  MlRng rng(1);
  // A copy of the state from before the call; equality afterwards proves the refusal used up no
  // random numbers.
  const MlRng before = rng;
  auto f = randomized_svd(a, 0, 10, 2, rng);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().to_string(), "invalid parameter `n_components`: must be >= 1");
  EXPECT_EQ(rng, before);
}

TEST(RandomizedRangeFinder, DrawsTwoValuesPerNormalInRowOrder) {
  // With a = identity the first Y is Omega itself, so Q spans Omega's
  // columns; both Box-Muller draws of each entry are consumed.
  const Matrix eye = matrix_of({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  MlRng rng(5);
  auto q = randomized_range_finder(eye, 2, 0, rng);
  ASSERT_TRUE(q.ok());
  MlRng replay(5);
  // Omega is 3 x 2, so it has 6 normals at two draws each, 12 in all. Dropping or reusing the
  // second draw would leave the generator in another state.
  for (int i = 0; i < 12; ++i) replay.next_u64();
  EXPECT_EQ(rng, replay);
  expect_orthonormal_columns(*q, 1e-12);
}

// Factors before the flip and the factors expected after it.
struct FlipCase {
  const char* name;
  Matrix u;
  Matrix vt;
  Matrix want_u;
  Matrix want_vt;
};

TEST(SvdFlip, MakesTheLargestEntryOfEachColumnPositive) {
  // The entry of largest magnitude in a column of u decides its sign, and on a tie the last one
  // wins. In the first case 2 and -2 tie, the later -2 decides, and both the column and its row of
  // vt are negated. In the third, -3 and -5 decide, so both columns flip. In the fourth, the
  // second column of u has no matching row in vt and is flipped alone.
  const FlipCase cases[] = {
      {"tie, the later negative entry decides", matrix_of({{2.0}, {-2.0}}), matrix_of({{1, -3}}),
       matrix_of({{-2.0}, {2.0}}), matrix_of({{-1, 3}})},
      {"tie, the later positive entry decides", matrix_of({{-2.0}, {2.0}}), matrix_of({{1, -3}}),
       matrix_of({{-2.0}, {2.0}}), matrix_of({{1, -3}})},
      {"columns flip independently", matrix_of({{1, -5}, {-3, 2}}), matrix_of({{1, 1}, {2, 2}}),
       matrix_of({{-1, 5}, {3, -2}}), matrix_of({{-1, -1}, {-2, -2}})},
      {"vt with fewer rows than u has columns", matrix_of({{-1, -1}, {0, 0}}), matrix_of({{4, 5}}),
       matrix_of({{1, 1}, {-0.0, -0.0}}), matrix_of({{-4, -5}})},
      {"vt without columns", matrix_of({{-1}}), Matrix(1, 0), matrix_of({{1}}), Matrix(1, 0)},
  };
  // Taken by value because svd_flip changes both matrices in place.
  for (FlipCase c : cases) {
    SCOPED_TRACE(c.name);
    svd_flip(c.u, c.vt);
    EXPECT_EQ(c.u, c.want_u);
    EXPECT_EQ(c.vt, c.want_vt);
  }
  // Negation flips the sign bit of zeros.
  Matrix u = matrix_of({{0.0}, {-1.0}});
  Matrix vt = matrix_of({{0.0}});
  svd_flip(u, vt);
  // 0.0 and -0.0 compare equal, so the sign bit has to be read directly.
  EXPECT_TRUE(std::signbit(u(0, 0)));
  EXPECT_TRUE(std::signbit(vt(0, 0)));
}

TEST(SvdFlip, KeepsTheProductOfTheFactors) {
  const Matrix a = random_matrix(5, 3, 21);
  auto f = svd(a);
  ASSERT_TRUE(f.ok());
  svd_flip(f->u, f->vt);
  // Negating a column of u together with its row of vt leaves each term u * s * vt unchanged. Here
  // u is 5 x 5 and vt 3 x 3, so the last two columns of u have no partner, but they take no part
  // in the product.
  expect_near_matrix(reconstruct(*f), a, 1e-12);
  for (std::size_t j = 0; j < f->u.cols(); ++j) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < f->u.rows(); ++i) {
      // The >= moves to the later row on a tie, the same rule svd_flip follows; with > a tie could
      // pick an entry that is rightly negative.
      if (std::fabs(f->u(i, j)) >= std::fabs(f->u(best, j))) best = i;
    }
    EXPECT_GE(f->u(best, j), 0.0);
  }
}

}  // namespace
}  // namespace quorvel::ml::linalg
