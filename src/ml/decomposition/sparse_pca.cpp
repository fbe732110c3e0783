/*
 * Learns a dictionary of atoms from centred rows and encodes rows as sparse combinations of them,
 * for two transformers that share nearly all of their code. Learning alternates between encoding
 * every row against the current atoms and rebuilding the atoms from those codes. The fit then
 * stores atoms and means and encodes the training rows through the transformer's own transform, so
 * fitted and later codes follow one path. The two transformers differ in the penalty used by that
 * last step. The templates rely on both configs having the same field names.
 */
#include "ml/decomposition/sparse_pca.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::decomposition {
namespace {

template <class Config>
ParamMap dictionary_params(const Config& c) {
  return ParamWriter()
      .count("n_components", c.n_components)
      .real("alpha", c.alpha)
      .count("max_iter", c.max_iter)
      .real("tol", c.tol)
      .take();
}

// Starts from a copy, so fields that are not read here, such as random_state, carry over from c.
template <class Config>
Config with_dictionary_params(const Config& c, const ParamMap& params) {
  Config next = c;
  ParamReader(params)
      .count("n_components", next.n_components)
      .real("alpha", next.alpha)
      .count("max_iter", next.max_iter)
      .real("tol", next.tol);
  return next;
}

template <class Config>
Result<std::unique_ptr<DynTransformer>, MlError> construct(const ParamMap& params) {
  Config config;
  if (!params.empty()) config = config.with_params(params);
  return std::unique_ptr<DynTransformer>(std::make_unique<UnfittedTransformer<Config>>(std::move(config)));
}

struct Learnt {
  Matrix dictionary;
  std::uint64_t n_iter = 0;
  std::vector<double> mean;
};

// Box-Muller transform: two uniform draws make one normal value. The floor on u1 keeps the
// logarithm finite and caps the magnitude at about 8.3; u1 must be drawn before u2 for a seed to
// reproduce its sequence.
double standard_normal(MlRng& rng) {
  const double u1 = std::max(static_cast<double>(rng.next_u64() >> 11) * 0x1p-53, 1e-15);
  const double u2 = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// With max_iter 0 the result is the normalised random start. The first pass compares against
// infinity and so cannot stop the loop, and a tol of zero or less runs all max_iter passes.
template <class Config>
Result<Learnt, MlError> learn_dictionary(const Config& config, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY_ASSIGN(const std::size_t k, positive_count("n_components", config.n_components));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  if (k > p) {
    return Err(MlError::invalid_parameter(
        "n_components", "must be <= n_features (" + std::to_string(p) + "), got " + std::to_string(k)));
  }
  if (n == 0) return Err(MlError::invalid_input("X has 0 samples"));
  QV_TRY(check_not_nan("alpha", config.alpha));
  QV_TRY(check_not_nan("tol", config.tol));
  QV_TRY_ASSIGN(const std::uint64_t max_iter, check_count<std::uint64_t>("max_iter", config.max_iter, 0));
  blas_in_fixed_order();
  Learnt out;
  out.mean = column_means(x);
  const Matrix xc = centred(x, out.mean);
  MlRng rng = make_rng(config.random_state);
  Matrix d(k, p);
  for (double& v : d.values()) v = standard_normal(rng);
  normalize_atoms(d);
  double previous = std::numeric_limits<double>::infinity();
  const double dn = static_cast<double>(n);
  while (out.n_iter < max_iter) {
    // Codes come from the atoms of the previous pass; the cost further down pairs these same codes
    // with the updated atoms.
    const Matrix codes = sparse_encode(xc, d, config.alpha);
    const Matrix g = multiply(codes.view().transposed(), codes);
    const Matrix b = multiply(codes.view().transposed(), xc);
    for (std::size_t i = 0; i < k; ++i) {
      // Each atom becomes the code-weighted sum of the rows over its own squared code weight; the
      // off-diagonal entries of g are not used. An atom no row uses has zeros in both g(i, i) and
      // b, and the floor leaves it a zero row instead of 0 / 0.
      const double scale = std::max(g(i, i), 1e-15);
      for (std::size_t j = 0; j < p; ++j) d(i, j) = b(i, j) / scale;
    }
    // The penalty acts on the codes alone, so without unit length atoms could grow while codes
    // shrink, lowering the penalty for the same product.
    normalize_atoms(d);
    const Matrix rebuilt = multiply(codes, d);
    double residual = 0.0;
    for (std::size_t i = 0; i < xc.size(); ++i) {
      const double diff = xc.values()[i] - rebuilt.values()[i];
      residual += diff * diff;
    }
    double l1 = 0.0;
    for (double v : codes.values()) l1 += std::fabs(v);
    // Half the mean squared residual per row plus the mean L1 penalty: n = 2, residual 4, alpha 1
    // and l1 6 give 1 + 3 = 4.
    const double cost = residual / (2 * dn) + config.alpha * l1 / dn;
    ++out.n_iter;
    if (config.tol > std::fabs(previous - cost)) break;
    previous = cost;
  }
  out.dictionary = std::move(d);
  return out;
}

template <class Config, class Fitted>
Result<Fitting<Fitted>, MlError> fit_and_encode(const Config& config, MatrixView x) {
  QV_TRY_ASSIGN(Learnt learnt, learn_dictionary(config, x));
  Fitted fitted;
  fitted.components = std::move(learnt.dictionary);
  fitted.mean = std::move(learnt.mean);
  fitted.n_iter = learnt.n_iter;
  fitted.n_features = x.cols();
  fitted.n_components = fitted.components.rows();
  // Copies alpha only into a fitted type that has the field. It must happen before the transform
  // call below, which reads it from there.
  if constexpr (requires { fitted.alpha; }) fitted.alpha = config.alpha;
  QV_TRY_ASSIGN(Matrix codes, Config::transform(fitted, x));
  return Fitting<Fitted>{std::move(fitted), std::move(codes)};
}

// Takes raw rows and centres them with the means from the fit, so callers must not centre first.
template <class Fitted>
Result<Matrix, MlError> encode(const Fitted& fitted, MatrixView x, double alpha) {
  QV_TRY(check_features(fitted.n_features, x.cols()));
  QV_TRY(check_dense_size(x.rows(), fitted.n_components));
  blas_in_fixed_order();
  return sparse_encode(centred(x, fitted.mean), fitted.components, alpha);
}

}  // namespace

Matrix sparse_encode(MatrixView x, const Matrix& d, double alpha) {
  const std::size_t n = x.rows();
  const std::size_t k = d.rows();
  Matrix codes(n, k);
  // Returns before &codes(s, 0) could be formed on a matrix that has no elements.
  if (n == 0 || k == 0) return codes;
  const Matrix g = multiply(d, d.view().transposed());  // k x k
  const Matrix p = multiply(d, x.transposed());         // k x n
  std::vector<double> w(k);
  for (std::size_t s = 0; s < n; ++s) {
    std::fill(w.begin(), w.end(), 0.0);
    for (int sweep = 0; sweep < 100; ++sweep) {
      double largest = 0.0;
      for (std::size_t j = 0; j < k; ++j) {
        // rho is atom j's product with what the row has left once the other atoms' shares are
        // removed. Codes already changed in this sweep enter at their new values, so the order of
        // j affects the path taken.
        double rho = p(j, s);
        for (std::size_t m = 0; m < k; ++m) {
          if (m != j) rho -= g(j, m) * w[m];
        }
        const double scale = std::max(g(j, j), 1e-15);
        const double z = rho / scale;
        const double t = alpha / scale;
        // Soft threshold: with t = 1, z = 3 gives 2, z = -3 gives -2 and z = 0.5 gives exactly 0,
        // which is where the sparsity comes from.
        const double next = z > t ? z - t : (z < -t ? z + t : 0.0);
        largest = std::max(largest, std::fabs(next - w[j]));
        w[j] = next;
      }
      if (largest < 1e-6) break;
    }
    std::copy(w.begin(), w.end(), &codes(s, 0));
  }
  return codes;
}

void normalize_atoms(Matrix& m) {
  for (std::size_t i = 0; i < m.rows(); ++i) {
    double* row = m.values().data() + i * m.cols();
    double sum = 0.0;
    for (std::size_t j = 0; j < m.cols(); ++j) sum += row[j] * row[j];
    const double norm = std::sqrt(sum);
    // Written as a negation so that a NaN norm is skipped as well as a tiny one.
    if (!(norm > 1e-15)) continue;
    for (std::size_t j = 0; j < m.cols(); ++j) row[j] /= norm;
  }
}

Result<Fitting<FittedSparsePCA>, MlError> SparsePCA::fit_transform(const SparsePCA& config, MatrixView x) {
  return fit_and_encode<SparsePCA, FittedSparsePCA>(config, x);
}

// The penalty is fixed here because FittedSparsePCA carries no alpha.
Result<Matrix, MlError> SparsePCA::transform(const FittedSparsePCA& fitted, MatrixView x) {
  return encode(fitted, x, 1.0);
}

ParamMap SparsePCA::get_params() const { return dictionary_params(*this); }
SparsePCA SparsePCA::with_params(const ParamMap& params) const { return with_dictionary_params(*this, params); }
Result<std::unique_ptr<DynTransformer>, MlError> SparsePCA::registry_constructor(const ParamMap& params) {
  return construct<SparsePCA>(params);
}

Result<Fitting<FittedDictionaryLearning>, MlError> DictionaryLearning::fit_transform(const DictionaryLearning& config,
                                                                                     MatrixView x) {
  return fit_and_encode<DictionaryLearning, FittedDictionaryLearning>(config, x);
}

Result<Matrix, MlError> DictionaryLearning::transform(const FittedDictionaryLearning& fitted, MatrixView x) {
  return encode(fitted, x, fitted.alpha);
}

ParamMap DictionaryLearning::get_params() const { return dictionary_params(*this); }
DictionaryLearning DictionaryLearning::with_params(const ParamMap& params) const {
  return with_dictionary_params(*this, params);
}
Result<std::unique_ptr<DynTransformer>, MlError> DictionaryLearning::registry_constructor(const ParamMap& params) {
  return construct<DictionaryLearning>(params);
}

}  // namespace quorvel::ml::decomposition
