/*
 * Reduces rows to a few dimensions with a randomized SVD of the data as given, without subtracting
 * column means. The fit checks its settings, decomposes, settles the signs and derives variances
 * from the singular values. Projection then needs only the stored components. Because nothing is
 * centred, the variances here are scaled sums of squares about zero rather than about the mean.
 */
#include "ml/decomposition/truncated_svd.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/linalg/decompositions.hpp"

namespace quorvel::ml::decomposition {

Result<FittedTruncatedSVD, MlError> TruncatedSVD::fit(const TruncatedSVD& config, MatrixView x) {
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  QV_TRY_ASSIGN(const std::size_t k, positive_count("n_components", config.n_components));
  const std::size_t least = std::min(n, p);
  // Together with k >= 1 this also rejects a matrix with no rows or no columns before the
  // decomposition.
  if (k > least) {
    return Err(MlError::invalid_parameter("n_components", "must be <= min(n_samples, n_features) = " +
                                                              std::to_string(least) + ", got " + std::to_string(k)));
  }
  QV_TRY_ASSIGN(const std::size_t n_iter, check_count<std::size_t>("n_iter", config.n_iter, 0));
  QV_TRY_ASSIGN(const std::size_t oversamples, check_count<std::size_t>("n_oversamples", config.n_oversamples, 0));
  blas_in_fixed_order();
  MlRng rng = make_rng(config.random_state);
  QV_TRY_ASSIGN(linalg::SvdResult f, linalg::randomized_svd(x, k, oversamples, n_iter, rng));
  // Needs U and Vt together, so it runs before Vt is moved out; U is not kept afterwards.
  linalg::svd_flip(f.u, f.vt);
  // A single row would give a divisor of 0, so it is held at 1.
  const double d = std::max(static_cast<double>(n) - 1.0, 1.0);
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) total += x(i, j) * x(i, j);
  }
  // Both the total and each component use the same divisor: with n = 5, s = 4 and a sum of squares
  // of 32, the variance is 4, the total 8 and the ratio 0.5.
  total /= d;
  FittedTruncatedSVD fitted;
  for (double s : f.s) {
    const double v = s * s / d;
    fitted.explained_variance.push_back(v);
    // An all-zero matrix has total 0 and reports ratios of 0 instead of NaN.
    fitted.explained_variance_ratio.push_back(total > 0 ? v / total : 0.0);
  }
  fitted.components = std::move(f.vt);
  fitted.singular_values = std::move(f.s);
  fitted.n_features = p;
  return fitted;
}

Result<Matrix, MlError> TruncatedSVD::transform(const FittedTruncatedSVD& fitted, MatrixView x) {
  QV_TRY(check_features(fitted.n_features, x.cols()));
  // The mean is left empty to match the fit, which worked on uncentred rows.
  return project(x, {}, fitted.components);
}

Result<Fitting<FittedTruncatedSVD>, MlError> TruncatedSVD::fit_transform(const TruncatedSVD& config, MatrixView x) {
  QV_TRY_ASSIGN(FittedTruncatedSVD fitted, fit(config, x));
  QV_TRY_ASSIGN(Matrix z, transform(fitted, x));
  return Fitting<FittedTruncatedSVD>{std::move(fitted), std::move(z)};
}

ParamMap TruncatedSVD::get_params() const {
  return ParamWriter()
      .count("n_components", n_components)
      .count("n_iter", n_iter)
      .count("n_oversamples", n_oversamples)
      .take();
}

}  // namespace quorvel::ml::decomposition
