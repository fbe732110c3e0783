// The column loops of the scalers over a contiguous row-major block of
// rows x cols values: statistics in row order and the per-column affine
// steps. Compiled with the loop vectoriser and for AVX2 with FMA beside the
// baseline (chosen at first use); each element sees exactly the operations
// written, in that order, so both give the same bits (all but the power
// search's screening exponential, fused where FMA exists). Internal.
#pragma once

#include <cstddef>

namespace quorvel::ml::preprocessing::detail {

// sum[j] += x(i, j), rows in order.
void add_column_sums(const double* x, std::size_t rows, std::size_t cols, double* sum) noexcept;
// The one-pass variance update, row k = 1..rows: delta = x - m; m += delta / k;
// s = fma(x - m, delta, s). m and s start as the caller set them.
void variance_update(const double* x, std::size_t rows, std::size_t cols, double* m, double* s) noexcept;
// lo[j] = min(lo[j], x), hi[j] = max(hi[j], x) (finite input).
void column_min_max(const double* x, std::size_t rows, std::size_t cols, double* lo, double* hi) noexcept;
// top[j] = max(top[j], |x|).
void column_max_abs(const double* x, std::size_t rows, std::size_t cols, double* top) noexcept;
// out = (x - sub[j]) / div[j]; out may be x.
void subtract_divide(const double* x, std::size_t rows, std::size_t cols, const double* sub, const double* div,
                     double* out) noexcept;
// out = x * mul[j] + add[j] (a product, then a sum); out may be x.
void multiply_add(const double* x, std::size_t rows, std::size_t cols, const double* mul, const double* add,
                  double* out) noexcept;

}  // namespace quorvel::ml::preprocessing::detail

namespace quorvel::ml::preprocessing::detail {

// The power search's screening pass: out[i] = (e^(a * logs[i]) - 1) * scale
// with e^y from a polynomial within a few units in the last place (|a *
// logs[i]| <= 700, which the caller checks), and the sum and largest
// magnitude of out. Not the C library's exp: the search re-evaluates every
// point it keeps with the library's pow.
struct ScreenSums {
  double sum = 0;
  double largest = 0;
};
ScreenSums exp_minus_one_scaled(const double* logs, std::size_t n, double a, double scale, double* out) noexcept;
// Σ (t - mean)².
double centred_squares(const double* t, std::size_t n, double mean) noexcept;

}  // namespace quorvel::ml::preprocessing::detail
