/*
 * Computes a PCA in batches: fit cuts X into blocks and feeds them in row order to partial_fit,
 * which updates means, variances, axes and singular values without keeping earlier rows. take_axes
 * draws the new axes from the first centred block, or later from a stack that condenses the old
 * state together with the new block. A state can be extended by further partial_fit calls, and
 * transform projects rows on its current axes.
 */
#include "ml/decomposition/incremental_pca.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/linalg/decompositions.hpp"

namespace quorvel::ml::decomposition {
namespace {

// Divides by n, not n - 1, so that partial_fit can merge two variances with the row counts as
// weights. Callers must pass at least one row; partial_fit returns early on an empty batch.
std::vector<double> population_variances(MatrixView x, const std::vector<double>& mean) {
  std::vector<double> var(x.cols(), 0.0);
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) {
      const double d = x(i, j) - mean[j];
      var[j] += d * d;
    }
  }
  const double n = static_cast<double>(x.rows());
  for (double& v : var) v /= n;
  return var;
}

// The decomposition's first min(n_components, |s|) axes and values into
// `state`, with explained_variance = s^2 * scale padded with zeros.
Result<void, MlError> take_axes(FittedIncrementalPCA& state, Matrix m, double scale) {
  const std::size_t rows = m.rows();
  QV_TRY_ASSIGN(linalg::ProjectedSvd f, linalg::projected_svd(m, std::vector<double>(rows, 0.0)));
  const std::size_t p = state.n_features;
  // A small block may yield fewer axes than n_components. components and singular_values then hold
  // just k entries, while explained_variance keeps its full length; a later batch can raise k
  // again.
  const std::size_t k = std::min(state.n_components, f.s.size());
  state.components = Matrix(k, p);
  // The axes are the rows of vt, stored row by row, so the first k·p values are the k leading
  // axes.
  std::copy_n(f.vt.values().begin(), k * p, state.components.values().begin());
  state.singular_values.assign(f.s.begin(), f.s.begin() + static_cast<std::ptrdiff_t>(k));
  state.explained_variance.assign(state.n_components, 0.0);
  for (std::size_t i = 0; i < k; ++i) state.explained_variance[i] = f.s[i] * f.s[i] * scale;
  return {};
}

}  // namespace

Result<FittedIncrementalPCA, MlError> IncrementalPCA::fit(const IncrementalPCA& config, MatrixView x) {
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  if (n < 2) return Err(MlError::invalid_input("IncrementalPCA requires at least 2 samples"));
  QV_TRY_ASSIGN(const std::size_t k, check_count<std::size_t>("n_components", config.n_components, 0));
  if (k > p) {
    return Err(MlError::invalid_parameter(
        "n_components", "must be <= n_features (" + std::to_string(p) + "), got " + std::to_string(k)));
  }
  std::size_t b = n;
  if (config.batch_size) {
    QV_TRY_ASSIGN(b, positive_count("batch_size", *config.batch_size));
  }
  FittedIncrementalPCA state;
  state.components = Matrix(k, p);
  state.explained_variance.assign(k, 0.0);
  state.singular_values.assign(k, 0.0);
  state.mean.assign(p, 0.0);
  state.var.assign(p, 0.0);
  state.n_features = p;
  state.n_components = k;
  state.whiten = config.whiten;
  // Taking the smaller of b and the rows left, rather than adding b to start, cannot overflow for
  // a huge batch size. Ten rows with b = 4 give blocks of 4, 4 and 2.
  for (std::size_t start = 0; start < n; start += std::min(b, n - start)) {
    const std::size_t end = start + std::min(b, n - start);
    Matrix block(end - start, p);
    for (std::size_t i = start; i < end; ++i) {
      for (std::size_t j = 0; j < p; ++j) block(i - start, j) = x(i, j);
    }
    QV_TRY(partial_fit(state, block));
  }
  return state;
}

Result<void, MlError> IncrementalPCA::partial_fit(FittedIncrementalPCA& state, MatrixView x) {
  blas_in_fixed_order();
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  if (n == 0) return {};
  // The first batch sets the width itself, so only later ones are compared with it.
  if (state.n_samples_seen > 0) QV_TRY(check_features(state.n_features, p));
  const std::vector<double> m = column_means(x);
  // Work goes into a copy that replaces state at the very end, so a failed decomposition leaves
  // the caller's state as it was.
  FittedIncrementalPCA next = state;
  if (state.n_samples_seen == 0) {
    next.n_features = p;
    next.mean = m;
    next.var = population_variances(x, m);
    // Variance uses n - 1, held at 1 or more so that a single-row batch does not divide by zero.
    QV_TRY(take_axes(next, centred(x, m), 1.0 / std::max(static_cast<double>(n) - 1.0, 1.0)));
    next.n_samples_seen = n;
  } else {
    const double n0 = static_cast<double>(state.n_samples_seen);
    const double nb = static_cast<double>(n);
    const double total = n0 + nb;
    const std::vector<double> vb = population_variances(x, m);
    for (std::size_t j = 0; j < p; ++j) {
      next.mean[j] = (state.mean[j] * n0 + m[j] * nb) / total;
      const double d = m[j] - state.mean[j];
      // Merges the two variances and adds the spread between the means; d needs the old mean, not
      // the one just written to next. Rows 0, 2 (mean 1, variance 1) followed by 4, 6 (mean 5,
      // variance 1) give (2 + 2 + 16·1) / 4 = 5, the variance of all four.
      next.var[j] = (state.var[j] * n0 + vb[j] * nb + d * d * (n0 * nb / total)) / total;
    }
    // The stack whose scatter is exactly that of every row seen: the old
    // rows' scatter about their mean (their axes weighted by the singular
    // values), the batch centred on its own mean, and one row for the
    // distance between the two means, so a fit in batches with every
    // component kept equals the PCA of all rows.
    const std::size_t k0 = state.singular_values.size();
    Matrix stacked(k0 + n + 1, p);
    for (std::size_t r = 0; r < k0; ++r) {
      const double w = state.singular_values[r];
      for (std::size_t j = 0; j < p; ++j) stacked(r, j) = w * state.components(r, j);
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < p; ++j) stacked(k0 + i, j) = x(i, j) - m[j];
    }
    // The square of this row must equal d²·n0·nb / total, hence the root. In the example above the
    // factor is 1 and the entry -4, adding 16 to the batches' own 2 + 2 for a scatter of 20.
    const double correction = std::sqrt(n0 / total * nb);
    for (std::size_t j = 0; j < p; ++j) stacked(k0 + n, j) = correction * (state.mean[j] - m[j]);
    QV_TRY(take_axes(next, std::move(stacked), 1.0 / std::max(total - 1.0, 1.0)));
    next.n_samples_seen = state.n_samples_seen + n;
  }
  state = std::move(next);
  return {};
}

Result<Matrix, MlError> IncrementalPCA::transform(const FittedIncrementalPCA& state, MatrixView x) {
  QV_TRY(check_features(state.n_features, x.cols()));
  Matrix z = project(x, state.mean, state.components);
  if (!state.whiten) return z;
  for (std::size_t j = 0; j < z.cols(); ++j) {
    const double v = state.explained_variance[j];
    // Whitening divides by the standard deviation, so a variance of 4 gives a scale of 0.5.
    // Directions with next to no variance become 0 instead of blowing up rounding noise.
    const double scale = v > 1e-15 ? 1.0 / std::sqrt(v) : 0.0;
    for (std::size_t i = 0; i < z.rows(); ++i) z(i, j) *= scale;
  }
  return z;
}

Result<Fitting<FittedIncrementalPCA>, MlError> IncrementalPCA::fit_transform(const IncrementalPCA& config,
                                                                             MatrixView x) {
  QV_TRY_ASSIGN(FittedIncrementalPCA state, fit(config, x));
  // The rows are transformed while state is still intact; it is moved into the result afterwards.
  QV_TRY_ASSIGN(Matrix z, transform(state, x));
  return Fitting<FittedIncrementalPCA>{std::move(state), std::move(z)};
}

ParamMap IncrementalPCA::get_params() const {
  return ParamWriter().count("n_components", n_components).flag("whiten", whiten).take();
}

}  // namespace quorvel::ml::decomposition
