// The Bernoulli restricted Boltzmann machine: binary visible and hidden
// units trained by mini-batch contrastive divergence with one Gibbs step;
// transform gives each row's hidden activation probabilities.
//
// Fit, in order: check_finite(X); n_components >= 1 and batch_size >= 1
// ("must be >= 1": -1 is refused as well as 0), n_iter >= 0
// (check_count), learning_rate not NaN; the h x p weights and the batch x h
// and n x h activations within check_dense_size. Then the generator
// (make_rng): 2 h p draws for the weights, each cos(2 pi u2) sqrt(-2 ln u1)
// * 0.01 with u1 = max(U, 1e-15), U = (next_u64 >> 11) * 2^-53, row-major;
// biases 0. Each epoch shuffles 0..n-1 afresh and steps per consecutive slice
// of batch_size rows (the last shorter): H+ = s(V W' + c), a Bernoulli sample
// of H+ (one draw per entry, row-major), V- = s(S W + b), H- = s(V- W' + c);
// W += rate / m (H+' V - H-' V-), b += rate (mean V - mean V-), c += rate
// (mean H+ - mean H-). No chain persists between batches, no momentum, no
// stopping test.
//
// transform: s(X W' + c) after the column check ("{p} features"). The
// registry's transformer adapter needs a dense DataSet; before a fit its
// dyn_transform answers NotFitted "transformer has not been fitted — call
// dyn_fit_transform first". A fitted adapter's dyn_fit_transform transforms
// with its weights without training again.
//
// Runs on the calling thread; equal seeds give identical weights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::probabilistic {

struct BernoulliRbmParams {
  std::optional<std::uint64_t> random_state;
  std::int64_t n_components = 256;
  double learning_rate = 0.1;
  std::int64_t batch_size = 10;
  std::int64_t n_iter = 10;

  // {batch_size, learning_rate, n_components, n_iter}.
  ParamMap get_params() const;
  // The same keys, each only with its own kind; never fails.
  BernoulliRbmParams with_params(const ParamMap& map) const;
  friend bool operator==(const BernoulliRbmParams&, const BernoulliRbmParams&) = default;
};

struct FittedBernoulliRbm {
  Matrix weights;  // n_components x n_features
  std::vector<double> hidden_bias;
  std::vector<double> visible_bias;
  std::size_t n_iter = 0;
  std::size_t n_features = 0;
  std::size_t n_components = 0;

  Result<Matrix, MlError> transform(MatrixView x) const;
};

Result<FittedBernoulliRbm, MlError> fit_bernoulli_rbm(const BernoulliRbmParams& params, MatrixView x);

// The transformer-list adapters: unfitted (the parameters) and fitted.
class BernoulliRbmTransformer final : public DynTransformer {
 public:
  explicit BernoulliRbmTransformer(BernoulliRbmParams params) : params_(std::move(params)) {}
  Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x, std::optional<VectorView> y) const override;
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override;
  std::unique_ptr<DynTransformer> clone_box() const override;
  const BernoulliRbmParams& params() const noexcept { return params_; }

 private:
  BernoulliRbmParams params_;
};

class FittedBernoulliRbmTransformer final : public DynTransformer {
 public:
  explicit FittedBernoulliRbmTransformer(FittedBernoulliRbm fitted) : fitted_(std::move(fitted)) {}
  Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x, std::optional<VectorView> y) const override;
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override;
  std::unique_ptr<DynTransformer> clone_box() const override;
  const FittedBernoulliRbm& fitted() const noexcept { return fitted_; }

 private:
  FittedBernoulliRbm fitted_;
};

// The registry constructor: the defaults, with_params for a non-empty map.
Result<std::unique_ptr<DynTransformer>, MlError> construct_bernoulli_rbm(const ParamMap& map);

}  // namespace quorvel::ml::probabilistic
