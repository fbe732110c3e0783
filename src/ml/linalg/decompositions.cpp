#include "ml/linalg/decompositions.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/cpu_clones.hpp"
#include "ml/core/pool.hpp"
#include "ml/linalg/blas.hpp"
#include "ml/linalg/dense.hpp"

namespace quorvel::ml::linalg {

namespace {

lapack_int lp(std::size_t v) { return static_cast<lapack_int>(v); }

// dgesdd into u (m x ucols) and vt (vtrows x n); jobz 'A' or 'S'.
Result<SvdResult, MlError> gesdd(MatrixView a, bool full) {
  const std::size_t m = a.rows();
  const std::size_t n = a.cols();
  const std::size_t k = std::min(m, n);
  QV_TRY(check_dense_size(m, n));
  const std::size_t ucols = full ? m : k;
  const std::size_t vtrows = full ? n : k;
  QV_TRY(check_dense_size(m, ucols));
  QV_TRY(check_dense_size(vtrows, n));
  if (k == 0) return SvdResult{dense::identity(m, ucols), {}, dense::identity(vtrows, n)};

  // A row-major m x n buffer is the column-major n x m transpose, whose SVD
  // a^T = V S U^T gives this one's factors already in row-major order:
  // LAPACK's left factor (n x vtrows, column-major) is our Vt, its right
  // factor (ucols x m, column-major) our U. No transposing copies.
  std::vector<double> work(m * n);
  const Matrix copy = a.is_contiguous_row_major() ? Matrix() : a.to_matrix();
  const double* source = a.is_contiguous_row_major() ? a.data() : copy.values().data();
  std::copy_n(source, m * n, work.begin());
  std::vector<double> s(k);
  std::vector<double> u(m * ucols);
  std::vector<double> vt(vtrows * n);
  const lapack_int info = LAPACKE_dgesdd(LAPACK_COL_MAJOR, full ? 'A' : 'S', lp(n), lp(m), work.data(), lp(n),
                                         s.data(), vt.data(), lp(n), u.data(), lp(ucols));
  if (info != 0) {
    // Non-finite input gives non-finite factors, as the callers expect
    // (they run check_finite first); a finite matrix that does not
    // converge is a real failure.
    if (!dense::has_non_finite(a)) return Err(MlError::linear_algebra("SVD did not converge"));
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    std::fill(s.begin(), s.end(), kNan);
    std::fill(u.begin(), u.end(), kNan);
    std::fill(vt.begin(), vt.end(), kNan);
  }
  QV_TRY_ASSIGN(Matrix u_rows, Matrix::from_values(m, ucols, std::move(u)));
  QV_TRY_ASSIGN(Matrix vt_rows, Matrix::from_values(vtrows, n, std::move(vt)));
  return SvdResult{std::move(u_rows), std::move(s), std::move(vt_rows)};
}

// About half a megabyte of doubles: a block of rows of up to 181 columns
// this size stays in the second-level cache while it is reduced (wider
// blocks take 2n rows, the fewest a block may have).
constexpr std::size_t kCachedBlockValues = 65536;
// A worker keeps its block buffer between calls up to this many values; a
// larger one is its call's alone, so no thread holds it afterwards.
constexpr std::size_t kKeptBufferValues = 4 * kCachedBlockValues;

// Four lanes as one value, so a strip of sums stays in registers; the
// operations are lane by lane, so each column's bits are a scalar loop's.
using Lanes4 = double __attribute__((vector_size(32)));

inline __attribute__((always_inline)) void load4(Lanes4& v, const double* p) { __builtin_memcpy(&v, p, sizeof v); }

inline __attribute__((always_inline)) void store4(double* p, const Lanes4& v) { __builtin_memcpy(p, &v, sizeof v); }

// The row stride of a reduced block: its n columns, b as one more, and
// zeros to a multiple of four lanes.
std::size_t block_stride(std::size_t n) { return (n + 1 + 3) / 4 * 4; }

// w[c .. c + 4L) = sum over rows i of v[i] row_i[c .. c + 4L), rows in
// order.
template <std::size_t L>
inline __attribute__((always_inline)) void strip_weighted_sum(const double* a, std::size_t ld, std::size_t first,
                                                              std::size_t count, const double* v, std::size_t c,
                                                              double* w) {
  Lanes4 s[L] = {};
  for (std::size_t i = first; i < count; ++i) {
    const Lanes4 vi = {v[i], v[i], v[i], v[i]};
    const double* row = a + i * ld + c;
    for (std::size_t q = 0; q < L; ++q) {
      Lanes4 x;
      load4(x, row + 4 * q);
      s[q] += vi * x;
    }
  }
  for (std::size_t q = 0; q < L; ++q) store4(w + c + 4 * q, s[q]);
}

// row_i[c .. c + 4L) -= v[i] w[c .. c + 4L) for every row i.
template <std::size_t L>
inline __attribute__((always_inline)) void strip_subtract(double* a, std::size_t ld, std::size_t first,
                                                          std::size_t count, const double* v, std::size_t c,
                                                          const double* w) {
  Lanes4 ws[L];
  for (std::size_t q = 0; q < L; ++q) load4(ws[q], w + c + 4 * q);
  for (std::size_t i = first; i < count; ++i) {
    const Lanes4 vi = {v[i], v[i], v[i], v[i]};
    double* row = a + i * ld + c;
    for (std::size_t q = 0; q < L; ++q) {
      Lanes4 x;
      load4(x, row + 4 * q);
      store4(row + 4 * q, x - vi * ws[q]);
    }
  }
}

// The norm of column k of rows first .. count. Squares that overflow, or
// that fall below the normal range and lose their digits (or vanish), are
// summed again over values scaled by the largest.
double norm_below(const double* a, std::size_t ld, std::size_t first, std::size_t count, std::size_t k) {
  double sum = 0.0;
  for (std::size_t i = first; i < count; ++i) sum += a[i * ld + k] * a[i * ld + k];
  constexpr double kTiny = 0x1p-900;
  constexpr double kHuge = 0x1p+900;
  if (sum < kHuge && sum >= kTiny) return std::sqrt(sum);
  // A NaN stays one (the largest below would pass over it), so non-finite
  // input still gives non-finite factors.
  if (std::isnan(sum)) return sum;
  double largest = 0.0;
  for (std::size_t i = first; i < count; ++i) largest = std::max(largest, std::fabs(a[i * ld + k]));
  if (!(largest > 0.0) || std::isinf(largest)) return largest;
  double scaled = 0.0;
  for (std::size_t i = first; i < count; ++i) {
    const double t = a[i * ld + k] / largest;
    scaled += t * t;
  }
  return largest * std::sqrt(scaled);
}

// Householder QR of the `count` >= n rows of a block laid out by
// adjusted_block (n columns, then b, then zero padding to `ld`), in place:
// R (n x n, upper, row-major) into r_out and the first n entries of Q^T b
// into c_out. The reflectors are LAPACK's (dlarfg: beta = -sign(alpha) |x|,
// none where the column below the diagonal is zero), b reflected as one
// more column. Each reflection streams the cached block row by row, four
// columns a lane; `v` holds the reflector (count values). Written here
// rather than called through LAPACK: its unblocked QR makes two BLAS
// level-2 calls a column, and the BLAS takes a process-wide lock for each
// call's buffer, which threads reducing blocks side by side then queue on.
QUORVEL_ML_AVX2_CLONES void reduce_rows(double* a, std::size_t count, std::size_t n, double* __restrict v,
                                        double* __restrict w, double* r_out, double* c_out) {
  const std::size_t ld = block_stride(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double below = norm_below(a, ld, k + 1, count, k);
    if (below == 0.0) continue;  // H = I, as dlarfg leaves it
    const double alpha = a[k * ld + k];
    const double beta = -std::copysign(std::hypot(alpha, below), alpha);
    const double tau = (beta - alpha) / beta;
    // Divided rather than multiplied by 1 / (alpha - beta): for values
    // near the bottom of the range that reciprocal overflows, while
    // |alpha - beta| >= |a_ik| keeps every quotient within [-1, 1].
    const double pivot = alpha - beta;
    for (std::size_t i = k + 1; i < count; ++i) v[i] = a[i * ld + k] / pivot;
    a[k * ld + k] = beta;
    // w = tau (row k + sum_i v_i row_i), then every row less v_i w, over
    // the columns right of k. The strips start at the lane boundary at or
    // below k + 1: below row k the columns left of k + 1 are no longer
    // read (the reflectors are kept in v, R in the rows above), so they
    // may take the update, and row k is updated from k + 1 on alone.
    const std::size_t c0 = (k + 1) / 4 * 4;
    std::size_t c = c0;
    for (; c + 16 <= ld; c += 16) strip_weighted_sum<4>(a, ld, k + 1, count, v, c, w);
    switch ((ld - c) / 4) {
      case 3: strip_weighted_sum<3>(a, ld, k + 1, count, v, c, w); break;
      case 2: strip_weighted_sum<2>(a, ld, k + 1, count, v, c, w); break;
      case 1: strip_weighted_sum<1>(a, ld, k + 1, count, v, c, w); break;
      default: break;
    }
    for (std::size_t j = c0; j < ld; ++j) w[j] = tau * (a[k * ld + j] + w[j]);
    for (std::size_t j = k + 1; j <= n; ++j) a[k * ld + j] -= w[j];
    for (c = c0; c + 16 <= ld; c += 16) strip_subtract<4>(a, ld, k + 1, count, v, c, w);
    switch ((ld - c) / 4) {
      case 3: strip_subtract<3>(a, ld, k + 1, count, v, c, w); break;
      case 2: strip_subtract<2>(a, ld, k + 1, count, v, c, w); break;
      case 1: strip_subtract<1>(a, ld, k + 1, count, v, c, w); break;
      default: break;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) r_out[i * n + j] = j >= i ? a[i * ld + j] : 0.0;
    c_out[i] = a[i * ld + n];
  }
}

// Rows r0 .. r1 of `a`, adjusted, into `out` with the block layout of
// reduce_rows: stride block_stride(n), b[i] after the n columns, zeros
// after that.
void adjusted_block(MatrixView a, VectorView b, const RowAdjustment& adjust, std::size_t r0, std::size_t r1,
                    double* out) {
  const std::size_t n = a.cols();
  const std::size_t ld = block_stride(n);
  write_adjusted_rows(a, adjust, r0, r1, out, ld);
  for (std::size_t i = r0; i < r1; ++i) {
    double* row = out + (i - r0) * ld;
    row[n] = b[i];
    for (std::size_t j = n + 1; j < ld; ++j) row[j] = 0.0;
  }
}

double standard_normal(MlRng& rng) {
  double u1 = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
  if (u1 < 1e-15) u1 = 1e-15;
  const double u2 = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

}  // namespace

void write_adjusted_rows(MatrixView a, const RowAdjustment& adjust, std::size_t r0, std::size_t r1, double* out,
                         std::size_t stride) {
  const std::size_t n = a.cols();
  const bool contiguous = a.is_contiguous_row_major();
  for (std::size_t i = r0; i < r1; ++i) {
    double* row = out + (i - r0) * stride;
    if (contiguous) {
      std::copy_n(a.data() + i * n, n, row);
    } else {
      for (std::size_t j = 0; j < n; ++j) row[j] = a(i, j);
    }
    if (!adjust.shift.empty()) {
      for (std::size_t j = 0; j < n; ++j) row[j] -= adjust.shift[j];
    }
    if (!adjust.row_scale.empty()) {
      const double s = adjust.row_scale[i];
      for (std::size_t j = 0; j < n; ++j) row[j] *= s;
    }
  }
}

Result<SvdResult, MlError> svd(MatrixView a) { return gesdd(a, true); }

Result<SvdResult, MlError> thin_svd(MatrixView a) { return gesdd(a, false); }

Result<ProjectedSvd, MlError> projected_svd(MatrixView a, VectorView b, const RowAdjustment& adjust) {
  const std::size_t m = a.rows();
  const std::size_t n = a.cols();
  if (b.size() != m) {
    return Err(MlError::dimension_mismatch(std::to_string(m) + " samples", std::to_string(b.size()) + " samples"));
  }
  if ((!adjust.shift.empty() && adjust.shift.size() != n) ||
      (!adjust.row_scale.empty() && adjust.row_scale.size() != m)) {
    return Err(MlError::invalid_input("the row adjustment does not match the matrix"));
  }
  if (n == 0 || m < 2 * n) {
    Matrix adjusted(m, n);
    write_adjusted_rows(a, adjust, 0, m, adjusted.values().data(), n);
    QV_TRY_ASSIGN(SvdResult f, thin_svd(adjusted));
    std::vector<double> utb(f.s.size(), 0.0);
    for (std::size_t i = 0; i < m; ++i) {
      const double bi = b[i];
      for (std::size_t j = 0; j < utb.size(); ++j) utb[j] += f.u(i, j) * bi;
    }
    return ProjectedSvd{std::move(f.s), std::move(f.vt), std::move(utb)};
  }
  // Tall: reduce to R (n x n) and Q^T b, then decompose only R. The rows
  // are reduced block by block, each block small enough to stay in cache
  // (a Householder QR of 50 columns is mostly matrix-vector work, which
  // over a whole 100,000-row matrix runs at memory speed), and the stacked
  // blocks' R factors are reduced again the same way: an orthogonal
  // transformation throughout, so the result is a's R up to rounding.
  const std::size_t block_rows = std::max<std::size_t>(2 * n, kCachedBlockValues / n);
  const std::size_t blocks = std::max<std::size_t>(m / block_rows, 1);
  Matrix stacked(blocks * n, n);
  std::vector<double> stacked_b(blocks * n);
  // The blocks are independent and fixed by the shape alone, so they run
  // as pool tasks and the result does not depend on the thread count.
  auto reduce_block = [&](std::size_t k) {
    const std::size_t r0 = k * m / blocks;
    const std::size_t r1 = (k + 1) * m / blocks;
    // A worker keeps a small block buffer between calls: a fresh one a
    // block would be mapped and faulted in every time.
    thread_local std::vector<double> kept;
    const std::size_t rows = r1 - r0;
    const std::size_t ld = block_stride(n);
    const std::size_t values = rows * ld + rows + ld;
    std::vector<double> own;
    std::vector<double>& buffer = values <= kKeptBufferValues ? kept : own;
    buffer.resize(values);
    double* block = buffer.data();
    adjusted_block(a, b, adjust, r0, r1, block);
    reduce_rows(block, rows, n, block + rows * ld, block + rows * ld + rows, stacked.values().data() + k * n * n,
                stacked_b.data() + k * n);
  };
  if (blocks == 1) {
    reduce_block(0);
    QV_TRY_ASSIGN(SvdResult f, thin_svd(stacked));
    std::vector<double> utb(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) utb[j] += f.u(i, j) * stacked_b[i];
    }
    return ProjectedSvd{std::move(f.s), std::move(f.vt), std::move(utb)};
  }
  for_each_index(blocks, reduce_block);
  return projected_svd(stacked, stacked_b);
}

Result<QrResult, MlError> qr(MatrixView a) {
  const std::size_t m = a.rows();
  const std::size_t n = a.cols();
  const std::size_t k = std::min(m, n);
  QV_TRY(check_dense_size(m, n));
  if (k == 0) return QrResult{Matrix(m, 0), Matrix(0, n)};

  std::vector<double> work = dense::column_major(a);
  std::vector<double> tau(k);
  LAPACKE_dgeqrf(LAPACK_COL_MAJOR, lp(m), lp(n), work.data(), lp(m), tau.data());
  Matrix r(k, n);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = i; j < n; ++j) r(i, j) = work[i + j * m];
  }
  // The reflectors sit below the diagonal of the first k columns.
  std::vector<double> q(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(m * k));
  LAPACKE_dorgqr(LAPACK_COL_MAJOR, lp(m), lp(k), lp(k), q.data(), lp(m), tau.data());
  return QrResult{dense::from_column_major(q.data(), m, k, m), std::move(r)};
}

Result<Matrix, MlError> randomized_range_finder(MatrixView a, std::size_t size, std::size_t n_iter, MlRng& rng) {
  const std::size_t n = a.cols();
  QV_TRY(check_dense_size(n, size));
  QV_TRY(check_dense_size(a.rows(), size));
  Matrix omega(n, size);
  for (auto& v : omega.values()) v = standard_normal(rng);
  Matrix y = blas::product(a, omega);
  for (std::size_t it = 0; it < n_iter; ++it) {
    QV_TRY_ASSIGN(QrResult qy, qr(y));
    const Matrix z = blas::product(a.transposed(), qy.q);
    QV_TRY_ASSIGN(QrResult qz, qr(z));
    y = blas::product(a, qz.q);
  }
  QV_TRY_ASSIGN(QrResult last, qr(y));
  return std::move(last.q);
}

Result<SvdResult, MlError> randomized_svd(MatrixView a, std::size_t n_components, std::size_t n_oversamples,
                                          std::size_t n_iter, MlRng& rng) {
  if (n_components == 0) return Err(MlError::invalid_parameter("n_components", "must be >= 1"));
  const std::size_t wanted =
      n_oversamples > std::numeric_limits<std::size_t>::max() - n_components ? std::numeric_limits<std::size_t>::max()
                                                                             : n_components + n_oversamples;
  const std::size_t size = std::min({a.rows(), a.cols(), wanted});
  QV_TRY_ASSIGN(Matrix q, randomized_range_finder(a, size, n_iter, rng));
  const Matrix b = blas::product(q.view().transposed(), a);
  // The thin SVD of the small matrix: only its first K rows of Vt are kept.
  QV_TRY_ASSIGN(SvdResult small, thin_svd(b));
  const Matrix u_full = blas::product(q, small.u);
  const std::size_t k = std::min(n_components, small.s.size());

  Matrix u(u_full.rows(), k);
  for (std::size_t i = 0; i < u.rows(); ++i) {
    for (std::size_t j = 0; j < k; ++j) u(i, j) = u_full(i, j);
  }
  Matrix vt(k, small.vt.cols());
  std::copy_n(small.vt.values().begin(), vt.size(), vt.values().begin());
  small.s.resize(k);
  return SvdResult{std::move(u), std::move(small.s), std::move(vt)};
}

void svd_flip(Matrix& u, Matrix& vt) {
  for (std::size_t j = 0; j < u.cols(); ++j) {
    if (u.rows() == 0) return;
    std::size_t best = 0;
    double best_abs = -1.0;
    for (std::size_t i = 0; i < u.rows(); ++i) {
      const double v = std::fabs(u(i, j));
      if (v >= best_abs) {
        best_abs = v;
        best = i;
      }
    }
    if (!(u(best, j) < 0)) continue;
    for (std::size_t i = 0; i < u.rows(); ++i) u(i, j) = -u(i, j);
    if (vt.cols() > 0 && j < vt.rows()) {
      for (std::size_t c = 0; c < vt.cols(); ++c) vt(j, c) = -vt(j, c);
    }
  }
}

}  // namespace quorvel::ml::linalg
