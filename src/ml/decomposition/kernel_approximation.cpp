/*
 * Maps rows to features whose inner products approximate exp(-gamma d^2), so that a linear method
 * can stand in for a kernel one. Both transformers take the same path: fit validates, draws from a
 * seeded generator and returns a plain fitted struct, and transform reads that struct alone, cuts
 * the rows into fixed blocks and lets the pool fill one shared output. fit_transform chains the
 * two, and the registry constructors build an unfitted transformer from a parameter map through
 * with_params.
 */
#include "ml/decomposition/kernel_approximation.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/core/rng.hpp"
#include "ml/linalg/blas.hpp"
#include "ml/linalg/cosines.hpp"
#include "ml/linalg/decompositions.hpp"
#include "ml/linalg/rows.hpp"

namespace quorvel::ml::decomposition {
namespace {

// An empty map keeps the defaults of Config; otherwise with_params is applied to a default config
// and its result replaces it.
template <class Config>
Result<std::unique_ptr<DynTransformer>, MlError> construct(const ParamMap& params) {
  Config config;
  if (!params.empty()) config = config.with_params(params);
  return std::unique_ptr<DynTransformer>(std::make_unique<UnfittedTransformer<Config>>(std::move(config)));
}

// The rows of x as one contiguous row-major block: x's own buffer when it
// already is one, else a copy.
struct ContiguousRows {
  // Not copyable: `values` may point into `copy`.
  ContiguousRows(const ContiguousRows&) = delete;
  ContiguousRows& operator=(const ContiguousRows&) = delete;
  // The view x is not kept, but in the contiguous case its buffer is, so that buffer must outlive
  // this object.
  explicit ContiguousRows(MatrixView x) : cols(x.cols()) {
    if (x.is_contiguous_row_major()) {
      values = std::span<const double>(x.data(), x.rows() * x.cols());
    } else {
      copy = x.to_matrix();
      values = copy.values();
    }
  }
  // Rows i0 .. i0 + count.
  MatrixView block(std::size_t i0, std::size_t count) const {
    // The caller keeps i0 + count within the rows; with 3 columns, block(256, 88) starts at value
    // 768 and spans 264 values.
    return MatrixView::row_major(values.subspan(i0 * cols, count * cols), count, cols).value();
  }
  std::size_t cols;
  Matrix copy;
  std::span<const double> values;
};

// Fixed blocks of rows for the pool: a row's output depends on that row
// alone, so not on the thread count.
constexpr std::size_t kBlockRows = 256;

// exp(-gamma d^2) of a distance d, as rbf_kernel writes it.
double rbf_of_distance(double d, double gamma) { return std::exp((d * -gamma) * d); }

// The training rows go through the same transform as new rows, so the result equals calling fit
// and then transform by hand.
template <class Config>
Result<Fitting<typename Config::Fitted>, MlError> fit_then_transform(const Config& config, MatrixView x) {
  QV_TRY_ASSIGN(auto fitted, Config::fit(config, x));
  QV_TRY_ASSIGN(Matrix out, Config::transform(fitted, x));
  return Fitting<typename Config::Fitted>{std::move(fitted), std::move(out)};
}

}  // namespace

Result<Matrix, MlError> rbf_kernel(MatrixView a, MatrixView b, double gamma) {
  QV_TRY_ASSIGN(Matrix k, linalg::euclidean_distances(a, b));
  // Distances are overwritten in place: with gamma 0.5, a distance of 2 becomes exp((2 * -0.5) *
  // 2) = exp(-2), about 0.135.
  for (double& d : k.values()) d = rbf_of_distance(d, gamma);
  return k;
}

Result<FittedRBFSampler, MlError> RBFSampler::fit(const RBFSampler& config, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY_ASSIGN(const std::size_t k, positive_count("n_components", config.n_components));
  // This has to be its own check, because the comparison below is false for a NaN and would let it
  // through.
  QV_TRY(check_not_nan("gamma", config.gamma));
  if (config.gamma <= 0) return Err(MlError::invalid_parameter("gamma", "must be > 0"));
  const std::size_t d = x.cols();
  QV_TRY(check_dense_size(k, d));
  MlRng rng = make_rng(config.random_state);
  // The weights need variance 2 gamma for the cosine features to approximate this kernel; gamma 2
  // gives a standard deviation of 2.
  const double s = std::sqrt(config.gamma + config.gamma);
  FittedRBFSampler fitted;
  fitted.random_weights = Matrix(k, d);
  for (double& w : fitted.random_weights.values()) {
    // Box-Muller, cosine half only, so each weight uses two draws. The shift keeps 53 bits, giving
    // a uniform value in [0, 1). The floor of 1e-15 keeps log(u1) finite: a draw of 0 would
    // otherwise give an infinite radius, while the floor caps it near 8.31 before s is applied.
    // The draw order (u1, u2, weights row by row, then offsets) is part of what a seed reproduces.
    const double u1 = std::max(static_cast<double>(rng.next_u64() >> 11) * 0x1p-53, 1e-15);
    const double u2 = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
    w = std::cos(u2 * 6.283185307179586) * std::sqrt(std::log(u1) * -2.0) * s;
  }
  fitted.random_offset.resize(k);
  // Phases are uniform over one full turn: a draw of 0.25 gives 0.25 * 2 * pi, about 1.571.
  for (double& o : fitted.random_offset)
    o = (static_cast<double>(rng.next_u64() >> 11) * 0x1p-53 * 2) * 3.141592653589793;
  fitted.n_features = d;
  fitted.n_components = k;
  return fitted;
}

Result<Fitting<FittedRBFSampler>, MlError> RBFSampler::fit_transform(const RBFSampler& config, MatrixView x) {
  return fit_then_transform(config, x);
}

Result<Matrix, MlError> RBFSampler::transform(const FittedRBFSampler& fitted, MatrixView x) {
  QV_TRY(check_features(fitted.n_features, x.cols()));
  QV_TRY(check_dense_size(x.rows(), fitted.n_components));
  blas_in_fixed_order();
  // Blocks of rows on the pool, each its product and cosines.
  const std::size_t n = x.rows();
  const std::size_t m = fitted.random_weights.rows();
  // The average of 2 cos(.) cos(.) over the random features estimates the kernel value, so each
  // factor carries sqrt(2 / n_components); 200 components give 0.1.
  const double scale = std::sqrt(2.0 / static_cast<double>(fitted.n_components));
  Matrix out(n, m);
  // Declared outside the block function so that one buffer, possibly a copy, serves all blocks and
  // lives until the pool is done.
  const ContiguousRows rows(x);
  const auto block = [&](std::size_t b) {
    const std::size_t i0 = b * kBlockRows;
    // The last block may be short: with n = 600 the blocks hold 256, 256 and 88 rows.
    const std::size_t count = std::min(kBlockRows, n - i0);
    // Blocks write to disjoint slices of out, which is why they need no locking.
    const std::span<double> into = out.values().subspan(i0 * m, count * m);
    linalg::blas::gemm_into(rows.block(i0, count), fitted.random_weights.view().transposed(), 1.0, 0.0, into);
    for (std::size_t r = 0; r < count; ++r) {
      for (std::size_t k = 0; k < m; ++k) into[r * m + k] += fitted.random_offset[k];
    }
    linalg::cosines(into);
    for (double& v : into) v *= scale;
  };
  // Rounds up so that a partial block is counted: 600 rows give 855 / 256 = 3 blocks, and 0 rows
  // give none.
  for_each_index((n + kBlockRows - 1) / kBlockRows, block);
  return out;
}

ParamMap RBFSampler::get_params() const {
  return ParamWriter().real("gamma", gamma).count("n_components", n_components).take();
}

RBFSampler RBFSampler::with_params(const ParamMap& params) const {
  // Starting from a copy carries random_state over, since the reader below is asked only for gamma
  // and n_components.
  RBFSampler next = *this;
  ParamReader(params).real("gamma", next.gamma).count("n_components", next.n_components);
  return next;
}

Result<std::unique_ptr<DynTransformer>, MlError> RBFSampler::registry_constructor(const ParamMap& params) {
  return construct<RBFSampler>(params);
}

Result<FittedNystroem, MlError> Nystroem::fit(const Nystroem& config, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY_ASSIGN(const std::size_t wanted, positive_count("n_components", config.n_components));
  if (config.gamma) QV_TRY(check_not_nan("gamma", *config.gamma));
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  // Landmarks are drawn without replacement, so there cannot be more than n: 100 wanted from 40
  // rows gives 40, and n_components of the fitted state records that 40.
  const std::size_t m = std::min(wanted, n);
  blas_in_fixed_order();
  MlRng rng = make_rng(config.random_state);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The first m entries of the shuffled order are m distinct row indices, though the rows
  // themselves may hold equal values.
  shuffle_indices(rng, order);
  FittedNystroem fitted;
  fitted.components = Matrix(m, d);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t f = 0; f < d; ++f) fitted.components(i, f) = x(order[i], f);
  }
  // Resolved once and stored, so transform uses the same gamma as the landmark kernel; 4 features
  // give 0.25, and the max avoids dividing by zero columns.
  fitted.gamma = config.gamma ? *config.gamma : 1.0 / static_cast<double>(std::max<std::size_t>(d, 1));
  QV_TRY_ASSIGN(const Matrix k, rbf_kernel(fitted.components, fitted.components, fitted.gamma));
  QV_TRY_ASSIGN(const linalg::SvdResult f, linalg::svd(k));
  fitted.normalization = Matrix(m, m);
  for (std::size_t j = 0; j < m && j < f.s.size(); ++j) {
    // A singular value of 4 gives a factor of 0.5. Repeated landmarks make the kernel matrix
    // singular, and inverting a value near zero would blow up rounding noise, so such directions
    // get a zero column and the output width stays m.
    const double factor = f.s[j] > 1e-12 ? 1.0 / std::sqrt(f.s[j]) : 0.0;
    for (std::size_t i = 0; i < m; ++i) fitted.normalization(i, j) = f.u(i, j) * factor;
  }
  fitted.n_features = d;
  fitted.n_components = m;
  return fitted;
}

Result<Fitting<FittedNystroem>, MlError> Nystroem::fit_transform(const Nystroem& config, MatrixView x) {
  return fit_then_transform(config, x);
}

Result<Matrix, MlError> Nystroem::transform(const FittedNystroem& fitted, MatrixView x) {
  QV_TRY(check_features(fitted.n_features, x.cols()));
  const std::size_t n = x.rows();
  const std::size_t m = fitted.components.rows();
  QV_TRY(check_dense_size(n, m));
  blas_in_fixed_order();
  // Blocks of rows on the pool, each its kernel values against the
  // components (one product, as rbf_kernel's distances are formed) and
  // their product with the normalisation, so the n x m kernel matrix is
  // never held whole.
  Matrix out(n, fitted.normalization.cols());
  const ContiguousRows rows(x);
  // Computed once and only read by the blocks.
  const std::vector<double> component_norms = linalg::squared_row_norms(fitted.components);
  const auto block = [&](std::size_t b) {
    const std::size_t i0 = b * kBlockRows;
    const std::size_t count = std::min(kBlockRows, n - i0);
    const MatrixView part = rows.block(i0, count);
    const std::vector<double> row_norms = linalg::squared_row_norms(part);
    std::vector<double> kernel(count * m);
    linalg::blas::gemm_into(part, fitted.components.view().transposed(), 1.0, 0.0, kernel);
    for (std::size_t r = 0; r < count; ++r) {
      double* row = &kernel[r * m];
      for (std::size_t j = 0; j < m; ++j) {
        // Expands |a - b|^2 as |a|^2 + |b|^2 - 2ab: for (1, 0) and (0, 2) it is 1 + 4 - 0 = 5. For
        // nearly equal rows, cancellation can leave a tiny negative number, whose square root
        // would be NaN, so the next line takes the distance as 0 there, a kernel value of 1.
        const double sq = component_norms[j] + row_norms[r] - 2.0 * row[j];
        row[j] = rbf_of_distance(sq > 0 ? std::sqrt(sq) : 0.0, fitted.gamma);
      }
    }
    const MatrixView k = MatrixView::row_major(kernel, count, m).value();
    linalg::blas::gemm_into(k, fitted.normalization, 1.0, 0.0,
                            out.values().subspan(i0 * out.cols(), count * out.cols()));
  };
  for_each_index((n + kBlockRows - 1) / kBlockRows, block);
  return out;
}

ParamMap Nystroem::get_params() const {
  ParamWriter writer;
  writer.count("n_components", n_components);
  if (gamma) writer.real("gamma", *gamma);
  return writer.take();
}

Nystroem Nystroem::with_params(const ParamMap& params) const {
  Nystroem next = *this;
  ParamReader(params).count("n_components", next.n_components);
  const auto found = params.find("gamma");
  // A gamma that is not a float is passed over, leaving the copied setting.
  if (found != params.end() && found->second.as_float() != nullptr) next.gamma = *found->second.as_float();
  return next;
}

Result<std::unique_ptr<DynTransformer>, MlError> Nystroem::registry_constructor(const ParamMap& params) {
  return construct<Nystroem>(params);
}

}  // namespace quorvel::ml::decomposition
