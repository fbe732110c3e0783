#include "ml/linalg/dense.hpp"

#define EIGEN_USE_BLAS
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel::ml::linalg::dense {

namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ColMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;

// Calls f with an Eigen map of the view (copied into `store` when its
// strides fit neither layout).
template <class F>
void with_map(MatrixView v, Matrix& store, F&& f) {
  const auto rows = static_cast<Eigen::Index>(v.rows());
  const auto cols = static_cast<Eigen::Index>(v.cols());
  if (v.is_contiguous_row_major()) {
    f(Eigen::Map<const RowMajor>(v.data(), rows, cols));
  } else if (v.transposed().is_contiguous_row_major()) {
    f(Eigen::Map<const ColMajor>(v.data(), rows, cols));
  } else {
    store = v.to_matrix();
    f(Eigen::Map<const RowMajor>(store.values().data(), rows, cols));
  }
}

}  // namespace

std::vector<double> column_major(MatrixView a) {
  std::vector<double> out(a.size());
  const std::size_t m = a.rows();
  // In blocks of rows, so that both the reads and the writes stay in cache.
  constexpr std::size_t kBlock = 64;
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
    for (std::size_t j = 0; j < cols; ++j) out(i, j) = values[i + j * ld];
  }
  return out;
}

Matrix identity(std::size_t rows, std::size_t cols) {
  Matrix out(rows, cols);
  for (std::size_t i = 0; i < rows && i < cols; ++i) out(i, i) = 1.0;
  return out;
}

Matrix multiply(MatrixView a, MatrixView b) {
  Matrix out(a.rows(), b.cols());
  if (out.size() == 0 || a.cols() == 0) return out;
  Matrix store_a;
  Matrix store_b;
  Eigen::Map<RowMajor> o(out.values().data(), static_cast<Eigen::Index>(out.rows()),
                         static_cast<Eigen::Index>(out.cols()));
  with_map(a, store_a, [&](const auto& ma) { with_map(b, store_b, [&](const auto& mb) { o.noalias() = ma * mb; }); });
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
