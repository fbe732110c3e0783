#include "ml/preprocessing/column_kernels.hpp"

#include <cmath>
#include <cstdint>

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

namespace quorvel::ml::preprocessing::detail {
namespace {

// e^y for |y| <= 700: y = n ln 2 + r with |r| <= ln 2 / 2 (n by the
// shifter's rounding, ln 2 in two parts), e^r by its Taylor series to r^13
// (truncation below 1e-17), 2^n added to the exponent bits. All of it
// vectorises: no table, no branch, no float-to-int conversion.
inline double exp_bounded(double y) noexcept {
  constexpr double kShifter = 0x1.8p52;
  constexpr double kLog2e = 1.4426950408889634;
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  const double shifted = y * kLog2e + kShifter;
  const double n = shifted - kShifter;
  const double r = (y - n * kLn2Hi) - n * kLn2Lo;
  double p = 1.0 / 6227020800.0;
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  std::uint64_t bits, shift_bits;
  __builtin_memcpy(&bits, &p, sizeof bits);
  __builtin_memcpy(&shift_bits, &shifted, sizeof shift_bits);
  constexpr std::uint64_t kShifterBits = 0x4338000000000000ULL;
  bits += (shift_bits - kShifterBits) << 52;
  double out;
  __builtin_memcpy(&out, &bits, sizeof out);
  return out;
}

}  // namespace

QV_COLUMN_KERNEL ScreenSums exp_minus_one_scaled(const double* logs, std::size_t n, double a, double scale,
                                                 double* out) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = (exp_bounded(a * logs[i]) - 1.0) * scale;
  // Four running sums and maxima, so the reductions vectorise too (this is
  // the screening pass; its sums need not be in row order).
  double sum[4] = {0, 0, 0, 0}, largest[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t l = 0; l < 4; ++l) {
      const double t = out[i + l];
      sum[l] += t;
      const double m = std::fabs(t);
      largest[l] = m > largest[l] ? m : largest[l];
    }
  }
  for (; i < n; ++i) {
    sum[0] += out[i];
    largest[0] = std::fabs(out[i]) > largest[0] ? std::fabs(out[i]) : largest[0];
  }
  return {(sum[0] + sum[1]) + (sum[2] + sum[3]),
          std::fmax(std::fmax(largest[0], largest[1]), std::fmax(largest[2], largest[3]))};
}

QV_COLUMN_KERNEL double centred_squares(const double* t, std::size_t n, double mean) noexcept {
  double s[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t l = 0; l < 4; ++l) s[l] += (t[i + l] - mean) * (t[i + l] - mean);
  }
  for (; i < n; ++i) s[0] += (t[i] - mean) * (t[i] - mean);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

}  // namespace quorvel::ml::preprocessing::detail
