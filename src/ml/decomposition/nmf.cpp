/*
 * Factorises a non-negative matrix into two non-negative factors, W and H, by alternating
 * multiplicative updates. A fit validates its input, draws both factors from one seeded generator,
 * then refreshes H, W and the error in that order until the error settles or the iteration cap is
 * reached. Projection of new rows reuses the W update with H held fixed. Both updates only
 * multiply by non-negative quotients, so signs never change and an entry that reaches zero stays
 * zero.
 */
#include "ml/decomposition/nmf.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/decomposition/frame.hpp"
#include "ml/decomposition/lda.hpp"

namespace quorvel::ml::decomposition {
namespace {

// W <- W * (X·Hᵀ) / ((W·H)·Hᵀ + 1e-15), entry by entry.
void update_w(MatrixView x, Matrix& w, const Matrix& h) {
  // Both products are formed from the old W before any entry changes, so the whole matrix moves at
  // once. An entry 2 with numerator 3 and denominator 6 becomes 1.
  const Matrix a = multiply(x, h.view().transposed());
  const Matrix b = multiply(multiply(w, h), h.view().transposed());
  for (std::size_t i = 0; i < w.size(); ++i) w.values()[i] *= a.values()[i] / (b.values()[i] + 1e-15);
}

// H <- H * (Wᵀ·X) / ((Wᵀ·W)·H + 1e-15).
void update_h(MatrixView x, const Matrix& w, Matrix& h) {
  // WᵀW is only k x k, so grouping the denominator this way avoids forming the n x p product W·H.
  const Matrix a = multiply(w.view().transposed(), x);
  const Matrix b = multiply(multiply(w.view().transposed(), w), h);
  for (std::size_t i = 0; i < h.size(); ++i) h.values()[i] *= a.values()[i] / (b.values()[i] + 1e-15);
}

double frobenius_error(MatrixView x, const Matrix& w, const Matrix& h) {
  const Matrix wh = multiply(w, h);
  double sum = 0.0;
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) {
      const double diff = x(i, j) - wh(i, j);
      sum += diff * diff;
    }
  }
  return std::sqrt(sum);
}

bool all_finite(const Matrix& m) {
  for (double v : m.values()) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// A matrix without rows gives 0 / 0, a NaN, which transform tests for; fit rules that case out by
// requiring 1 <= k <= min(n, p).
double mean_of(MatrixView x) {
  double sum = 0.0;
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) sum += x(i, j);
  }
  return sum / static_cast<double>(x.rows() * x.cols());
}

}  // namespace

Result<FittedNMF, MlError> NMF::fit(const NMF& config, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY(check_non_negative(x, "NMF input"));
  QV_TRY_ASSIGN(const std::size_t k, positive_count("n_components", config.n_components));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  const std::size_t least = std::min(n, p);
  if (k > least) {
    return Err(MlError::invalid_parameter("n_components", "must be <= min(n_samples, n_features) = " +
                                                              std::to_string(least) + ", got " + std::to_string(k)));
  }
  QV_TRY_ASSIGN(const std::uint64_t max_iter, check_count<std::uint64_t>("max_iter", config.max_iter, 0));
  blas_in_fixed_order();
  MlRng rng = make_rng(config.random_state);
  // Ties the start to the size of X: with mean 8 and k = 2 the scale is 2, so entries average
  // about 1 and each entry of W·H about 2.
  const double scale = std::sqrt(mean_of(x)) / std::sqrt(static_cast<double>(k));
  // The top 53 bits give a uniform value in [0, 1); the added 1e-10 keeps every start above zero,
  // since a zero could never grow. W is drawn before H, and swapping them changes the result for a
  // given seed.
  auto draw = [&rng, scale] { return static_cast<double>(rng.next_u64() >> 11) * 0x1p-53 * scale + 1e-10; };
  FittedNMF fitted;
  fitted.w = Matrix(n, k);
  for (double& v : fitted.w.values()) v = draw();
  fitted.components = Matrix(k, p);
  for (double& v : fitted.components.values()) v = draw();
  fitted.n_features = p;
  fitted.n_components = k;
  fitted.reconstruction_err = std::numeric_limits<double>::infinity();
  double previous = std::numeric_limits<double>::infinity();
  std::uint64_t count = 0;
  while (count < max_iter) {
    update_h(x, fitted.w, fitted.components);
    update_w(x, fitted.w, fitted.components);
    // Measured after both updates and stored before the stop test, so the reported error belongs
    // to the returned factors even when the loop breaks.
    const double err = frobenius_error(x, fitted.w, fitted.components);
    ++count;
    fitted.reconstruction_err = err;
    // The first iteration's quotient is inf / inf, not a number: no stop.
    if (config.tol > std::fabs(previous - err) / (previous + 1e-15)) break;
    previous = err;
  }
  fitted.n_iter = count;
  // Entries near the top of the double range overflow the products; a
  // model of infinities and NaNs is not reported as fitted.
  if (!all_finite(fitted.w) || !all_finite(fitted.components)) {
    return Err(MlError::numerical("NMF factors overflowed \u2014 scale the input down"));
  }
  return fitted;
}

Result<Matrix, MlError> NMF::transform(const FittedNMF& fitted, MatrixView x) {
  QV_TRY(check_non_negative(x, "NMF transform input"));
  QV_TRY(check_features(fitted.n_features, x.cols()));
  QV_TRY(check_dense_size(x.rows(), fitted.n_components));
  blas_in_fixed_order();
  const double mean = mean_of(x);
  // No rows (NaN mean) and all-zero rows both fall back to 1e-15, which keeps the start positive.
  const double root = std::isnan(mean) ? 1e-15 : std::max(std::sqrt(mean), 1e-15);
  const double scale = root / std::sqrt(static_cast<double>(fitted.n_components));
  Matrix w(x.rows(), fitted.n_components);
  for (double& v : w.values()) v = scale;
  // A fixed number of passes with no tolerance test; the start is constant, so no seed is
  // involved.
  for (int iteration = 0; iteration < 100; ++iteration) update_w(x, w, fitted.components);
  return w;
}

ParamMap NMF::get_params() const {
  return ParamWriter().count("n_components", n_components).count("max_iter", max_iter).real("tol", tol).take();
}

}  // namespace quorvel::ml::decomposition
