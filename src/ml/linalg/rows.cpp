#include "ml/linalg/rows.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/linalg/blas.hpp"

namespace quorvel::ml::linalg {

Matrix softmax_rows(MatrixView s) {
  Matrix p(s.rows(), s.cols());
  for (std::size_t i = 0; i < s.rows(); ++i) {
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < s.cols(); ++j) {
      if (s(i, j) > top) top = s(i, j);  // NaN never compares greater
    }
    double total = 0.0;
    for (std::size_t j = 0; j < s.cols(); ++j) total += std::exp(s(i, j) - top);
    for (std::size_t j = 0; j < s.cols(); ++j) p(i, j) = std::exp(s(i, j) - top) / total;
  }
  return p;
}

std::vector<double> squared_row_norms(MatrixView a) {
  std::vector<double> v(a.rows(), 0.0);
  for (std::size_t i = 0; i < a.rows(); ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < a.cols(); ++j) sum += a(i, j) * a(i, j);
    v[i] = sum;
  }
  return v;
}

Result<Matrix, MlError> euclidean_distances(MatrixView a, MatrixView b) {
  // Unequal widths would make the product read past b's rows.
  if (a.cols() != b.cols()) {
    return Err(MlError::dimension_mismatch(std::to_string(a.cols()) + " features",
                                           std::to_string(b.cols()) + " features"));
  }
  QV_TRY(check_dense_size(a.rows(), b.rows()));
  const std::vector<double> na = squared_row_norms(a);
  const std::vector<double> nb = squared_row_norms(b);
  Matrix d = blas::product(a, b.transposed());
  for (std::size_t i = 0; i < d.rows(); ++i) {
    for (std::size_t j = 0; j < d.cols(); ++j) {
      const double sq = nb[j] + na[i] - 2.0 * d(i, j);
      d(i, j) = sq > 0 ? std::sqrt(sq) : 0.0;
    }
  }
  // The product sums in another order than the norms, so a row's distance
  // to itself can round to a small positive value; for the same view it is
  // exactly 0.
  const bool same = a.data() == b.data() && a.rows() == b.rows() && a.row_stride() == b.row_stride() &&
                    a.col_stride() == b.col_stride();
  if (same) {
    for (std::size_t i = 0; i < d.rows(); ++i) d(i, i) = 0.0;
  }
  return d;
}

}  // namespace quorvel::ml::linalg
