#include "ml/preprocessing/column_kernels.hpp"

#include <cmath>

namespace quorvel::ml::preprocessing::detail {

#define QV_COLUMN_KERNEL __attribute__((target_clones("arch=haswell", "default")))

QV_COLUMN_KERNEL void add_column_sums(const double* x, std::size_t rows, std::size_t cols, double* sum) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    for (std::size_t j = 0; j < cols; ++j) sum[j] += row[j];
  }
}

QV_COLUMN_KERNEL void variance_update(const double* x, std::size_t rows, std::size_t cols, double* m,
                                      double* s) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    const double k = static_cast<double>(i + 1);
    for (std::size_t j = 0; j < cols; ++j) {
      const double v = row[j];
      const double delta = v - m[j];
      m[j] += delta / k;
      s[j] = std::fma(v - m[j], delta, s[j]);
    }
  }
}

QV_COLUMN_KERNEL void column_min_max(const double* x, std::size_t rows, std::size_t cols, double* lo,
                                     double* hi) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    for (std::size_t j = 0; j < cols; ++j) {
      const double v = row[j];
      lo[j] = v < lo[j] ? v : lo[j];
      hi[j] = v > hi[j] ? v : hi[j];
    }
  }
}

QV_COLUMN_KERNEL void column_max_abs(const double* x, std::size_t rows, std::size_t cols, double* top) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    for (std::size_t j = 0; j < cols; ++j) {
      const double a = std::fabs(row[j]);
      top[j] = a > top[j] ? a : top[j];
    }
  }
}

QV_COLUMN_KERNEL void subtract_divide(const double* x, std::size_t rows, std::size_t cols, const double* sub,
                                      const double* div, double* out) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    double* dst = out + i * cols;
    for (std::size_t j = 0; j < cols; ++j) dst[j] = (row[j] - sub[j]) / div[j];
  }
}

QV_COLUMN_KERNEL void multiply_add(const double* x, std::size_t rows, std::size_t cols, const double* mul,
                                   const double* add, double* out) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    double* dst = out + i * cols;
    for (std::size_t j = 0; j < cols; ++j) dst[j] = row[j] * mul[j] + add[j];
  }
}

}  // namespace quorvel::ml::preprocessing::detail
