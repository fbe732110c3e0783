/*
 * Fits principal axes by one of two SVD routes and projects rows onto them. Both routes leave the
 * same three things behind, the leading axes, their singular values and the total variance, so the
 * finiteness check and the variance ratios that follow are shared. The column means found by the
 * fit are stored with the axes, because projection must subtract the same means. Fitting and
 * projecting in one call simply chains the two steps.
 */
#include "ml/decomposition/pca.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/linalg/decompositions.hpp"

namespace quorvel::ml::decomposition {

// An explicit choice passes through unchanged. Under Auto the halving is integer division: with
// min(n, p) = 51 the limit is 25, so 24 components go to Randomized and 25 to Full.
SvdSolver PCA::resolve_solver(SvdSolver solver, std::size_t n, std::size_t p, std::size_t n_components) {
  if (solver != SvdSolver::Auto) return solver;
  const std::size_t least = std::min(n, p);
  return least >= 51 && n_components < least / 2 ? SvdSolver::Randomized : SvdSolver::Full;
}

Result<FittedPCA, MlError> PCA::fit(const PCA& config, MatrixView x) {
  blas_in_fixed_order();
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  // Two rows are the least for which the divisor n - 1 below is not zero.
  if (n < 2) return Err(MlError::invalid_input("PCA requires at least 2 samples"));
  QV_TRY_ASSIGN(const std::size_t k, check_count<std::size_t>("n_components", config.n_components, 0));
  if (k > p) {
    return Err(MlError::invalid_parameter(
        "n_components", "must be <= n_features (" + std::to_string(p) + "), got " + std::to_string(k)));
  }
  // Both settings are validated whichever solver runs, so a negative value is an error even when
  // Full ignores it.
  QV_TRY_ASSIGN(const std::size_t oversamples, check_count<std::size_t>("n_oversamples", config.n_oversamples, 0));
  QV_TRY_ASSIGN(const std::size_t n_iter, check_count<std::size_t>("n_iter", config.n_iter, 0));

  FittedPCA fitted;
  fitted.mean = column_means(x);
  fitted.n_features = p;
  const double dof = static_cast<double>(n - 1);
  std::vector<double> kept;
  double total = 0.0;
  if (resolve_solver(config.svd_solver, n, p, k) == SvdSolver::Randomized) {
    MlRng rng = make_rng(config.random_state);
    const Matrix xc = centred(x, fitted.mean);
    QV_TRY_ASSIGN(linalg::SvdResult f, linalg::randomized_svd(xc, k, oversamples, n_iter, rng));
    fitted.components = std::move(f.vt);
    kept = std::move(f.s);
    // The randomized route yields just the leading singular values, so the total variance has to
    // come from the centred data itself.
    for (std::size_t j = 0; j < p; ++j) {
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) sum += xc(i, j) * xc(i, j);
      total += sum / dof;
    }
  } else {
    // Only s and Vt are wanted: the projected form never builds U (a
    // 200,000-row fit would otherwise need a 200,000 x 50 factor, or the
    // 200,000^2 one of the full SVD), and X is centred block by block as
    // it is read rather than copied whole.
    QV_TRY_ASSIGN(linalg::ProjectedSvd f,
                  linalg::projected_svd(x, std::vector<double>(n, 0.0), {.shift = fitted.mean, .row_scale = {}}));
    // With n = 5, p = 10 and k = 8 there are only 5 singular values, so 5 axes are served rather
    // than 8.
    const std::size_t served = std::min(k, f.s.size());
    fitted.components = Matrix(served, p);
    // Rows are stored one after another, so the first served * p values of Vt are exactly the
    // leading axes.
    std::copy_n(f.vt.values().begin(), served * p, fitted.components.values().begin());
    // Sums every singular value, not just the served ones; otherwise the ratios would always add
    // up to 1.
    for (double s : f.s) total += s * s / dof;
    kept.assign(f.s.begin(), f.s.begin() + static_cast<std::ptrdiff_t>(served));
  }
  // Values near the largest double overflow the centring or the SVD's own
  // sums; the model would be NaN throughout and every projection with it.
  const auto finite = [](const auto& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  };
  if (!finite(fitted.mean) || !finite(fitted.components.values()) || !finite(kept)) {
    return Err(MlError::numerical("PCA components are not finite: scale the features"));
  }
  fitted.explained_variance.reserve(kept.size());
  for (double s : kept) fitted.explained_variance.push_back(s * s / dof);
  // Constant data has zero total variance; the floor turns 0 / 0 into a ratio of 0.
  const double denominator = std::max(total, 1e-300);
  for (double v : fitted.explained_variance) fitted.explained_variance_ratio.push_back(v / denominator);
  return fitted;
}

Result<Matrix, MlError> PCA::transform(const FittedPCA& fitted, MatrixView x) {
  QV_TRY(check_features(fitted.n_features, x.cols()));
  return project(x, fitted.mean, fitted.components);
}

Result<Fitting<FittedPCA>, MlError> PCA::fit_transform(const PCA& config, MatrixView x) {
  QV_TRY_ASSIGN(FittedPCA fitted, fit(config, x));
  QV_TRY_ASSIGN(Matrix projection, transform(fitted, x));
  return Fitting<FittedPCA>{std::move(fitted), std::move(projection)};
}

// The namespace qualifier is needed: inside the class the bare name would find this member instead
// of the free function.
Result<std::pair<FittedPCA, DataSet>, MlError> PCA::fit_transform_dataset(const PCA& config, const DataSet& x) {
  return decomposition::fit_transform_dataset(config, x);
}

ParamMap PCA::get_params() const { return ParamWriter().count("n_components", n_components).take(); }

}  // namespace quorvel::ml::decomposition
