#include "ml/linalg/solvers.hpp"

#include <lapacke.h>

#define EIGEN_USE_BLAS
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/cpu_clones.hpp"
#include "ml/core/pool.hpp"
#include "ml/linalg/decompositions.hpp"
#include "ml/linalg/blas.hpp"
#include "ml/linalg/dense.hpp"

namespace quorvel::ml::linalg {

namespace {

constexpr double kSingularCutoff = 1e-15;

// The size from which the residual of a sweep is formed on the pool.
constexpr std::size_t kParallelResidual = std::size_t{1} << 18;

lapack_int lp(std::size_t v) { return static_cast<lapack_int>(v); }

std::string rows_text(std::size_t n) { return std::to_string(n) + " samples"; }

// 1 / s where |s| is above the cut-off, else 0.
std::vector<double> inverted_values(const std::vector<double>& s) {
  std::vector<double> inv(s.size(), 0.0);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(s[i]) > kSingularCutoff) inv[i] = 1.0 / s[i];
  }
  return inv;
}

// The inner loops of a sweep, over one column and the residual (both
// contiguous), cloned for AVX2 and chosen at load time. Eight partial sums
// let the dot product vectorise; they are combined in a fixed order, so a
// result never depends on the machine beyond the clone taken.
QUORVEL_ML_AVX2_CLONES double column_dot(const double* a, const double* b,
                                                                    std::size_t n) {
  double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8; ++k) s[k] += a[i + k] * b[i + k];
  }
  double total = ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
  for (; i < n; ++i) total += a[i] * b[i];
  return total;
}

QUORVEL_ML_AVX2_CLONES void subtract_scaled(double* __restrict r, const double* __restrict x, double d,
                                                                       std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8; ++k) r[i + k] -= d * x[i + k];
  }
  for (; i < n; ++i) r[i] -= d * x[i];
}

// r -= d x, then next . r, in one pass over r.
QUORVEL_ML_AVX2_CLONES double subtract_then_dot(double* __restrict r, const double* __restrict x, double d,
                                                                           const double* __restrict next, std::size_t n) {
  double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8; ++k) {
      r[i + k] -= d * x[i + k];
      s[k] += next[i + k] * r[i + k];
    }
  }
  double total = ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
  for (; i < n; ++i) {
    r[i] -= d * x[i];
    total += next[i] * r[i];
  }
  return total;
}

}  // namespace

// Shapes that do not match would make LAPACK read past the copies, so they
// are refused rather than trusted.
Result<Matrix, MlError> solve(MatrixView a, MatrixView b) {
  const std::size_t n = a.rows();
  if (a.cols() != n) {
    return Err(MlError::dimension_mismatch(std::to_string(n) + " x " + std::to_string(n) + " matrix",
                                           std::to_string(n) + " x " + std::to_string(a.cols()) + " matrix"));
  }
  if (b.rows() != n) return Err(MlError::dimension_mismatch(rows_text(n), rows_text(b.rows())));
  const std::size_t k = b.cols();
  QV_TRY(check_dense_size(n, n));
  QV_TRY(check_dense_size(n, k));
  if (n == 0 || k == 0) return Matrix(n, k);

  std::vector<double> lu = dense::column_major(a);
  std::vector<lapack_int> pivots(n);
  // A positive info is an exactly zero pivot: the factorisation is complete
  // and the solve below divides by it, giving the non-finite entries
  // documented for a singular matrix.
  LAPACKE_dgetrf(LAPACK_COL_MAJOR, lp(n), lp(n), lu.data(), lp(n), pivots.data());
  std::vector<double> x = dense::column_major(b);
  LAPACKE_dgetrs(LAPACK_COL_MAJOR, 'N', lp(n), lp(k), lu.data(), lp(n), pivots.data(), x.data(), lp(n));
  return dense::from_column_major(x.data(), n, k, n);
}

Result<Matrix, MlError> cholesky(MatrixView a) {
  const std::size_t n = a.rows();
  if (a.cols() != n) return Err(MlError::invalid_input("Cholesky requires a square matrix"));
  QV_TRY(check_dense_size(n, n));
  if (n == 0) return Matrix(0, 0);
  std::vector<double> l = dense::column_major(a);
  // A positive info is the order of the first leading minor whose pivot is
  // not positive; LAPACK counts a NaN pivot there too.
  if (LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', lp(n), l.data(), lp(n)) != 0) {
    return Err(MlError::linear_algebra("Cholesky decomposition failed — matrix is not positive definite"));
  }
  Matrix out = dense::from_column_major(l.data(), n, n, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) out(i, j) = 0.0;
  }
  return out;
}

Result<Matrix, MlError> lstsq(MatrixView a, MatrixView b) {
  if (b.rows() != a.rows()) return Err(MlError::dimension_mismatch(rows_text(a.rows()), rows_text(b.rows())));
  QV_TRY(check_dense_size(a.cols(), b.cols()));
  QV_TRY_ASSIGN(SvdResult f, thin_svd(a));
  // x = V diag(1/s) U^T b, with the small r x k middle formed first.
  Matrix c = blas::product(f.u.view().transposed(), b);
  const std::vector<double> inv = inverted_values(f.s);
  for (std::size_t i = 0; i < c.rows(); ++i) {
    for (std::size_t j = 0; j < c.cols(); ++j) c(i, j) = inv[i] == 0.0 ? 0.0 : c(i, j) * inv[i];
  }
  return blas::product(f.vt.view().transposed(), c);
}

Result<Matrix, MlError> pinv(MatrixView a) {
  QV_TRY_ASSIGN(SvdResult f, thin_svd(a));
  const std::vector<double> inv = inverted_values(f.s);
  for (std::size_t i = 0; i < f.vt.rows(); ++i) {
    for (std::size_t j = 0; j < f.vt.cols(); ++j) f.vt(i, j) = inv[i] == 0.0 ? 0.0 : f.vt(i, j) * inv[i];
  }
  return blas::product(f.vt.view().transposed(), f.u.view().transposed());
}

Result<CoordinateDescentResult, MlError> coordinate_descent(MatrixView x, VectorView y, std::uint64_t max_iter,
                                                            std::optional<VectorView> initial_coef, double alpha,
                                                            double l1_ratio, double tol) {
  if (alpha < 0) return Err(MlError::invalid_parameter("alpha", "must be >= 0"));
  const std::size_t m = x.rows();
  const std::size_t p = x.cols();
  // Lengths that do not match would be read past their ends.
  if (y.size() != m) return Err(MlError::dimension_mismatch(rows_text(m), rows_text(y.size())));
  if (initial_coef && initial_coef->size() != p) {
    return Err(MlError::dimension_mismatch(std::to_string(p) + " features",
                                           std::to_string(initial_coef->size()) + " features"));
  }
  QV_TRY(check_dense_size(m, p));

  CoordinateDescentResult out;
  out.coef = initial_coef ? initial_coef->to_vector() : std::vector<double>(p, 0.0);
  const double l1 = alpha * l1_ratio;
  const double l2 = alpha * (1.0 - l1_ratio);
  const std::uint64_t sweeps = std::min(max_iter, kMaxCoordinateSweeps);
  if (sweeps == 0) return out;
  out.objective_history.reserve(static_cast<std::size_t>(sweeps));

  using Vec = Eigen::VectorXd;
  using Cols = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
  // A column-major view (a transposed row-major matrix) is read in place.
  const bool in_place = m > 0 && p > 0 && x.transposed().is_contiguous_row_major();
  const std::vector<double> copied = in_place ? std::vector<double>() : dense::column_major(x);
  const double* xc_data = in_place ? x.data() : copied.data();
  const Eigen::Map<const Cols> xc(xc_data, static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(p));
  Vec yv(static_cast<Eigen::Index>(m));
  for (std::size_t i = 0; i < m; ++i) yv[static_cast<Eigen::Index>(i)] = y[i];
  std::vector<double> norms(p);
  for (std::size_t j = 0; j < p; ++j) norms[j] = xc.col(static_cast<Eigen::Index>(j)).squaredNorm();
  Eigen::Map<Vec> w(out.coef.data(), static_cast<Eigen::Index>(p));

  auto column = [&](std::size_t j) { return xc_data + j * m; };
  // y - x w, column by column (a threaded BLAS product pays more in
  // wake-ups than this small product costs).
  Vec r(static_cast<Eigen::Index>(m));
  // By blocks of rows, so that each block of r stays in the first-level
  // cache while every column passes over it. Each entry sums its columns in
  // the same order however the blocks are run, so a large x sends them out
  // as tasks of the shared pool without changing a bit.
  constexpr std::size_t kRows = 512;
  const std::size_t row_blocks = (m + kRows - 1) / kRows;
  auto residual_block = [&](std::size_t b) {
    const std::size_t i0 = b * kRows;
    const std::size_t len = std::min(kRows, m - i0);
    for (std::size_t i = i0; i < i0 + len; ++i) r[static_cast<Eigen::Index>(i)] = yv[static_cast<Eigen::Index>(i)];
    for (std::size_t j = 0; j < p; ++j) {
      const double wj = w[static_cast<Eigen::Index>(j)];
      if (wj != 0.0) subtract_scaled(r.data() + i0, column(j) + i0, wj, len);
    }
  };
  auto fresh_residual = [&] {
    if (row_blocks > 1 && m * p >= kParallelResidual) {
      for_each_index(row_blocks, residual_block);
    } else {
      for (std::size_t b = 0; b < row_blocks; ++b) residual_block(b);
    }
  };
  fresh_residual();
  for (std::uint64_t sweep = 0; sweep < sweeps; ++sweep) {
    double max_change = 0.0;
    double dot = p > 0 ? column_dot(column(0), r.data(), m) : 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      const double w_old = w[static_cast<Eigen::Index>(j)];
      const double rho = w_old * norms[j] + dot;
      const double z = rho > l1 ? rho - l1 : (rho < -l1 ? rho + l1 : 0.0);
      const double denominator = norms[j] + l2;
      const double w_new = denominator == 0.0 ? 0.0 : z / denominator;
      w[static_cast<Eigen::Index>(j)] = w_new;
      const double change = std::fabs(w_new - w_old);
      if (change > max_change) max_change = change;
      const bool moved = w_new != w_old;
      if (j + 1 < p) {
        dot = moved ? subtract_then_dot(r.data(), column(j), w_new - w_old, column(j + 1), m)
                    : column_dot(column(j + 1), r.data(), m);
      } else if (moved) {
        subtract_scaled(r.data(), column(j), w_new - w_old, m);
      }
    }
    fresh_residual();
    const double objective = 0.5 * r.squaredNorm() + l1 * w.lpNorm<1>() + 0.5 * l2 * w.squaredNorm();
    out.objective_history.push_back(objective);
    if (tol > max_change) {
      out.converged = true;
      break;
    }
  }
  out.n_iter = out.objective_history.size();
  return out;
}

}  // namespace quorvel::ml::linalg
