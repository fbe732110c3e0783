/*
 * Checks det and slogdet on the same matrices: det gives the value or an error, while slogdet
 * gives a sign and the log of the magnitude and reports singular input as sign 0 with minus
 * infinity. Small hand-worked cases cover pivoting, and others cover non-square and NaN input. The
 * last test reads one matrix through several view layouts and checks that its values are left
 * alone.
 */
#include "ml/linalg/determinant.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/ml/matrices.hpp"

namespace quorvel::ml::linalg {
namespace {

using testing::matrix_of;
using testing::random_matrix;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Determinant, EliminationCases) {
  struct Case {
    const char* name;
    Matrix a;
    double det;
    double sign;
    double log_abs;
  };
  // The one-swap case starts with a zero pivot, so the rows must change places, which turns the
  // sign to -1. The last case works out as 2 * (4 - 1) - 2 = 4.
  const Case cases[] = {
      {"empty", Matrix(0, 0), 1.0, 1.0, 0.0},
      {"one swap", matrix_of({{0, 1}, {1, 0}}), -1.0, -1.0, 0.0},
      {"equal magnitudes keep the upper pivot", matrix_of({{1, 2}, {-1, 3}}), 5.0, 1.0, std::log(5.0)},
      {"a tiny pivot counts as zero", matrix_of({{1e-301, 0}, {0, 1}}), 0.0, 0.0, -kInf},
      {"equal rows", matrix_of({{1, 2}, {1, 2}}), 0.0, 0.0, -kInf},
      {"diagonal", matrix_of({{2, 0}, {0, 3}}), 6.0, 1.0, std::log(6.0)},
      {"three by three", matrix_of({{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}}), 4.0, 1.0, std::log(4.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = det(c.a);
    ASSERT_TRUE(d.ok()) << d.error().to_string();
    EXPECT_NEAR(*d, c.det, 1e-14);
    const auto [sign, log_abs] = slogdet(c.a);
    // The sign is compared exactly. In the tiny-pivot case the tolerance on det would accept
    // 1e-301 as well as 0, so sign 0 and the infinite log are what show that the pivot counted as
    // zero.
    EXPECT_EQ(sign, c.sign);
    // Subtracting equal infinities gives NaN, so an infinite log is compared directly instead of
    // by distance.
    if (std::isinf(c.log_abs)) {
      EXPECT_EQ(log_abs, c.log_abs);
    } else {
      EXPECT_NEAR(log_abs, c.log_abs, 1e-14);
    }
  }
}

TEST(Determinant, NonSquareFailsAndSlogdetGivesZeroSign) {
  const Matrix a(2, 3);
  const auto d = det(a);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().to_string(), "invalid input: determinant requires a square matrix");
  // With no error to return, slogdet answers a non-square matrix just as it does a singular one.
  const auto [sign, log_abs] = slogdet(a);
  EXPECT_EQ(sign, 0.0);
  EXPECT_EQ(log_abs, -kInf);
}

TEST(Determinant, NaNFlowsThroughAndSlogdetSaysNegative) {
  const Matrix a = matrix_of({{std::nan(""), 1}, {1, 2}});
  const auto d = det(a);
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(std::isnan(*d));
  const auto [sign, log_abs] = slogdet(a);
  // NaN is neither above nor below zero, so this fixes which sign goes with it; the NaN itself
  // shows in the log.
  EXPECT_EQ(sign, -1.0);
  EXPECT_TRUE(std::isnan(log_abs));
}

TEST(Determinant, ReadsStridedAndTransposedViewsWithoutChangingThem) {
  // det(A^T) = det(A), and a view taking every other column of a wider
  // buffer reads the same matrix.
  const Matrix a = random_matrix(5, 5, 7);
  const std::vector<double> before(a.values().begin(), a.values().end());
  const auto direct = det(a);
  const auto transposed = det(a.view().transposed());
  ASSERT_TRUE(direct.ok() && transposed.ok());
  EXPECT_NEAR(*transposed, *direct, 1e-12 * std::fabs(*direct));
  // The skipped columns hold -99, so reading one of them by mistake would change the result.
  std::vector<double> wide(50, -99.0);
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = 0; j < 5; ++j) wide[i * 10 + 2 * j] = a(i, j);
  }
  const auto view = MatrixView::over(wide, 0, 5, 5, 10, 2);
  ASSERT_TRUE(view.ok());
  const auto strided = det(*view);
  ASSERT_TRUE(strided.ok());
  // The view yields the same values in the same order, so the elimination repeats bit for bit. The
  // transpose is eliminated in another order and gets a tolerance.
  EXPECT_EQ(*strided, *direct);
  EXPECT_EQ(std::vector<double>(a.values().begin(), a.values().end()), before);
  // A negative row stride reverses the rows: five rows, two swaps of pairs.
  const auto reversed = MatrixView::over(a.values(), 20, 5, 5, -5, 1);
  // The view starts at offset 20, the first entry of the last row, and steps back 5 per row to
  // offset 0.
  ASSERT_TRUE(reversed.ok());
  const auto flipped = det(*reversed);
  ASSERT_TRUE(flipped.ok());
  EXPECT_NEAR(*flipped, *direct, 1e-12 * std::fabs(*direct));
}

}  // namespace
}  // namespace quorvel::ml::linalg
