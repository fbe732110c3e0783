// What the decomposition tests share: a low-rank matrix with a clear
// spectrum and the checks of "equal up to the sign of each row".
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "ml/core/matrix.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::decomposition::testing {

// n x p rows whose column j is scaled by 1 / (j + 1), so the variances
// along the axes differ clearly.
inline Matrix graded(std::size_t n, std::size_t p, std::uint64_t seed) {
  Matrix x = ml::testing::random_matrix(n, p, seed);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) x(i, j) = x(i, j) / static_cast<double>(j + 1) + 0.3 * static_cast<double>(j);
  }
  return x;
}

// Row r of got equals row r of want or its negation (or column r, when
// by_columns), to tol.
inline void expect_equal_up_to_sign(MatrixView got, MatrixView want, double tol, bool by_columns = false) {
  ASSERT_EQ(got.rows(), want.rows());
  ASSERT_EQ(got.cols(), want.cols());
  const std::size_t lines = by_columns ? got.cols() : got.rows();
  const std::size_t len = by_columns ? got.rows() : got.cols();
  for (std::size_t r = 0; r < lines; ++r) {
    double same = 0, flipped = 0;
    for (std::size_t c = 0; c < len; ++c) {
      const double g = by_columns ? got(c, r) : got(r, c);
      const double w = by_columns ? want(c, r) : want(r, c);
      same = std::fmax(same, std::fabs(g - w));
      flipped = std::fmax(flipped, std::fabs(g + w));
    }
    EXPECT_LE(std::fmin(same, flipped), tol) << "line " << r;
  }
}

}  // namespace quorvel::ml::decomposition::testing
