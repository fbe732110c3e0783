#include "ml/linalg/decompositions.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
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

// About half a megabyte of doubles: a block of rows this size stays in the
// second-level cache while it is reduced.
constexpr std::size_t kCachedBlockValues = 65536;

// QR of `count` >= n rows of a row-major n-column matrix (overwritten) and
// the matching entries of b (overwritten): R (n x n, upper, row-major) into
// r_out and the first n entries of Q^T b into c_out. The row-major buffer is
// the column-major n x count transpose, whose LQ factorisation is the rows'
// QR, so R = L^T is the upper triangle of the buffer's first n rows.
void reduce_rows(double* rows, std::size_t count, std::size_t n, double* b, double* r_out, double* c_out) {
  std::vector<double> tau(n);
  LAPACKE_dgelqf(LAPACK_COL_MAJOR, lp(n), lp(count), rows, lp(n), tau.data());
  LAPACKE_dormlq(LAPACK_COL_MAJOR, 'L', 'N', lp(count), 1, lp(n), rows, lp(n), tau.data(), b, lp(count));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) r_out[i * n + j] = j >= i ? rows[i * n + j] : 0.0;
    c_out[i] = b[i];
  }
}

double standard_normal(MlRng& rng) {
  double u1 = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
  if (u1 < 1e-15) u1 = 1e-15;
  const double u2 = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

}  // namespace

Result<SvdResult, MlError> svd(MatrixView a) { return gesdd(a, true); }

Result<SvdResult, MlError> thin_svd(MatrixView a) { return gesdd(a, false); }

Result<ProjectedSvd, MlError> projected_svd(Matrix a, VectorView b) {
  const std::size_t m = a.rows();
  const std::size_t n = a.cols();
  if (b.size() != m) {
    return Err(MlError::dimension_mismatch(std::to_string(m) + " samples", std::to_string(b.size()) + " samples"));
  }
  if (n == 0 || m < 2 * n) {
    QV_TRY_ASSIGN(SvdResult f, thin_svd(a));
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
  std::vector<double> qb = b.to_vector();
  const std::size_t block_rows = std::max<std::size_t>(2 * n, kCachedBlockValues / n);
  const std::size_t blocks = m / block_rows;
  if (blocks >= 2) {
    Matrix stacked(blocks * n, n);
    std::vector<double> stacked_b(blocks * n);
    // The blocks are independent and fixed by the shape alone, so they run
    // as pool tasks (with the BLAS single-threaded inside each, as the pool
    // makes it) and the result does not depend on the thread count.
    for_each_index(blocks, [&](std::size_t k) {
      const std::size_t r0 = k * m / blocks;
      const std::size_t r1 = (k + 1) * m / blocks;
      reduce_rows(a.values().data() + r0 * n, r1 - r0, n, qb.data() + r0, stacked.values().data() + k * n * n,
                  stacked_b.data() + k * n);
    });
    return projected_svd(std::move(stacked), stacked_b);
  }
  Matrix r(n, n);
  std::vector<double> c(n);
  reduce_rows(a.values().data(), m, n, qb.data(), r.values().data(), c.data());
  QV_TRY_ASSIGN(SvdResult f, thin_svd(r));
  std::vector<double> utb(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) utb[j] += f.u(i, j) * c[i];
  }
  return ProjectedSvd{std::move(f.s), std::move(f.vt), std::move(utb)};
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
