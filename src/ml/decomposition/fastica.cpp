/*
 * Separates the columns of X into independent components: fit centres the rows, whitens them with
 * their SVD, then turns the whitened rows by repeated tanh steps until the directions settle. The
 * start and each step's update pass through symmetric_decorrelation, which stops several rows from
 * closing in on the same component. fit finally multiplies rotation and whitening into one matrix,
 * so transform is a single projection of raw rows.
 */
#include "ml/decomposition/fastica.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/decomposition/frame.hpp"
#include "ml/linalg/decompositions.hpp"

namespace quorvel::ml::decomposition {
namespace {

// Box-Muller with the sine partner thrown away, so each value costs two draws; changing the number
// or order of draws changes the result of every seeded fit. The shift leaves 53 bits, which a
// double holds exactly, and the floor on u1 keeps the logarithm finite, limiting values to about
// 8.3 in size.
double standard_normal(MlRng& rng) {
  const double u1 = std::max(static_cast<double>(rng.next_u64() >> 11) * 0x1p-53, 1e-15);
  const double u2 = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// The fixed-point iterations on the whitened rows z (n x k); gives n_iter.
Result<std::uint64_t, MlError> ica_parallel(std::uint64_t max_iter, double tol, const Matrix& z, Matrix& w) {
  const std::size_t n = z.rows();
  const std::size_t c = w.rows();
  const std::size_t k = w.cols();
  const double dn = static_cast<double>(n);
  for (std::uint64_t i = 0; i < max_iter; ++i) {
    Matrix g = multiply(w, z.view().transposed());  // c x n
    std::vector<double> derivative_mean(c, 0.0);
    for (std::size_t r = 0; r < c; ++r) {
      double* row = g.values().data() + r * n;
      double sum = 0.0;
      for (std::size_t s = 0; s < n; ++s) {
        const double t = std::tanh(row[s]);
        row[s] = t;
        sum += 1.0 - t * t;
      }
      derivative_mean[r] = sum / dn;
    }
    Matrix a = multiply(g, z);  // c x k
    for (std::size_t r = 0; r < c; ++r) {
      // The fixed-point step: mean of tanh(w·z)·z minus mean of tanh' times the old w, where g
      // already holds the tanh values and tanh' is 1 - tanh².
      for (std::size_t j = 0; j < k; ++j) a(r, j) = a(r, j) / dn - derivative_mean[r] * w(r, j);
    }
    QV_TRY_ASSIGN(Matrix w1, symmetric_decorrelation(a));
    const Matrix d = multiply(w1, w.view().transposed());
    double lim = 0.0;
    // The diagonal holds the cosine between each new row and its old one. A row that only flips
    // sign counts as settled: -0.99995 gives 0.00005, under the default tol of 1e-4.
    for (std::size_t r = 0; r < std::min(d.rows(), d.cols()); ++r) {
      const double v = std::fabs(std::fabs(d(r, r)) - 1.0);
      if (v > lim) lim = v;  // a NaN is skipped
    }
    w = std::move(w1);
    if (lim < tol) return i + 1;
  }
  // Running out of steps is not an error; w keeps the last iterate, or the decorrelated start when
  // max_iter is 0.
  return max_iter;
}

}  // namespace

Result<Matrix, MlError> symmetric_decorrelation(const Matrix& w) {
  const Matrix c = multiply(w, w.view().transposed());
  QV_TRY_ASSIGN(linalg::SvdResult f, linalg::svd(c));
  const std::size_t m = f.u.rows();
  // U diag(d) Uᵀ, then times W.
  Matrix scaled(m, f.s.size());
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < f.s.size(); ++j) {
      // These are the squares of W's singular values, hence the root: a 1 x 1 W of 2 gives s = 4,
      // d = 0.5 and a result of 1.
      const double d = std::fabs(f.s[j]) > 1e-15 ? 1.0 / std::sqrt(f.s[j]) : 0.0;
      scaled(i, j) = f.u(i, j) * d;
    }
  }
  Matrix u_cols(f.s.size(), m);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < f.s.size(); ++j) u_cols(j, i) = f.u(i, j);
  }
  return multiply(multiply(scaled, u_cols), w);
}

Result<FittedFastICA, MlError> FastICA::fit(const FastICA& config, MatrixView x) {
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  if (n < 2) return Err(MlError::invalid_input("FastICA requires at least 2 samples"));
  std::size_t c = p;
  if (config.n_components) {
    QV_TRY_ASSIGN(c, check_count<std::size_t>("n_components", *config.n_components, 0));
  }
  if (c > p) {
    return Err(MlError::invalid_parameter(
        "n_components", "must be <= n_features (" + std::to_string(p) + "), got " + std::to_string(c)));
  }
  QV_TRY_ASSIGN(const std::uint64_t max_iter, check_count<std::uint64_t>("max_iter", config.max_iter, 0));
  QV_TRY(check_not_nan("tol", config.tol));
  blas_in_fixed_order();
  FittedFastICA fitted;
  fitted.mean = column_means(x);
  fitted.n_features = p;
  Matrix xc = centred(x, fitted.mean);
  QV_TRY_ASSIGN(linalg::ProjectedSvd f, linalg::projected_svd(xc, std::vector<double>(n, 0.0)));
  const std::size_t k = std::min(c, f.s.size());
  fitted.whitening = Matrix(k, p);
  const double root = std::sqrt(static_cast<double>(n) - 1.0);
  for (std::size_t i = 0; i < k; ++i) {
    // The rows' variance along axis i is s²/(n - 1), so this scale brings it to 1: n = 5 and s = 4
    // give variance 4 and scale 0.5. The floor avoids a division by zero on a direction without
    // spread.
    const double scale = root / std::max(f.s[i], 1e-15);
    for (std::size_t j = 0; j < p; ++j) fitted.whitening(i, j) = f.vt(i, j) * scale;
  }
  // xc is centred already, so the mean is left empty.
  const Matrix z = project(xc, {}, fitted.whitening);  // n x k
  MlRng rng = make_rng(config.random_state);
  Matrix w0(c, k);
  for (double& v : w0.values()) v = standard_normal(rng);
  QV_TRY_ASSIGN(Matrix w, symmetric_decorrelation(w0));
  QV_TRY_ASSIGN(fitted.n_iter, ica_parallel(max_iter, config.tol, z, w));
  // This product has to come before w is moved away below.
  fitted.components = multiply(w, fitted.whitening);
  fitted.unmixing = std::move(w);
  return fitted;
}

Result<Matrix, MlError> FastICA::transform(const FittedFastICA& fitted, MatrixView x) {
  QV_TRY(check_features(fitted.n_features, x.cols()));
  return project(x, fitted.mean, fitted.components);
}

ParamMap FastICA::get_params() const {
  // n_components is written only when set.
  ParamWriter writer;
  if (n_components) writer.count("n_components", *n_components);
  return writer.count("max_iter", max_iter).real("tol", tol).take();
}

}  // namespace quorvel::ml::decomposition
