// The multilayer perceptron: MLPClassifier and MLPRegressor, a fully
// connected network of hidden layers (Relu, Tanh or Logistic) trained by
// mini-batch Sgd or Adam on the epoch loss.
//
// Network: widths n_features, hidden..., n_out (1 for a regressor and for two
// classes, else one per class). Layer weights are n_in x n_out (row r leaves
// input unit r), drawn row-major by Glorot uniform from the fit's generator,
// (u + u) * limit - limit with u = (next_u64 >> 11) * 2^-53 and limit =
// sqrt(6 / (n_in + n_out)); biases 0. Training uses a logistic output on every
// unit for the classifier (so three or more classes train independent
// logistics) and the identity for the regressor; predict_proba uses the
// logistic for two classes ([1 - p, p], column 1 the larger label) and the
// row softmax for more. Labels are the first strictly greatest probability
// from column 0 (an output of exactly 0.5 gives classes[0]).
//
// Fit checks, in order: check_consistent_length, check_finite(X),
// check_target(y) (a NaN label or target is refused, never a class),
// hidden_layer_sizes non-empty and without a 0 ("layer {i} has size 0"),
// alpha >= 0 and learning_rate_init > 0 (NaN: "must not be NaN"), tol not
// NaN, max_iter >= 0 and batch_size >= 0 (check_count, so a fit always
// ends), every weight matrix and batch activation within check_dense_size,
// and for the classifier at least 2 classes (sorted NaN-last, exact
// duplicates removed). Batch size b = min(n, max(1, batch_size)), unset
// min(n, 200); each epoch shuffles 0..n-1 afresh (shuffled_indices) and
// steps per consecutive slice; Adam's step number is e * floor(n / b) + k + 1.
// The loss of each batch is taken before its step, without the penalty; an
// epoch e > 0 whose loss is within tol of the best earlier loss stops with
// n_iter e + 1 and that best loss. max_iter 0 gives the initial network,
// n_iter 0 and loss +inf.
//
// The forward and backward products go through BLAS (linalg/blas.hpp) on
// the calling thread; its kernel's summation order stands in for the plain
// loops'. Fitted records are immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::probabilistic {

enum class HiddenActivation : std::uint8_t { Relu = 0, Tanh = 1, Logistic = 2 };
enum class MlpSolver : std::uint8_t { Sgd = 0, Adam = 1 };

struct MlpParams {
  std::optional<std::int64_t> batch_size;
  std::optional<std::uint64_t> random_state;
  std::vector<std::size_t> hidden_layer_sizes{100};
  double alpha = 0.0001;
  double learning_rate_init = 0.001;
  std::int64_t max_iter = 200;
  double tol = 0.0001;
  MlpSolver solver = MlpSolver::Adam;
  HiddenActivation activation = HiddenActivation::Relu;

  // {alpha, learning_rate_init, max_iter, tol}.
  ParamMap get_params() const;
  // The same four keys, each only with its own kind; never fails.
  MlpParams with_params(const ParamMap& map) const;

  friend bool operator==(const MlpParams&, const MlpParams&) = default;
};

struct DenseLayer {
  Matrix weights;  // n_in x n_out
  std::vector<double> bias;
  friend bool operator==(const DenseLayer&, const DenseLayer&) = default;
};

struct AdamState {
  Matrix m_w, v_w;
  std::vector<double> m_b, v_b;
};

struct LayerGradient {
  Matrix weights;
  std::vector<double> bias;
};

struct ForwardResult {
  std::vector<Matrix> activations;      // layers + 1, X first
  std::vector<Matrix> pre_activations;  // one per layer
};

DenseLayer init_dense_layer(std::size_t n_in, std::size_t n_out, MlRng& rng);
ForwardResult forward_pass(const std::vector<DenseLayer>& layers, MatrixView x, HiddenActivation activation,
                           bool logistic_output);
std::vector<LayerGradient> backward_pass(const std::vector<DenseLayer>& layers, const ForwardResult& forward,
                                         MatrixView y, HiddenActivation activation);
void sgd_update(std::vector<DenseLayer>& layers, const std::vector<LayerGradient>& gradients, double rate,
                double alpha);
void adam_update(std::vector<DenseLayer>& layers, const std::vector<LayerGradient>& gradients,
                 std::vector<AdamState>& state, double rate, double alpha, std::uint64_t t);

struct FittedMLPClassifier {
  std::vector<DenseLayer> layers;
  std::vector<double> classes;
  std::size_t n_features = 0;
  std::size_t n_iter = 0;
  double loss = 0.0;
  HiddenActivation activation = HiddenActivation::Relu;

  Result<Matrix, MlError> predict_proba(MatrixView x) const;
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct FittedMLPRegressor {
  std::vector<DenseLayer> layers;
  std::size_t n_features = 0;
  std::size_t n_iter = 0;
  double loss = 0.0;
  HiddenActivation activation = HiddenActivation::Relu;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

Result<FittedMLPClassifier, MlError> fit_mlp_classifier(const MlpParams& params, MatrixView x, VectorView y);
Result<FittedMLPRegressor, MlError> fit_mlp_regressor(const MlpParams& params, MatrixView x, VectorView y);

// The families behind the adapter (adapter.hpp).
struct MlpClassifierFamily {
  using Params = MlpParams;
  using Fitted = FittedMLPClassifier;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) {
    return fit_mlp_classifier(p, x, y);
  }
  static ParamMap get_params(const Params& p) { return p.get_params(); }
  static Result<Params, MlError> with_params(const Params& p, const ParamMap& map) { return p.with_params(map); }
  static EstimatorKind kind(const Params&) { return EstimatorKind::Classifier; }
};

struct MlpRegressorFamily {
  using Params = MlpParams;
  using Fitted = FittedMLPRegressor;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) {
    return fit_mlp_regressor(p, x, y);
  }
  static ParamMap get_params(const Params& p) { return p.get_params(); }
  static Result<Params, MlError> with_params(const Params& p, const ParamMap& map) { return p.with_params(map); }
  static EstimatorKind kind(const Params&) { return EstimatorKind::Regressor; }
};

}  // namespace quorvel::ml::probabilistic
