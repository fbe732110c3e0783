// Float64 arrays of the ML library: read-only strided views (MatrixView,
// VectorView) that operations take, and the owned row-major Matrix and the
// std::vector<double> they return.
//
// Strides count elements (not bytes) and may be negative or zero. A view is
// checked when it is made over a buffer: every element it can reach must lie
// inside the buffer, else InvalidInput "view of {r} x {c} with strides
// ({rs}, {cs}) at offset {o} steps outside its buffer of {n} values". A view
// with no elements reaches nothing and is always valid. Views made from a
// Matrix or a std::vector are valid by construction.
//
// A view does not own its memory: the buffer must outlive it. Views are
// plain values, safe to read from any number of threads at once.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml {

class Matrix;

class MatrixView {
 public:
  // The empty 0 x 0 view.
  MatrixView() = default;
  // A checked view over `buffer`: element (i, j) is
  // buffer[offset + i * row_stride + j * col_stride].
  static Result<MatrixView, MlError> over(std::span<const double> buffer, std::size_t offset, std::size_t rows,
                                          std::size_t cols, std::ptrdiff_t row_stride,
                                          std::ptrdiff_t col_stride);
  // The contiguous row-major view of rows x cols values; InvalidInput when
  // the buffer holds fewer than rows * cols.
  static Result<MatrixView, MlError> row_major(std::span<const double> buffer, std::size_t rows, std::size_t cols);

  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  std::size_t size() const noexcept { return rows_ * cols_; }
  bool empty() const noexcept { return rows_ == 0 || cols_ == 0; }
  std::ptrdiff_t row_stride() const noexcept { return row_stride_; }
  std::ptrdiff_t col_stride() const noexcept { return col_stride_; }
  // True when the elements lie row after row with no gaps, so the view can
  // be read as one run of size() values starting at data().
  bool is_contiguous_row_major() const noexcept {
    return empty() || ((cols_ == 1 || col_stride_ == 1) &&
                       (rows_ == 1 || row_stride_ == static_cast<std::ptrdiff_t>(cols_)));
  }
  // Element (0, 0); meaningless for an empty view.
  const double* data() const noexcept { return origin_; }
  // Unchecked element access (i < rows, j < cols).
  double operator()(std::size_t i, std::size_t j) const noexcept {
    return origin_[static_cast<std::ptrdiff_t>(i) * row_stride_ + static_cast<std::ptrdiff_t>(j) * col_stride_];
  }
  // The same elements with rows and columns exchanged.
  MatrixView transposed() const noexcept { return MatrixView(origin_, cols_, rows_, col_stride_, row_stride_); }
  // An owned row-major copy.
  Matrix to_matrix() const;

 private:
  friend class Matrix;
  friend class VectorView;
  MatrixView(const double* origin, std::size_t rows, std::size_t cols, std::ptrdiff_t row_stride,
             std::ptrdiff_t col_stride) noexcept
      : origin_(origin), rows_(rows), cols_(cols), row_stride_(row_stride), col_stride_(col_stride) {}

  const double* origin_ = nullptr;
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::ptrdiff_t row_stride_ = 0;
  std::ptrdiff_t col_stride_ = 1;
};

class VectorView {
 public:
  VectorView() = default;
  // The contiguous view of a whole vector or span.
  VectorView(std::span<const double> values) noexcept  // NOLINT: implicit, as a span is
      : origin_(values.data()), size_(values.size()), stride_(1) {}
  VectorView(const std::vector<double>& values) noexcept  // NOLINT
      : VectorView(std::span<const double>(values)) {}
  // A checked view: element i is buffer[offset + i * stride].
  static Result<VectorView, MlError> over(std::span<const double> buffer, std::size_t offset, std::size_t size,
                                          std::ptrdiff_t stride);

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::ptrdiff_t stride() const noexcept { return stride_; }
  const double* data() const noexcept { return origin_; }
  double operator[](std::size_t i) const noexcept { return origin_[static_cast<std::ptrdiff_t>(i) * stride_]; }
  // The vector as a one-row matrix (for check_finite and the like).
  MatrixView as_row() const noexcept { return MatrixView(origin_, size_ == 0 ? 0 : 1, size_, 0, stride_); }
  std::vector<double> to_vector() const;

 private:
  const double* origin_ = nullptr;
  std::size_t size_ = 0;
  std::ptrdiff_t stride_ = 1;
};

// An owned, contiguous row-major float64 matrix.
class Matrix {
 public:
  Matrix() = default;
  // rows x cols zeros, a large matrix in huge pages where the kernel gives
  // them (output_buffer.hpp). The caller bounds the size first
  // (check_dense_size) when the shape comes from outside.
  Matrix(std::size_t rows, std::size_t cols);
  // Takes `values` (row-major, rows * cols of them); InvalidInput when the
  // count differs.
  static Result<Matrix, MlError> from_values(std::size_t rows, std::size_t cols, std::vector<double> values);

  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  std::size_t size() const noexcept { return values_.size(); }
  double& operator()(std::size_t i, std::size_t j) noexcept { return values_[i * cols_ + j]; }
  double operator()(std::size_t i, std::size_t j) const noexcept { return values_[i * cols_ + j]; }
  std::span<double> values() noexcept { return values_; }
  std::span<const double> values() const noexcept { return values_; }
  MatrixView view() const noexcept {
    return MatrixView(values_.data(), rows_, cols_, static_cast<std::ptrdiff_t>(cols_), 1);
  }
  operator MatrixView() const noexcept { return view(); }  // NOLINT: a matrix reads as its view

  friend bool operator==(const Matrix&, const Matrix&) = default;

 private:
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<double> values_;
};

}  // namespace quorvel::ml
