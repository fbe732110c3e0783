/*
 * Embeds rows along the main axes of a centred kernel matrix. fit resolves gamma, builds and
 * centres the kernel of the training rows, takes its symmetric spectrum and scales the leading
 * eigenvectors into the embedding. It also keeps the training rows, the row means and the grand
 * mean, because transform must centre the kernel values of new rows with the training statistics
 * before projecting them onto the embedding. Both paths go through kernel_matrix with the same
 * stored KernelSpec.
 */
#include "ml/decomposition/kernel_pca.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"

namespace quorvel::ml::decomposition {
namespace {

struct SymmetricSpectrum {
  std::vector<double> values;   // n eigenvalues, ascending
  std::vector<double> vectors;  // eigenvector j at [j * n, (j + 1) * n)
};

// The eigendecomposition of a symmetric n x n matrix (dsyevd: the same
// singular values and vectors as an SVD of it, several times faster). A
// matrix holding a non-finite entry gives NaN eigenvalues, as the SVD does.
Result<SymmetricSpectrum, MlError> symmetric_spectrum(Matrix k) {
  const std::size_t n = k.rows();
  SymmetricSpectrum out;
  // These NaNs survive only when the decomposition is skipped; otherwise LAPACK overwrites them.
  out.values.assign(n, std::numeric_limits<double>::quiet_NaN());
  bool finite = true;
  for (double v : k.values()) finite = finite && std::isfinite(v);
  // dsyevd works in place: it reads the upper triangle and, with 'V', leaves the eigenvectors in
  // the same buffer, one after another.
  std::vector<double> buffer(k.values().begin(), k.values().end());
  if (finite && n > 0) {
    // Symmetric, so the row-major buffer is its own column-major form.
    const lapack_int info = LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'U', static_cast<lapack_int>(n), buffer.data(),
                                           static_cast<lapack_int>(n), out.values.data());
    if (info != 0) return Err(MlError::linear_algebra("eigendecomposition did not converge"));
  }
  // After a skipped decomposition this still holds the matrix, not eigenvectors. KernelPCA::fit
  // does not read it then, since the NaN eigenvalues become 0 and their columns are passed over.
  out.vectors = std::move(buffer);
  return out;
}

}  // namespace

// Rbf and Cosine are filled entry by entry and return from the switch; the other kernels are
// functions of the plain dot product and share the multiplication after it. Both inputs must have
// the same number of columns, as b is indexed with the column count of a.
Matrix kernel_matrix(MatrixView a, MatrixView b, const KernelSpec& kernel) {
  const std::size_t na = a.rows();
  const std::size_t nb = b.rows();
  const std::size_t p = a.cols();
  switch (kernel.kernel) {
    case KernelPCAKernel::Rbf: {
      Matrix k(na, nb);
      for (std::size_t i = 0; i < na; ++i) {
        for (std::size_t j = 0; j < nb; ++j) {
          double d = 0.0;
          for (std::size_t f = 0; f < p; ++f) {
            const double diff = a(i, f) - b(j, f);
            d += diff * diff;
          }
          // d is already the squared distance: rows (1, 2) and (3, 2) give 4, and with gamma 0.5
          // the entry is exp(-2).
          k(i, j) = std::exp(-kernel.gamma * d);
        }
      }
      return k;
    }
    case KernelPCAKernel::Cosine: {
      Matrix k(na, nb);
      std::vector<double> norm_b(nb, 0.0);
      for (std::size_t j = 0; j < nb; ++j) {
        double s = 0.0;
        for (std::size_t f = 0; f < p; ++f) s += b(j, f) * b(j, f);
        norm_b[j] = std::sqrt(s);
      }
      for (std::size_t i = 0; i < na; ++i) {
        double s = 0.0;
        for (std::size_t f = 0; f < p; ++f) s += a(i, f) * a(i, f);
        const double norm_a = std::sqrt(s);
        for (std::size_t j = 0; j < nb; ++j) {
          const double denominator = norm_a * norm_b[j];
          // A row of zeros has no direction, so its entries stay 0 instead of becoming 0 / 0. The
          // negated test also skips a NaN denominator.
          if (!(denominator > 1e-15)) continue;
          double dot = 0.0;
          for (std::size_t f = 0; f < p; ++f) dot += a(i, f) * b(j, f);
          k(i, j) = dot / denominator;
        }
      }
      return k;
    }
    case KernelPCAKernel::Linear:
    case KernelPCAKernel::Poly:
    case KernelPCAKernel::Sigmoid:
      break;
  }
  Matrix k = multiply(a, b.transposed());
  if (kernel.kernel == KernelPCAKernel::Poly) {
    // With gamma 0.5, coef0 1 and degree 3, a dot product of 2 becomes (0.5 * 2 + 1)^3 = 8.
    for (double& v : k.values()) v = std::pow(kernel.gamma * v + kernel.coef0, kernel.degree);
  } else if (kernel.kernel == KernelPCAKernel::Sigmoid) {
    for (double& v : k.values()) v = std::tanh(kernel.gamma * v + kernel.coef0);
  }
  return k;
}

Result<FittedKernelPCA, MlError> KernelPCA::fit(const KernelPCA& config, MatrixView x) {
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  // The centred kernel of a single row is k - k - k + k = 0, which leaves nothing to decompose.
  if (n < 2) return Err(MlError::invalid_input("KernelPCA requires at least 2 samples"));
  QV_TRY_ASSIGN(const std::size_t wanted, check_count<std::size_t>("n_components", config.n_components, 0));
  // An n x n matrix has n eigenvectors, so no more components can be asked for; 0 is accepted and
  // gives an embedding without columns.
  if (wanted > n) {
    return Err(MlError::invalid_parameter(
        "n_components", "must be <= n_samples (" + std::to_string(n) + "), got " + std::to_string(wanted)));
  }
  QV_TRY(check_not_nan("gamma", config.gamma));
  KernelSpec kernel{config.kernel, config.degree, config.gamma, config.coef0};
  const bool uses_gamma = kernel.kernel == KernelPCAKernel::Rbf || kernel.kernel == KernelPCAKernel::Poly ||
                          kernel.kernel == KernelPCAKernel::Sigmoid;
  // Written into the local spec that is stored later, so transform sees the resolved value; 4
  // features give 0.25.
  if (uses_gamma && kernel.gamma <= 0) kernel.gamma = 1.0 / static_cast<double>(p);
  blas_in_fixed_order();
  QV_TRY(check_dense_size(n, n));
  Matrix k = kernel_matrix(x, x, kernel);

  const double dn = static_cast<double>(n);
  std::vector<double> r(n, 0.0);
  std::vector<double> c(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      r[i] += k(i, j);
      c[j] += k(i, j);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    r[i] /= dn;
    c[i] /= dn;
  }
  double mu = 0.0;
  for (double v : r) mu += v;
  mu /= dn;
  for (std::size_t i = 0; i < n; ++i) {
    // All means must be final before this loop, since it overwrites the entries they come from.
    // For K = [[2, 0], [0, 2]] each mean is 1, so the result is [[1, -1], [-1, 1]], whose rows and
    // columns sum to 0.
    for (std::size_t j = 0; j < n; ++j) k(i, j) = k(i, j) - r[i] - c[j] + mu;
  }
  QV_TRY_ASSIGN(const SymmetricSpectrum spectrum, symmetric_spectrum(std::move(k)));

  // The singular values of the symmetric Kc are the magnitudes of its
  // eigenvalues, each with its eigenvector as the left singular vector (up
  // to sign): sorted largest first, stably.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The spectrum arrives ascending by signed value, and a kernel such as Sigmoid can yield
  // negative eigenvalues: -3, 0.5, 2 is ordered as -3, 2, 0.5. An all-NaN spectrum compares false
  // throughout and keeps its order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::fabs(spectrum.values[a]) > std::fabs(spectrum.values[b]);
  });
  const std::size_t kept = std::min(n, wanted);
  FittedKernelPCA fitted;
  fitted.embedding = Matrix(n, kept);
  fitted.eigenvalues.assign(kept, 0.0);
  for (std::size_t j = 0; j < kept; ++j) {
    const double value = std::fabs(spectrum.values[order[j]]);
    const double lambda = value > 0 ? value : 0.0;  // a NaN becomes 0 too
    fitted.eigenvalues[j] = lambda;
    if (!(lambda > 1e-15)) continue;
    const double scale = std::sqrt(lambda);
    const double* vector = spectrum.vectors.data() + order[j] * n;
    // For the 2 x 2 example above, lambda is 2 and the eigenvector (0.707, -0.707) up to sign, so
    // the column is (1, -1).
    for (std::size_t i = 0; i < n; ++i) fitted.embedding(i, j) = vector[i] * scale;
  }
  fitted.kernel = kernel;
  fitted.x_fit = x.to_matrix();
  // r is no longer needed here. The training kernel is symmetric, so these row means also serve as
  // the per-training-row means that transform subtracts.
  fitted.fit_row_means = std::move(r);
  fitted.fit_mean = mu;
  fitted.n_features = p;
  return fitted;
}

Result<Fitting<FittedKernelPCA>, MlError> KernelPCA::fit_transform(const KernelPCA& config, MatrixView x) {
  QV_TRY_ASSIGN(FittedKernelPCA fitted, fit(config, x));
  // Copied before fitted is moved from, as both the state and the caller get an embedding.
  Matrix embedding = fitted.embedding;
  return Fitting<FittedKernelPCA>{std::move(fitted), std::move(embedding)};
}

Result<Matrix, MlError> KernelPCA::transform(const FittedKernelPCA& fitted, MatrixView x) {
  QV_TRY(check_features(fitted.n_features, x.cols()));
  const std::size_t m = x.rows();
  const std::size_t n = fitted.x_fit.rows();
  QV_TRY(check_dense_size(m, n));
  Matrix k = kernel_matrix(x, fitted.x_fit, fitted.kernel);
  for (std::size_t i = 0; i < m; ++i) {
    double row_mean = 0.0;
    for (std::size_t t = 0; t < n; ++t) row_mean += k(i, t);
    row_mean /= static_cast<double>(n);
    // row_mean is summed in full before this loop starts overwriting the row.
    for (std::size_t t = 0; t < n; ++t) k(i, t) = k(i, t) - fitted.fit_row_means[t] - row_mean + fitted.fit_mean;
  }
  Matrix out = multiply(k, fitted.embedding);
  for (std::size_t j = 0; j < out.cols(); ++j) {
    const double lambda = fitted.eigenvalues[j];
    // The embedding column is the eigenvector times sqrt(lambda), so dividing by lambda leaves the
    // projection over sqrt(lambda), the scale fit used. In the example, the centred row (1, -1)
    // times the column (1, -1) is 2, and 2 / 2 = 1 matches the first training row. The threshold
    // matches fit, so a dropped component stays 0.
    for (std::size_t i = 0; i < m; ++i) out(i, j) = lambda > 1e-15 ? out(i, j) / lambda : 0.0;
  }
  return out;
}

ParamMap KernelPCA::get_params() const { return ParamWriter().count("n_components", n_components).take(); }

}  // namespace quorvel::ml::decomposition
