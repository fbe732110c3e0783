/*
 * Builds views and matrices from buffers and shapes, and copies views out into owned storage. Both
 * checked view factories share one bounds test, made once at construction, which is what lets
 * element access go unchecked afterwards. Shapes without elements are handled before that test and
 * before any pointer is used.
 */
#include "ml/core/matrix.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "ml/core/output_buffer.hpp"

namespace quorvel::ml {
namespace {

// rows * cols, or nothing when it overflows.
bool element_count(std::size_t rows, std::size_t cols, std::size_t& out) {
  // The builtin returns true on overflow and still stores the wrapped product, so out may be used
  // only after a true result.
  return !__builtin_mul_overflow(rows, cols, &out);
}

// True when every offset + i * row_stride + j * col_stride (i < rows,
// j < cols) lies in [0, buffer_size). Computed in 128 bits, where none of
// the sums can overflow once each extent fits in a ptrdiff_t.
bool reaches_only_buffer(std::size_t buffer_size, std::size_t offset, std::size_t rows, std::size_t cols,
                         std::ptrdiff_t row_stride, std::ptrdiff_t col_stride) {
  // This limit also covers VectorView::over, whose size has not been through element_count.
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
  if (rows > kMax || cols > kMax) return false;
  // The index is linear in i and j, so its extremes lie at the corners and two spans suffice. Both
  // extents must be at least 1, or the unsigned subtraction wraps.
  const __int128 row_span = static_cast<__int128>(rows - 1) * row_stride;
  const __int128 col_span = static_cast<__int128>(cols - 1) * col_stride;
  // A negative span can only lower the minimum and a positive one only raise the maximum. With
  // offset 5, 2 x 3 and strides (-3, 1), the spans are -3 and 2, so indices 2 to 7 are reached and
  // the buffer needs 8 values.
  const __int128 lowest = static_cast<__int128>(offset) + (row_span < 0 ? row_span : 0) + (col_span < 0 ? col_span : 0);
  const __int128 highest = static_cast<__int128>(offset) + (row_span > 0 ? row_span : 0) + (col_span > 0 ? col_span : 0);
  return lowest >= 0 && highest < static_cast<__int128>(buffer_size);
}

MlError outside(std::size_t rows, std::size_t cols, std::ptrdiff_t rs, std::ptrdiff_t cs, std::size_t offset,
                std::size_t n) {
  return MlError::invalid_input("view of " + std::to_string(rows) + " x " + std::to_string(cols) + " with strides (" +
                                std::to_string(rs) + ", " + std::to_string(cs) + ") at offset " +
                                std::to_string(offset) + " steps outside its buffer of " + std::to_string(n) +
                                " values");
}

}  // namespace

Result<MatrixView, MlError> MatrixView::over(std::span<const double> buffer, std::size_t offset, std::size_t rows,
                                             std::size_t cols, std::ptrdiff_t row_stride,
                                             std::ptrdiff_t col_stride) {
  std::size_t count = 0;
  // Zero strides could keep even a huge shape inside the buffer, but size() multiplies unchecked,
  // so an overflowing count is refused first.
  if (!element_count(rows, cols, count)) return Err(outside(rows, cols, row_stride, col_stride, offset, buffer.size()));
  // Must come before the bounds test, which subtracts 1 from each extent.
  if (count == 0) return MatrixView(nullptr, rows, cols, row_stride, col_stride);
  if (!reaches_only_buffer(buffer.size(), offset, rows, cols, row_stride, col_stride)) {
    return Err(outside(rows, cols, row_stride, col_stride, offset, buffer.size()));
  }
  return MatrixView(buffer.data() + offset, rows, cols, row_stride, col_stride);
}

Result<MatrixView, MlError> MatrixView::row_major(std::span<const double> buffer, std::size_t rows, std::size_t cols) {
  // A 2 x 3 shape over 4 values reaches index 3 + 2 = 5 and is refused; a longer buffer passes,
  // its tail unused.
  return over(buffer, 0, rows, cols, static_cast<std::ptrdiff_t>(cols), 1);
}

Matrix MatrixView::to_matrix() const {
  Matrix out(rows_, cols_);
  // An empty view may have a null origin, so it returns before any pointer arithmetic.
  if (empty()) return out;
  if (is_contiguous_row_major()) {
    std::copy(origin_, origin_ + size(), out.values().begin());
    return out;
  }
  double* dst = out.values().data();
  // Reading by (i, j) honours any strides, while dst fills in row-major order: the transpose of
  // the 2 x 3 values 1 to 6 comes out as 1, 4, 2, 5, 3, 6.
  for (std::size_t i = 0; i < rows_; ++i) {
    for (std::size_t j = 0; j < cols_; ++j) *dst++ = (*this)(i, j);
  }
  return out;
}

Result<VectorView, MlError> VectorView::over(std::span<const double> buffer, std::size_t offset, std::size_t size,
                                             std::ptrdiff_t stride) {
  VectorView v;
  v.size_ = size;
  v.stride_ = stride;
  if (size == 0) return v;
  // The vector is tested as a single row, so only its stride counts: offset 4, size 3 and stride
  // -2 reach 4, 2 and 0, which fits a buffer of 5.
  if (!reaches_only_buffer(buffer.size(), offset, 1, size, 0, stride)) {
    return Err(outside(1, size, 0, stride, offset, buffer.size()));
  }
  v.origin_ = buffer.data() + offset;
  return v;
}

std::vector<double> VectorView::to_vector() const {
  std::vector<double> out(size_);
  for (std::size_t i = 0; i < size_; ++i) out[i] = (*this)[i];
  return out;
}

Matrix::Matrix(std::size_t rows, std::size_t cols) : rows_(rows), cols_(cols), values_(zeroed_output(rows * cols)) {}

Result<Matrix, MlError> Matrix::from_values(std::size_t rows, std::size_t cols, std::vector<double> values) {
  std::size_t count = 0;
  // The overflow test runs first, so a wrapped product can never match the number of values by
  // chance.
  if (!element_count(rows, cols, count) || count != values.size()) {
    return Err(MlError::invalid_input(std::to_string(values.size()) + " values do not fill a " + std::to_string(rows) +
                                      " x " + std::to_string(cols) + " matrix"));
  }
  // Starting from an empty matrix avoids allocating zeros that the moved-in values would replace.
  Matrix m;
  m.rows_ = rows;
  m.cols_ = cols;
  m.values_ = std::move(values);
  return m;
}

}  // namespace quorvel::ml
