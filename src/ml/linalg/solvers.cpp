#include "ml/linalg/solvers.hpp"

#include <lapacke.h>

#define EIGEN_USE_BLAS
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/linalg/decompositions.hpp"
#include "ml/linalg/dense.hpp"

namespace quorvel::ml::linalg {

namespace {

constexpr double kSingularCutoff = 1e-15;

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

Result<Matrix, MlError> lstsq(MatrixView a, MatrixView b) {
  if (b.rows() != a.rows()) return Err(MlError::dimension_mismatch(rows_text(a.rows()), rows_text(b.rows())));
  QV_TRY(check_dense_size(a.cols(), b.cols()));
  QV_TRY_ASSIGN(SvdResult f, thin_svd(a));
  // x = V diag(1/s) U^T b, with the small r x k middle formed first.
  Matrix c = dense::multiply(f.u.view().transposed(), b);
  const std::vector<double> inv = inverted_values(f.s);
  for (std::size_t i = 0; i < c.rows(); ++i) {
    for (std::size_t j = 0; j < c.cols(); ++j) c(i, j) = inv[i] == 0.0 ? 0.0 : c(i, j) * inv[i];
  }
  return dense::multiply(f.vt.view().transposed(), c);
}

Result<Matrix, MlError> pinv(MatrixView a) {
  QV_TRY_ASSIGN(SvdResult f, thin_svd(a));
  const std::vector<double> inv = inverted_values(f.s);
  for (std::size_t i = 0; i < f.vt.rows(); ++i) {
    for (std::size_t j = 0; j < f.vt.cols(); ++j) f.vt(i, j) = inv[i] == 0.0 ? 0.0 : f.vt(i, j) * inv[i];
  }
  return dense::multiply(f.vt.view().transposed(), f.u.view().transposed());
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
  const std::vector<double> xc_values = dense::column_major(x);
  const Eigen::Map<const Cols> xc(xc_values.data(), static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(p));
  Vec yv(static_cast<Eigen::Index>(m));
  for (std::size_t i = 0; i < m; ++i) yv[static_cast<Eigen::Index>(i)] = y[i];
  std::vector<double> norms(p);
  for (std::size_t j = 0; j < p; ++j) norms[j] = xc.col(static_cast<Eigen::Index>(j)).squaredNorm();
  Eigen::Map<Vec> w(out.coef.data(), static_cast<Eigen::Index>(p));

  Vec r = yv;
  if (p > 0) r.noalias() -= xc * w;
  for (std::uint64_t sweep = 0; sweep < sweeps; ++sweep) {
    double max_change = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      const auto col = xc.col(static_cast<Eigen::Index>(j));
      const double w_old = w[static_cast<Eigen::Index>(j)];
      const double rho = w_old * norms[j] + col.dot(r);
      const double z = rho > l1 ? rho - l1 : (rho < -l1 ? rho + l1 : 0.0);
      const double denominator = norms[j] + l2;
      const double w_new = denominator == 0.0 ? 0.0 : z / denominator;
      w[static_cast<Eigen::Index>(j)] = w_new;
      const double change = std::fabs(w_new - w_old);
      if (change > max_change) max_change = change;
      if (w_new != w_old) r.noalias() -= (w_new - w_old) * col;
    }
    r = yv;
    if (p > 0) r.noalias() -= xc * w;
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
