/*
 * Computes per-column statistics, affine steps and a bounded exponential over arrays of double,
 * choosing AVX2 with FMA or baseline code at run time. The loop bodies are force-inlined impl_
 * functions; wrappers compile them for each target and wide() picks one per call. The matrix
 * kernels keep the column loop innermost, so vector lanes run across columns while a column's
 * values are still combined in row order. The statistics are folded into arrays the caller has
 * already given starting values.
 */
#include "ml/preprocessing/column_kernels.hpp"

#include <cmath>
#include <cstdint>

namespace quorvel::ml::preprocessing::detail {
namespace {

// Forced inlining lets the body take on the instruction set of the wrapper it lands in; as a
// separate function it would stay baseline code. sum is added to, so the caller zeroes it for a
// plain total.
[[gnu::always_inline]] inline void impl_add_column_sums(const double* x, std::size_t rows, std::size_t cols, double* sum) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    for (std::size_t j = 0; j < cols; ++j) sum[j] += row[j];
  }
}

// Keeps the running mean in m and the sum of squared deviations in s. From zeros, a column 2, 4
// gives m = 2, s = 0, then delta = 2, m = 3, s = (4 - 3) * 2 = 2. The count restarts at 1 on each
// call, so a second call does not continue an earlier block.
[[gnu::always_inline]] inline void impl_variance_update(const double* x, std::size_t rows, std::size_t cols, double* m,
                                      double* s) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    const double k = static_cast<double>(i + 1);
    for (std::size_t j = 0; j < cols; ++j) {
      const double v = row[j];
      const double delta = v - m[j];
      m[j] += delta / k;
      // Needs delta from before m moved and v - m[j] from after. std::fma rounds once on either
      // target, so the bits agree.
      s[j] = std::fma(v - m[j], delta, s[j]);
    }
  }
}

[[gnu::always_inline]] inline void impl_column_min_max(const double* x, std::size_t rows, std::size_t cols, double* lo,
                                     double* hi) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    for (std::size_t j = 0; j < cols; ++j) {
      const double v = row[j];
      // A NaN in v fails both comparisons and leaves lo and hi unchanged.
      lo[j] = v < lo[j] ? v : lo[j];
      hi[j] = v > hi[j] ? v : hi[j];
    }
  }
}

[[gnu::always_inline]] inline void impl_column_max_abs(const double* x, std::size_t rows, std::size_t cols, double* top) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    for (std::size_t j = 0; j < cols; ++j) {
      const double a = std::fabs(row[j]);
      top[j] = a > top[j] ? a : top[j];
    }
  }
}

[[gnu::always_inline]] inline void impl_subtract_divide(const double* x, std::size_t rows, std::size_t cols, const double* sub,
                                      const double* div, double* out) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    double* dst = out + i * cols;
    // Reading and writing the same index is what lets out be x; a partly overlapping out could
    // overwrite values not yet read. A zero div[j] gives Inf or NaN.
    for (std::size_t j = 0; j < cols; ++j) dst[j] = (row[j] - sub[j]) / div[j];
  }
}

[[gnu::always_inline]] inline void impl_multiply_add(const double* x, std::size_t rows, std::size_t cols, const double* mul,
                                   const double* add, double* out) noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    double* dst = out + i * cols;
    // Equal bits on both targets depend on the product being rounded before the sum, so the build
    // must not contract this into an fma.
    for (std::size_t j = 0; j < cols; ++j) dst[j] = row[j] * mul[j] + add[j];
  }
}

}  // namespace
}  // namespace quorvel::ml::preprocessing::detail

namespace quorvel::ml::preprocessing::detail {
namespace {

// p * r + c, fused where the build has the instruction (the screen's
// values need not match between builds; everything else here does).
template <bool Fused>
[[gnu::always_inline]] inline double step(double p, double r, double c) noexcept {
  if constexpr (Fused) {
    return std::fma(p, r, c);
  } else {
    return p * r + c;
  }
}

// e^y for |y| <= 700: y = n ln 2 + r with |r| <= ln 2 / 2 (n by the
// shifter's rounding, ln 2 in two parts), e^r by its Taylor series to r^13
// (truncation below 1e-17), 2^n added to the exponent bits. All of it
// vectorises: no table, no branch, no float-to-int conversion.
template <bool Fused>
[[gnu::always_inline]] inline double exp_bounded(double y) noexcept {
  constexpr double kShifter = 0x1.8p52;
  constexpr double kLog2e = 1.4426950408889634;
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  // Adding 1.5 * 2^52 leaves no room for a fraction, so the sum rounds to a whole number held in
  // the low mantissa bits. For y = 1, 1.4427 becomes n = 1 and r is about 0.3069. Compiler
  // reassociation would fold this step and the next away.
  const double shifted = y * kLog2e + kShifter;
  const double n = shifted - kShifter;
  // kLn2Hi ends in enough zero bits for n * kLn2Hi to be exact in this range; kLn2Lo then supplies
  // the rest of ln 2.
  const double r = (y - n * kLn2Hi) - n * kLn2Lo;
  double p = 1.0 / 6227020800.0;
  p = step<Fused>(p, r, 1.0 / 479001600.0);
  p = step<Fused>(p, r, 1.0 / 39916800.0);
  p = step<Fused>(p, r, 1.0 / 3628800.0);
  p = step<Fused>(p, r, 1.0 / 362880.0);
  p = step<Fused>(p, r, 1.0 / 40320.0);
  p = step<Fused>(p, r, 1.0 / 5040.0);
  p = step<Fused>(p, r, 1.0 / 720.0);
  p = step<Fused>(p, r, 1.0 / 120.0);
  p = step<Fused>(p, r, 1.0 / 24.0);
  p = step<Fused>(p, r, 1.0 / 6.0);
  p = step<Fused>(p, r, 0.5);
  p = step<Fused>(p, r, 1.0);
  p = step<Fused>(p, r, 1.0);
  std::uint64_t bits, shift_bits;
  __builtin_memcpy(&bits, &p, sizeof bits);
  __builtin_memcpy(&shift_bits, &shifted, sizeof shift_bits);
  constexpr std::uint64_t kShifterBits = 0x4338000000000000ULL;
  // The difference is n in two's complement, moved up to the exponent field; a negative n wraps
  // and lowers the exponent. For y = 1, p is about 1.3591 and doubles to 2.7183. The bound on y
  // keeps n within about 1010 either way, so the result stays a normal number.
  bits += (shift_bits - kShifterBits) << 52;
  double out;
  __builtin_memcpy(&out, &bits, sizeof out);
  return out;
}

template <bool Fused>
[[gnu::always_inline]] inline ScreenSums impl_exp_minus_one_scaled(const double* logs, std::size_t n, double a, double scale,
                                                 double* out) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = (exp_bounded<Fused>(a * logs[i]) - 1.0) * scale;
  // Four running sums and maxima, so the reductions vectorise too (this is
  // the screening pass; its sums need not be in row order).
  double sum[4] = {0, 0, 0, 0}, largest[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  // Leftovers go to lane 0: with n = 10, elements 8 and 9 are added there. With n = 0 both results
  // are 0.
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

// For t = 1, 2, 3, 4, 5 and mean 3 the lanes hold 4, 1, 0, 1, the leftover element adds 4 to lane
// 0, and the result is 10.
[[gnu::always_inline]] inline double impl_centred_squares(const double* t, std::size_t n, double mean) noexcept {
  double s[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t l = 0; l < 4; ++l) s[l] += (t[i + l] - mean) * (t[i + l] - mean);
  }
  for (; i < n; ++i) s[0] += (t[i] - mean) * (t[i] - mean);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

}  // namespace
}  // namespace quorvel::ml::preprocessing::detail

namespace quorvel::ml::preprocessing::detail {
namespace {

// Every kernel twice: for AVX2 with FMA and for the baseline, chosen once
// at first use. (A target_clones "arch=" clone would be taken only on that
// exact processor model.)
bool wide() {
  // A function-local static is initialised once even when threads race to the first call. Both
  // features are tested because the wide wrappers are built with both.
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return yes;
}

}  // namespace

// args must repeat the parameter names in order, and a matching impl_ function must be defined
// above.
#define QV_DISPATCHED(ret, name, params, args)                                   \
  __attribute__((target("avx2,fma"))) static ret name##_wide params noexcept { \
    return impl_##name args;                                                   \
  }                                                                            \
  static ret name##_base params noexcept { return impl_##name args; }          \
  ret name params noexcept { return wide() ? name##_wide args : name##_base args; }

QV_DISPATCHED(void, add_column_sums, (const double* x, std::size_t rows, std::size_t cols, double* sum),
              (x, rows, cols, sum))
QV_DISPATCHED(void, variance_update, (const double* x, std::size_t rows, std::size_t cols, double* m, double* s),
              (x, rows, cols, m, s))
QV_DISPATCHED(void, column_min_max, (const double* x, std::size_t rows, std::size_t cols, double* lo, double* hi),
              (x, rows, cols, lo, hi))
QV_DISPATCHED(void, column_max_abs, (const double* x, std::size_t rows, std::size_t cols, double* top),
              (x, rows, cols, top))
QV_DISPATCHED(void, subtract_divide,
              (const double* x, std::size_t rows, std::size_t cols, const double* sub, const double* div, double* out),
              (x, rows, cols, sub, div, out))
QV_DISPATCHED(void, multiply_add,
              (const double* x, std::size_t rows, std::size_t cols, const double* mul, const double* add, double* out),
              (x, rows, cols, mul, add, out))
__attribute__((target("avx2,fma"))) static ScreenSums exp_minus_one_scaled_wide(const double* logs, std::size_t n,
                                                                              double a, double scale,
                                                                              double* out) noexcept {
  return impl_exp_minus_one_scaled<true>(logs, n, a, scale, out);
}
// Written out by hand because the two targets need different template arguments, which the macro
// has no way to pass.
ScreenSums exp_minus_one_scaled(const double* logs, std::size_t n, double a, double scale, double* out) noexcept {
  return wide() ? exp_minus_one_scaled_wide(logs, n, a, scale, out)
                : impl_exp_minus_one_scaled<false>(logs, n, a, scale, out);
}
QV_DISPATCHED(double, centred_squares, (const double* t, std::size_t n, double mean), (t, n, mean))

}  // namespace quorvel::ml::preprocessing::detail
