/*
 * Copies matrices between views and flat column-major arrays, where entry (i, j) sits at i + j *
 * ld, and supplies the identity factors and the finiteness test that the decompositions need
 * around their LAPACK calls.
 */
#include "ml/linalg/dense.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel::ml::linalg::dense {

std::vector<double> column_major(MatrixView a) {
  std::vector<double> out(a.size());
  const std::size_t m = a.rows();
  // In blocks of rows, so that both the reads and the writes stay in cache.
  constexpr std::size_t kBlock = 64;
  // The last block is cut short at m: 100 rows go as 0 .. 64 and 64 .. 100.
  for (std::size_t i0 = 0; i0 < m; i0 += kBlock) {
    const std::size_t i1 = std::min(m, i0 + kBlock);
    for (std::size_t j = 0; j < a.cols(); ++j) {
      for (std::size_t i = i0; i < i1; ++i) out[i + j * m] = a(i, j);
    }
  }
  return out;
}

Matrix from_column_major(const double* values, std::size_t rows, std::size_t cols, std::size_t ld) {
  Matrix out(rows, cols);
  for (std::size_t i = 0; i < rows; ++i) {
    // `ld` may exceed `rows`: with ld = 5, entry (1, 2) is values[11].
    for (std::size_t j = 0; j < cols; ++j) out(i, j) = values[i + j * ld];
  }
  return out;
}

Matrix identity(std::size_t rows, std::size_t cols) {
  Matrix out(rows, cols);
  for (std::size_t i = 0; i < rows && i < cols; ++i) out(i, i) = 1.0;
  return out;
}

bool has_non_finite(MatrixView a) {
  for (std::size_t i = 0; i < a.rows(); ++i) {
    for (std::size_t j = 0; j < a.cols(); ++j) {
      if (!std::isfinite(a(i, j))) return true;
    }
  }
  return false;
}

}  // namespace quorvel::ml::linalg::dense
