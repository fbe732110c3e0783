// Small matrices for the ML tests, written as nested lists, and the checks
// the linear-algebra and composite tests share.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "ml/core/matrix.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::testing {

inline Matrix matrix_of(std::initializer_list<std::initializer_list<double>> rows) {
  const std::size_t r = rows.size();
  const std::size_t c = r == 0 ? 0 : rows.begin()->size();
  Matrix m(r, c);
  std::size_t i = 0;
  for (const auto& row : rows) {
    std::size_t j = 0;
    for (double v : row) m(i, j++) = v;
    ++i;
  }
  return m;
}

// rows x cols uniform values in [-1, 1) from a seeded generator.
inline Matrix random_matrix(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  MlRng rng(seed);
  Matrix m(rows, cols);
  for (double& v : m.values()) v = static_cast<double>(rng.next_u64() >> 11) * 0x1p-52 - 1.0;
  return m;
}

inline Matrix product(MatrixView a, MatrixView b) {
  Matrix out(a.rows(), b.cols());
  for (std::size_t i = 0; i < a.rows(); ++i) {
    for (std::size_t j = 0; j < b.cols(); ++j) {
      double s = 0;
      for (std::size_t k = 0; k < a.cols(); ++k) s += a(i, k) * b(k, j);
      out(i, j) = s;
    }
  }
  return out;
}

inline void expect_near_matrix(MatrixView got, MatrixView want, double tol) {
  ASSERT_EQ(got.rows(), want.rows());
  ASSERT_EQ(got.cols(), want.cols());
  for (std::size_t i = 0; i < got.rows(); ++i) {
    for (std::size_t j = 0; j < got.cols(); ++j) EXPECT_NEAR(got(i, j), want(i, j), tol) << "at " << i << ", " << j;
  }
}

// The columns of q are orthonormal: q^T q = I.
inline void expect_orthonormal_columns(MatrixView q, double tol) {
  const Matrix gram = product(q.transposed(), q);
  for (std::size_t i = 0; i < gram.rows(); ++i) {
    for (std::size_t j = 0; j < gram.cols(); ++j) EXPECT_NEAR(gram(i, j), i == j ? 1.0 : 0.0, tol);
  }
}

}  // namespace quorvel::ml::testing
