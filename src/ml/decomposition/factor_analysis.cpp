/*
 * Fits a factor model by expectation-maximisation: each centred row is loadings W times k hidden
 * factors plus independent noise of variance psi per column. fit starts W from an SVD, then
 * alternates between estimating the factors and re-estimating W and psi until the log-likelihood
 * settles. transform repeats the factor estimate with the fitted values. Both work through the k x
 * k matrix of latent_precision, so no p x p covariance is formed or inverted here.
 */
#include "ml/decomposition/factor_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/decomposition/frame.hpp"
#include "ml/linalg/decompositions.hpp"

namespace quorvel::ml::decomposition {
namespace {

constexpr double kLn2Pi = 1.8378770664093453;

std::vector<double> inverse_noise(const std::vector<double>& psi) {
  std::vector<double> phi(psi.size());
  // The floor turns a zero variance into a weight of 1e30 instead of infinity.
  for (std::size_t j = 0; j < psi.size(); ++j) phi[j] = 1.0 / std::max(psi[j], 1e-30);
  return phi;
}

// Every column j of m multiplied by phi[j].
Matrix scale_columns(MatrixView m, const std::vector<double>& phi) {
  Matrix out(m.rows(), m.cols());
  for (std::size_t i = 0; i < m.rows(); ++i) {
    for (std::size_t j = 0; j < m.cols(); ++j) out(i, j) = m(i, j) * phi[j];
  }
  return out;
}

// M = Wᵀ·Psi⁻¹·W + I_k.
Matrix latent_precision(const Matrix& w, const std::vector<double>& phi) {
  const Matrix b = scale_columns(w.view().transposed(), phi);  // k x p
  Matrix m = multiply(b, w);
  // The identity is the factors' prior precision; it keeps the matrix positive definite even when
  // a column of W is zero.
  for (std::size_t c = 0; c < m.rows(); ++c) m(c, c) += 1.0;
  return m;
}

double floor_noise(double v) { return v > 1e-12 ? v : 1e-12; }  // a NaN becomes 1e-12

// Gaussian log-likelihood under the covariance W·Wᵀ + Psi, from k x k matrices: its
// log-determinant is log_psi + log_m, and t1 - t2 is the trace of its inverse times the sample
// covariance.
double log_likelihood(const Matrix& xc, const Matrix& w, const std::vector<double>& psi,
                      const std::vector<double>& column_power) {
  const std::size_t n = xc.rows();
  const std::size_t p = xc.cols();
  const std::size_t k = w.cols();
  const std::vector<double> phi = inverse_noise(psi);
  const Matrix m = latent_precision(w, phi);
  double log_psi = 0.0;
  for (double v : psi) log_psi += std::log(std::max(v, 1e-30));
  double log_m = 0.0;
  if (k == 1) {
    log_m = std::log(std::max(m(0, 0), 1e-30));
  } else if (k > 1) {
    // The determinant is the squared product of the factor's diagonal, hence the doubling. If the
    // factorisation fails, invert_spd below fails on the same matrix and the result is -infinity.
    if (auto l = cholesky_lower(m)) {
      for (std::size_t c = 0; c < k; ++c) log_m += std::log(std::max((*l)(c, c), 1e-30));
      log_m *= 2;
    }
  }
  double t1 = 0.0;
  // Psi is diagonal, so only the diagonal of the sample covariance is needed, which column_power
  // holds.
  for (std::size_t j = 0; j < p; ++j) t1 += phi[j] * column_power[j];
  const Matrix a = multiply(xc, scale_columns(w.view().transposed(), phi).view().transposed());  // n x k
  Matrix c = multiply(a.view().transposed(), a);
  for (double& v : c.values()) v /= static_cast<double>(n);
  auto m_inv = invert_spd(m);
  if (!m_inv.ok()) return -std::numeric_limits<double>::infinity();
  double t2 = 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) t2 += (*m_inv)(i, j) * c(j, i);
  }
  return -0.5 * static_cast<double>(n) * (static_cast<double>(p) * kLn2Pi + log_psi + log_m + t1 - t2);
}

}  // namespace

// Reads only the lower triangle of a and refuses a zero or negative pivot. For rows (4, 2) and (2,
// 5) the factor has rows (2, 0) and (1, 2).
std::optional<Matrix> cholesky_lower(const Matrix& a) {
  const std::size_t k = a.rows();
  Matrix l(k, k);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double s = 0.0;
      for (std::size_t c = 0; c < j; ++c) s += l(i, c) * l(j, c);
      if (j == i) {
        const double d = a(i, i) - s;
        if (d <= 0) return std::nullopt;
        l(i, i) = std::sqrt(d);
      } else {
        l(i, j) = (a(i, j) - s) / l(j, j);
      }
    }
  }
  return l;
}

Result<Matrix, MlError> invert_spd(const Matrix& a) {
  const std::optional<Matrix> l = cholesky_lower(a);
  if (!l) return Err(MlError::numerical("matrix is not positive definite \u2014 cannot invert"));
  const std::size_t k = a.rows();
  Matrix inv_l(k, k);
  // Forward substitution: row i uses the finished rows above it, so i must ascend. The factor with
  // rows (2, 0) and (1, 2) gives (0.5, 0) and (-0.25, 0.5).
  for (std::size_t i = 0; i < k; ++i) {
    inv_l(i, i) = 1.0 / (*l)(i, i);
    for (std::size_t j = 0; j < i; ++j) {
      double s = 0.0;
      for (std::size_t c = j; c < i; ++c) s += (*l)(i, c) * inv_l(c, j);
      inv_l(i, j) = -s / (*l)(i, i);
    }
  }
  Matrix out(k, k);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      double s = 0.0;
      // The inverse is inv_lᵀ·inv_l; terms before max(i, j) are zero because inv_l is lower
      // triangular.
      for (std::size_t c = std::max(i, j); c < k; ++c) s += inv_l(c, i) * inv_l(c, j);
      out(i, j) = s;
    }
  }
  return out;
}

Result<FittedFactorAnalysis, MlError> FactorAnalysis::fit(const FactorAnalysis& config, MatrixView x) {
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  if (n < 2) return Err(MlError::invalid_input("FactorAnalysis requires at least 2 samples"));
  QV_TRY_ASSIGN(const std::size_t k, check_count<std::size_t>("n_components", config.n_components, 0));
  if (k > p) {
    return Err(MlError::invalid_parameter(
        "n_components", "must be <= n_features (" + std::to_string(p) + "), got " + std::to_string(k)));
  }
  QV_TRY_ASSIGN(const std::uint64_t max_iter, check_count<std::uint64_t>("max_iter", config.max_iter, 0));
  QV_TRY(check_not_nan("tol", config.tol));
  QV_TRY(check_dense_size(p, p));
  blas_in_fixed_order();

  FittedFactorAnalysis fitted;
  fitted.mean = column_means(x);
  fitted.n_features = p;
  fitted.n_components = k;
  const Matrix xc = centred(x, fitted.mean);
  std::vector<double> psi(p, 0.0);
  for (std::size_t j = 0; j < p; ++j) {
    double m = 0.0, q = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = xc(i, j);
      const double old = m;
      // Running mean and sum of squared deviations: 1 and -1 give q = 2 and a variance of 1,
      // dividing by n rather than n - 1.
      m = m + (v - m) / static_cast<double>(i + 1);
      q = std::fma(v - m, v - old, q);
    }
    psi[j] = floor_noise(q / static_cast<double>(n));
  }
  QV_TRY_ASSIGN(linalg::ProjectedSvd start, linalg::projected_svd(xc, std::vector<double>(n, 0.0)));
  Matrix w(p, k);
  // The SVD may give fewer than k components. The remaining columns of w stay zero, and the
  // updates below keep a zero column at zero.
  const std::size_t r = std::min({k, start.s.size(), start.vt.rows()});
  double psi_mean = 0.0;
  for (double v : psi) psi_mean += v;
  psi_mean /= static_cast<double>(p);
  for (std::size_t c = 0; c < r; ++c) {
    const double scaled = start.s[c] / std::sqrt(static_cast<double>(n));
    // The start is the variance along the component less the average noise: s = 6, n = 4 and
    // psi_mean = 5 give 9 - 5, so a = 2. The 0.01 floor keeps a weak factor from starting at zero,
    // where it would remain.
    const double a = std::sqrt(std::max(scaled * scaled - psi_mean, 0.01));
    for (std::size_t j = 0; j < p; ++j) w(j, c) = a * start.vt(c, j);
  }
  std::vector<double> column_power(p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) column_power[j] += xc(i, j) * xc(i, j);
  }
  for (double& v : column_power) v /= static_cast<double>(n);

  double previous = -std::numeric_limits<double>::infinity();
  // With max_iter = 0 this value is returned along with the starting loadings and noise.
  fitted.log_likelihood = previous;
  for (std::uint64_t it = 0; it < max_iter; ++it) {
    const std::vector<double> phi = inverse_noise(psi);
    QV_TRY_ASSIGN(const Matrix m_inv, invert_spd(latent_precision(w, phi)));
    // Expected factors of each row, given the current W and psi.
    const Matrix ez = multiply(multiply(scale_columns(xc, phi), w), m_inv);  // n x k
    Matrix ezz = multiply(ez.view().transposed(), ez);
    for (std::size_t i = 0; i < k; ++i) {
      // Adds the factors' remaining uncertainty, n times their posterior covariance; the products
      // of the means alone would understate their second moment.
      for (std::size_t j = 0; j < k; ++j) ezz(i, j) += static_cast<double>(n) * m_inv(i, j);
    }
    const Matrix g = multiply(xc.view().transposed(), ez);  // p x k
    QV_TRY_ASSIGN(const Matrix ezz_inv, invert_spd(ezz));
    Matrix w_new = multiply(g, ezz_inv);
    for (std::size_t j = 0; j < p; ++j) {
      double explained = 0.0;
      for (std::size_t c = 0; c < k; ++c) explained += w_new(j, c) * (g(j, c) / static_cast<double>(n));
      // Uses the new loadings, not the old ones. Rounding can push the difference to zero or
      // below, which the floor absorbs.
      psi[j] = floor_noise(column_power[j] - explained);
    }
    w = std::move(w_new);
    const double ll = log_likelihood(xc, w, psi, column_power);
    fitted.n_iter = it + 1;
    fitted.log_likelihood = ll;
    // Needs a previous likelihood, so at least two iterations run if max_iter allows. The
    // comparison is strict: a tol of 0 runs them all.
    if (it >= 1 && std::fabs(ll - previous) < config.tol) break;
    previous = ll;
  }
  // Entries near the top of the double range overflow the variances; a
  // model of infinities and NaNs is not reported as fitted.
  bool finite = true;
  for (double v : w.values()) finite = finite && std::isfinite(v);
  // floor_noise has already replaced NaNs in psi, so this catches infinities; NaNs show up in w.
  for (double v : psi) finite = finite && std::isfinite(v);
  if (!finite) return Err(MlError::numerical("FactorAnalysis loadings overflowed \u2014 scale the input down"));
  fitted.components = std::move(w);
  fitted.noise_variance = std::move(psi);
  return fitted;
}

Result<Matrix, MlError> FactorAnalysis::transform(const FittedFactorAnalysis& fitted, MatrixView x) {
  QV_TRY(check_features(fitted.n_features, x.cols()));
  blas_in_fixed_order();
  // Centres by the training mean, so a row's result does not depend on the other rows' values.
  const Matrix xc = centred(x, fitted.mean);
  const std::vector<double> phi = inverse_noise(fitted.noise_variance);
  QV_TRY_ASSIGN(const Matrix m_inv, invert_spd(latent_precision(fitted.components, phi)));
  return multiply(multiply(scale_columns(xc, phi), fitted.components), m_inv);
}

ParamMap FactorAnalysis::get_params() const {
  return ParamWriter().count("n_components", n_components).count("max_iter", max_iter).real("tol", tol).take();
}

}  // namespace quorvel::ml::decomposition
