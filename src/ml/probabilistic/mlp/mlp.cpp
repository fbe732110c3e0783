/*
 * Trains and runs a small fully connected network for classification and regression. A fit first
 * validates the parameters and data, then encodes the targets as a matrix and hands both to one
 * shared training loop. That loop draws the starting weights, then for every batch runs a forward
 * pass, a backward pass over the stored intermediate matrices, and an in-place weight update. The
 * fitted records keep the layers together with the hidden activation, because prediction has to
 * replay the forward pass that training used. Prediction checks the column count, then pushes the
 * rows through the network, in blocks when there are many.
 */
#include "ml/probabilistic/mlp/mlp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/linalg/blas.hpp"

namespace quorvel::ml::probabilistic {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Saturates without an error at both ends: for z = -800 the exponential overflows to infinity and
// the result is 0, for z = 800 it is 1.
double logistic(double z) { return 1.0 / (1.0 + std::exp(-z)); }

double activate(HiddenActivation a, double z) {
  switch (a) {
    case HiddenActivation::Relu:
      return z > 0.0 ? z : 0.0;  // NaN gives 0
    case HiddenActivation::Tanh:
      return std::tanh(z);
    case HiddenActivation::Logistic:
      return logistic(z);
  }
  // Reached only by a value outside the enum, which then acts as the identity; derivative returns
  // the matching slope of 1.
  return z;
}

// Takes the pre-activation z, not the activated value, which is why forward_pass keeps both. Its
// cases must stay paired with those of activate, or the gradients no longer belong to the function
// being trained.
double derivative(HiddenActivation a, double z) {
  switch (a) {
    case HiddenActivation::Relu:
      // The kink at z = 0 gets slope 0, so a unit sitting exactly there passes no gradient back
      // for that row.
      return z > 0.0 ? 1.0 : 0.0;
    case HiddenActivation::Tanh: {
      const double t = std::tanh(z);
      return 1.0 - t * t;
    }
    case HiddenActivation::Logistic: {
      const double s = logistic(z);
      return s * (1.0 - s);
    }
  }
  return 1.0;
}

Result<void, MlError> check_columns(std::size_t fitted, MatrixView x) {
  if (x.cols() == fitted) return {};
  return Err(MlError::dimension_mismatch(std::to_string(fitted) + " features", std::to_string(x.cols()) + " features"));
}

const Matrix& output_of(const ForwardResult& f) { return f.activations.back(); }

// The iteration limit and batch size after conversion to unsigned counts. train divides the row
// count by batch, so batch has to be at least 1 whenever max_iter is not 0.
struct Checked {
  std::size_t max_iter = 0;
  std::size_t batch = 0;
};

// The checks both fits share, in their order; the class check follows.
Result<Checked, MlError> check_fit(const MlpParams& params, MatrixView x, VectorView y, std::size_t n_out_hint) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_finite(x));
  QV_TRY(check_target(y));
  if (params.hidden_layer_sizes.empty()) {
    return Err(MlError::invalid_parameter("hidden_layer_sizes", "must have at least one hidden layer"));
  }
  // A layer without units would cut the path from input to output, so the first such layer is
  // reported by its index.
  for (std::size_t i = 0; i < params.hidden_layer_sizes.size(); ++i) {
    if (params.hidden_layer_sizes[i] == 0) {
      return Err(MlError::invalid_parameter("hidden_layer_sizes", "layer " + std::to_string(i) + " has size 0"));
    }
  }
  QV_TRY(check_not_nan("alpha", params.alpha));
  if (params.alpha < 0.0) return Err(MlError::invalid_parameter("alpha", "must be >= 0"));
  QV_TRY(check_not_nan("learning_rate_init", params.learning_rate_init));
  if (params.learning_rate_init <= 0.0) return Err(MlError::invalid_parameter("learning_rate_init", "must be > 0"));
  QV_TRY(check_not_nan("tol", params.tol));
  Checked c;
  QV_TRY_ASSIGN(c.max_iter, check_count<std::size_t>("max_iter", params.max_iter, 0));
  const std::size_t n = x.rows();
  std::size_t batch = std::min<std::size_t>(n, 200);
  if (params.batch_size) {
    QV_TRY_ASSIGN(const std::size_t given, check_count<std::size_t>("batch_size", *params.batch_size, 0));
    // The inner max lifts a requested 0 to 1 and the outer min caps it at the row count: with 50
    // rows, 0 gives 1 and 500 gives 50.
    batch = std::min(n, std::max<std::size_t>(1, given));
  }
  c.batch = batch;
  // Every weight matrix and every batch activation, before any allocation.
  std::size_t width = x.cols();
  QV_TRY(check_dense_size(n, width));
  for (std::size_t next : params.hidden_layer_sizes) {
    QV_TRY(check_dense_size(width, next));
    QV_TRY(check_dense_size(batch, next));
    QV_TRY(check_dense_size(n, next));
    width = next;
  }
  // width now holds the last hidden size, so this covers the output weights. The classifier passes
  // 1 here and repeats the check with its real output width.
  QV_TRY(check_dense_size(width, n_out_hint));
  return c;
}

// Needs at least two widths, since the reserve subtracts 1 from an unsigned size. Widths {4, 100,
// 3} give a 4 x 100 and a 100 x 3 layer, drawn in that order from the shared generator.
std::vector<DenseLayer> init_layers(const std::vector<std::size_t>& widths, MlRng& rng) {
  std::vector<DenseLayer> layers;
  layers.reserve(widths.size() - 1);
  for (std::size_t i = 0; i + 1 < widths.size(); ++i) layers.push_back(init_dense_layer(widths[i], widths[i + 1], rng));
  return layers;
}

enum class LossKind { Binary, Multi, Squared };

// Returns the sum over the batch, not the mean; train does the averaging. p and y must have the
// same shape because their values are walked by one index.
double batch_loss(LossKind kind, const Matrix& p, const Matrix& y) {
  double s = 0.0;
  const auto pv = p.values();
  const auto yv = y.values();
  switch (kind) {
    case LossKind::Binary:
      for (std::size_t i = 0; i < pv.size(); ++i) {
        // Both logarithms need an argument above 0, so q is held off 0 and off 1. A completely
        // wrong output then costs about 34.5 instead of infinity.
        const double q = std::clamp(pv[i], 1e-15, 0.999999999999999);
        s += -(yv[i] * std::log(q) + (1.0 - yv[i]) * std::log(1.0 - q));
      }
      break;
    case LossKind::Multi:
      for (std::size_t i = 0; i < pv.size(); ++i) {
        // Entries with target 0 add nothing, so only the lower bound matters here: log(1) is a
        // finite 0.
        if (yv[i] > 0.0) s += -yv[i] * std::log(std::clamp(pv[i], 1e-15, 1.0));
      }
      break;
    case LossKind::Squared:
      for (std::size_t i = 0; i < pv.size(); ++i) {
        const double d = pv[i] - yv[i];
        s += d * d;
      }
      break;
  }
  return s;
}

// The defaults are a result in themselves: train returns them unchanged, with the initial layers,
// when no iteration is allowed.
struct Trained {
  std::vector<DenseLayer> layers;
  std::size_t n_iter = 0;
  double loss = kInf;
};

// Expects one row of y per row of x, and takes the output width from the columns of y. The
// classifier flag selects the logistic output; loss_kind affects only the reported loss and the
// stopping test, not the gradients.
Trained train(const MlpParams& params, const Checked& c, MatrixView x, const Matrix& y, bool classifier,
              LossKind loss_kind) {
  const std::size_t n = x.rows();
  std::vector<std::size_t> widths{x.cols()};
  widths.insert(widths.end(), params.hidden_layer_sizes.begin(), params.hidden_layer_sizes.end());
  widths.push_back(y.cols());
  // One generator feeds the weight draws and then each epoch's shuffle. Adding, removing or
  // reordering a draw changes every result for a given seed.
  MlRng rng = make_rng(params.random_state);
  Trained out;
  out.layers = init_layers(widths, rng);
  std::vector<AdamState> state;
  state.reserve(out.layers.size());
  // One moment record per layer, in layer order and with matching shapes, because adam_update
  // walks layers, gradients and state by the same index.
  for (const DenseLayer& l : out.layers) {
    state.push_back({Matrix(l.weights.rows(), l.weights.cols()), Matrix(l.weights.rows(), l.weights.cols()),
                     std::vector<double>(l.bias.size(), 0.0), std::vector<double>(l.bias.size(), 0.0)});
  }
  // Comes after the weight draw, so the caller still gets a usable network, and before the
  // division by the batch size.
  if (c.max_iter == 0) return out;

  const std::size_t b = c.batch;
  const std::size_t steps_per_epoch = n / b;
  double best = kInf;
  Matrix xb;
  Matrix yb;
  for (std::size_t e = 0;;) {
    const std::vector<std::size_t> order = shuffled_indices(rng, n, n);
    double epoch_sum = 0.0;
    for (std::size_t k = 0, start = 0; start < n; ++k, start += b) {
      // The last slice may be short: 450 rows with a batch of 200 give slices of 200, 200 and 50.
      const std::size_t rows = std::min(b, n - start);
      xb = Matrix(rows, x.cols());
      yb = Matrix(rows, y.cols());
      for (std::size_t r = 0; r < rows; ++r) {
        // order maps a shuffled position to a source row; inputs and targets must be copied
        // through the same index to stay paired.
        const std::size_t i = order[start + r];
        for (std::size_t j = 0; j < x.cols(); ++j) xb(r, j) = x(i, j);
        for (std::size_t j = 0; j < y.cols(); ++j) yb(r, j) = y(i, j);
      }
      const ForwardResult forward = forward_pass(out.layers, xb, params.activation, classifier);
      const double s = batch_loss(loss_kind, output_of(forward), yb);
      epoch_sum += s / static_cast<double>(rows) * static_cast<double>(rows);
      // All gradients are computed before any layer changes, so every layer's gradient refers to
      // the weights that produced this forward result.
      const std::vector<LayerGradient> gradients = backward_pass(out.layers, forward, yb, params.activation);
      if (params.solver == MlpSolver::Adam) {
        adam_update(out.layers, gradients, state, params.learning_rate_init, params.alpha, e * steps_per_epoch + k + 1);
      } else {
        sgd_update(out.layers, gradients, params.learning_rate_init, params.alpha);
      }
    }
    const double epoch_loss = epoch_sum / static_cast<double>(n);
    // The first epoch is skipped because best is still infinite. With tol 0.0001 and best 0.5, an
    // epoch loss of 0.49995 stops the fit and reports 0.5. A loss well above best does not stop
    // it, and a tol of 0 or less turns this exit off. The layers returned are those of the latest
    // epoch, not those of the best one.
    if (e > 0 && params.tol > std::abs(best - epoch_loss)) {
      out.n_iter = e + 1;
      out.loss = best;
      return out;
    }
    // A NaN loss fails this comparison and the one above, so it neither replaces best nor ends
    // training early.
    if (epoch_loss < best) best = epoch_loss;
    ++e;
    // max_iter is at least 1 here and e grows by one per epoch, so the equality is always met if
    // the tolerance test does not return first.
    if (e == c.max_iter) {
      out.n_iter = c.max_iter;
      out.loss = best;
      return out;
    }
  }
}

}  // namespace

ParamMap MlpParams::get_params() const {
  return ParamWriter()
      .real("alpha", alpha)
      .real("learning_rate_init", learning_rate_init)
      .count("max_iter", max_iter)
      .real("tol", tol)
      .take();
}

MlpParams MlpParams::with_params(const ParamMap& map) const {
  // Starting from a copy keeps the fields that have no key, such as the solver, the layer sizes
  // and the seed. Ranges are left to check_fit.
  MlpParams p = *this;
  ParamReader(map)
      .real("alpha", p.alpha)
      .real("learning_rate_init", p.learning_rate_init)
      .count("max_iter", p.max_iter)
      .real("tol", p.tol);
  return p;
}

DenseLayer init_dense_layer(std::size_t n_in, std::size_t n_out, MlRng& rng) {
  DenseLayer layer{Matrix(n_in, n_out), std::vector<double>(n_out, 0.0)};
  // Wider layers get a narrower range: 4 inputs and 2 outputs give a limit of 1, 100 inputs and 50
  // outputs give 0.2.
  const double limit = std::sqrt(6.0 / static_cast<double>(n_in + n_out));
  for (double& w : layer.weights.values()) {
    // The shift keeps the top 53 bits, as many as a double holds exactly, so u lies in [0, 1).
    // With limit 1, u = 0.75 becomes a weight of 0.5.
    const double u = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
    w = (u + u) * limit - limit;
  }
  return layer;
}

// Layer l reads activations[l] and produces pre_activations[l] and activations[l + 1].
// backward_pass depends on exactly this offset.
ForwardResult forward_pass(const std::vector<DenseLayer>& layers, MatrixView x, HiddenActivation activation,
                           bool logistic_output) {
  ForwardResult f;
  f.activations.reserve(layers.size() + 1);
  f.pre_activations.reserve(layers.size());
  f.activations.push_back(x.to_matrix());
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const DenseLayer& layer = layers[l];
    const Matrix& a = f.activations.back();
    Matrix z(a.rows(), layer.weights.cols());
    // The factor 0 on the destination makes the product overwrite z rather than add to it; the
    // biases are added afterwards.
    linalg::blas::gemm_into(a, layer.weights, 1.0, 0.0, z.values());
    for (std::size_t i = 0; i < z.rows(); ++i) {
      for (std::size_t j = 0; j < z.cols(); ++j) z(i, j) += layer.bias[j];
    }
    // The activation works on a copy because the backward pass still needs the untouched z for its
    // derivative.
    Matrix next = z;
    if (l + 1 < layers.size()) {
      for (double& v : next.values()) v = activate(activation, v);
    } else if (logistic_output) {
      for (double& v : next.values()) v = logistic(v);
    } else if (next.cols() >= 2) {
      // Subtracting the row maximum first makes the largest exponent 0, so nothing overflows:
      // {1000, 1001} becomes {0.368, 1} and then {0.269, 0.731}. A single output column without
      // the logistic skips this branch and stays linear, as the regressor needs.
      for (std::size_t i = 0; i < next.rows(); ++i) {
        double m = -kInf;
        for (std::size_t j = 0; j < next.cols(); ++j) {
          if (next(i, j) > m) m = next(i, j);
        }
        double s = 0.0;
        for (std::size_t j = 0; j < next.cols(); ++j) {
          next(i, j) = std::exp(next(i, j) - m);
          s += next(i, j);
        }
        for (std::size_t j = 0; j < next.cols(); ++j) next(i, j) /= s;
      }
    }
    f.pre_activations.push_back(std::move(z));
    f.activations.push_back(std::move(next));
  }
  return f;
}

// Walks from the last layer to the first, carrying in delta the error of each unit for each row.
// forward must come from the same layers with the same activation.
std::vector<LayerGradient> backward_pass(const std::vector<DenseLayer>& layers, const ForwardResult& forward,
                                         MatrixView y, HiddenActivation activation) {
  std::vector<LayerGradient> gradients(layers.size());
  const Matrix& output = output_of(forward);
  const double r = static_cast<double>(output.rows());
  // Output minus target is already the derivative with respect to the last z for a logistic output
  // under cross-entropy, and for a linear output under half the squared error, so no output
  // derivative is applied.
  Matrix delta = output;
  for (std::size_t i = 0; i < delta.rows(); ++i) {
    for (std::size_t j = 0; j < delta.cols(); ++j) delta(i, j) -= y(i, j);
  }
  // The test decrements after comparing, so the unsigned index visits the last layer down to 0
  // without wrapping.
  for (std::size_t l = layers.size(); l-- > 0;) {
    const Matrix& a = forward.activations[l];
    LayerGradient& g = gradients[l];
    g.weights = Matrix(a.cols(), delta.cols());
    // The product sums input times error over the rows; dividing by the row count makes the step
    // size independent of the batch size.
    linalg::blas::gemm_into(a.view().transposed(), delta, 1.0, 0.0, g.weights.values());
    for (double& v : g.weights.values()) v /= r;
    g.bias.assign(delta.cols(), 0.0);
    for (std::size_t i = 0; i < delta.rows(); ++i) {
      for (std::size_t j = 0; j < delta.cols(); ++j) g.bias[j] += delta(i, j);
    }
    for (double& v : g.bias) v /= r;
    if (l == 0) break;
    const Matrix& z = forward.pre_activations[l - 1];
    Matrix back(delta.rows(), layers[l].weights.rows());
    // Sends the error back through the weights: a 200 x 3 delta times the 3 x 100 transpose gives
    // 200 x 100, one error per hidden unit, which the slope at that unit's z then scales.
    linalg::blas::gemm_into(delta, layers[l].weights.view().transposed(), 1.0, 0.0, back.values());
    for (std::size_t i = 0; i < back.rows(); ++i) {
      for (std::size_t j = 0; j < back.cols(); ++j) back(i, j) *= derivative(activation, z(i, j));
    }
    delta = std::move(back);
  }
  return gradients;
}

// The penalty pulls on weights only, biases move by their plain gradient. With w = 1, gradient
// 0.2, alpha 0.1 and rate 0.5 the new weight is 0.85.
void sgd_update(std::vector<DenseLayer>& layers, const std::vector<LayerGradient>& gradients, double rate,
                double alpha) {
  for (std::size_t l = 0; l < layers.size(); ++l) {
    auto w = layers[l].weights.values();
    const auto g = gradients[l].weights.values();
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = w[i] - (g[i] + alpha * w[i]) * rate;
    auto& b = layers[l].bias;
    for (std::size_t j = 0; j < b.size(); ++j) b[j] = b[j] - gradients[l].bias[j] * rate;
  }
}

// t must start at 1: at 0 both corrections below would be 0 and the step would divide by them.
void adam_update(std::vector<DenseLayer>& layers, const std::vector<LayerGradient>& gradients,
                 std::vector<AdamState>& state, double rate, double alpha, std::uint64_t t) {
  const double tf = static_cast<double>(t);
  // The moments start at 0 and are too small at first; dividing by these factors undoes that. At t
  // = 1 the corrected values are g and g squared, so the first step is about one full rate
  // whatever the gradient's size.
  const double c1 = 1.0 - std::pow(0.9, tf);
  const double c2 = 1.0 - std::pow(0.999, tf);
  // These are 1 - 0.9 and 1 - 0.999 as double arithmetic yields them; rounding them to 0.1 and
  // 0.001 would change the results in the last digits.
  constexpr double kB1 = 0.09999999999999998;
  constexpr double kB2 = 0.0010000000000000009;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    auto w = layers[l].weights.values();
    const auto gw = gradients[l].weights.values();
    auto mw = state[l].m_w.values();
    auto vw = state[l].v_w.values();
    for (std::size_t i = 0; i < w.size(); ++i) {
      // The penalty joins the gradient before the moments, so it is rescaled along with it; the
      // bias loop leaves it out.
      const double g = gw[i] + alpha * w[i];
      mw[i] = 0.9 * mw[i] + kB1 * g;
      vw[i] = 0.999 * vw[i] + kB2 * (g * g);
      // The small constant keeps the quotient at 0 instead of 0 / 0 for a weight whose gradients
      // have all been 0.
      w[i] = w[i] - ((mw[i] / c1) / (std::sqrt(vw[i] / c2) + 1e-8)) * rate;
    }
    auto& b = layers[l].bias;
    auto& mb = state[l].m_b;
    auto& vb = state[l].v_b;
    for (std::size_t j = 0; j < b.size(); ++j) {
      const double g = gradients[l].bias[j];
      mb[j] = 0.9 * mb[j] + kB1 * g;
      vb[j] = 0.999 * vb[j] + kB2 * (g * g);
      b[j] = b[j] - ((mb[j] / c1) / (std::sqrt(vb[j] / c2) + 1e-8)) * rate;
    }
  }
}

namespace {

// The network's output for every row, by fixed blocks of rows on the shared
// pool: the blocks depend on the row count alone, so the output does not
// depend on the thread count.
Matrix network_output(const std::vector<DenseLayer>& layers, MatrixView x, HiddenActivation activation,
                      bool logistic_output) {
  constexpr std::size_t kBlock = 512;
  const std::size_t n = x.rows();
  // Few rows need no splitting. The empty test also guards layers.back() below; with no layers
  // forward_pass hands back the input.
  if (n <= kBlock || layers.empty()) {
    ForwardResult f = forward_pass(layers, x, activation, logistic_output);
    return std::move(f.activations.back());
  }
  const std::size_t width = layers.back().weights.cols();
  Matrix out(n, width);
  // Rounds up so a partial block is counted: 1000 rows give two blocks, of 512 and 488 rows.
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  for_each_index(blocks, [&](std::size_t b) {
    const std::size_t i0 = b * kBlock;
    const std::size_t rows = std::min(kBlock, n - i0);
    Matrix part(rows, x.cols());
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t j = 0; j < x.cols(); ++j) part(r, j) = x(i0 + r, j);
    }
    const ForwardResult f = forward_pass(layers, part, activation, logistic_output);
    const auto values = f.activations.back().values();
    // Each block writes only its own range of out, so the blocks need no lock. Values are row by
    // row, so with width 3 block 1 starts at 512 * 3 = 1536.
    std::copy(values.begin(), values.end(), out.values().begin() + static_cast<std::ptrdiff_t>(i0 * width));
  });
  return out;
}

}  // namespace

Result<Matrix, MlError> FittedMLPClassifier::predict_proba(MatrixView x) const {
  QV_TRY(check_columns(n_features, x));
  const bool two = classes.size() == 2;
  Matrix out = network_output(layers, x, activation, two);
  if (!two) return out;
  // The network has a single output for two classes, the probability of the larger label, so the
  // other column is its complement.
  Matrix proba(out.rows(), 2);
  for (std::size_t i = 0; i < out.rows(); ++i) {
    proba(i, 0) = 1.0 - out(i, 0);
    proba(i, 1) = out(i, 0);
  }
  return proba;
}

Result<std::vector<double>, MlError> FittedMLPClassifier::predict(MatrixView x) const {
  QV_TRY_ASSIGN(const Matrix proba, predict_proba(x));
  std::vector<double> labels(proba.rows());
  for (std::size_t i = 0; i < proba.rows(); ++i) {
    // A row of NaN never passes the strict comparison, so best stays 0 and the row gets the first
    // class.
    double top = -kInf;
    std::size_t best = 0;
    for (std::size_t j = 0; j < proba.cols(); ++j) {
      if (proba(i, j) > top) {
        top = proba(i, j);
        best = j;
      }
    }
    labels[i] = classes[best];
  }
  return labels;
}

Result<std::vector<double>, MlError> FittedMLPRegressor::predict(MatrixView x) const {
  QV_TRY(check_columns(n_features, x));
  const Matrix out = network_output(layers, x, activation, false);
  std::vector<double> values(out.rows());
  for (std::size_t i = 0; i < out.rows(); ++i) values[i] = out(i, 0);
  return values;
}

Result<FittedMLPClassifier, MlError> fit_mlp_classifier(const MlpParams& params, MatrixView x, VectorView y) {
  // The output width is checked once the classes are known.
  QV_TRY_ASSIGN(const Checked c, check_fit(params, x, y, 1));
  std::vector<double> classes = y.to_vector();
  // Sorting has to precede unique, which only drops neighbours, and it fixes the column order:
  // column j of the targets and of the probabilities belongs to classes[j].
  std::sort(classes.begin(), classes.end(), nan_last_less);
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  if (classes.size() < 2) return Err(MlError::invalid_input("MLPClassifier requires at least 2 classes"));
  const std::size_t n_out = classes.size() == 2 ? 1 : classes.size();
  QV_TRY(check_dense_size(x.rows(), n_out));
  QV_TRY(check_dense_size(params.hidden_layer_sizes.back(), n_out));
  const std::size_t n = x.rows();
  Matrix targets(n, n_out);
  for (std::size_t i = 0; i < n; ++i) {
    if (n_out == 1) {
      // The single output learns the larger label, which is what predict_proba places in column 1.
      targets(i, 0) = std::abs(y[i] - classes[1]) < 1e-10 ? 1.0 : 0.0;
      continue;
    }
    for (std::size_t j = 0; j < n_out; ++j) {
      if (std::abs(y[i] - classes[j]) < 1e-10) {
        // Marks one column per row; the others keep the 0 they were created with.
        targets(i, j) = 1.0;
        break;
      }
    }
  }
  Trained t = train(params, c, x, targets, true, n_out == 1 ? LossKind::Binary : LossKind::Multi);
  FittedMLPClassifier fitted;
  fitted.layers = std::move(t.layers);
  fitted.classes = std::move(classes);
  fitted.n_features = x.cols();
  fitted.n_iter = t.n_iter;
  fitted.loss = t.loss;
  fitted.activation = params.activation;
  return fitted;
}

Result<FittedMLPRegressor, MlError> fit_mlp_regressor(const MlpParams& params, MatrixView x, VectorView y) {
  QV_TRY_ASSIGN(const Checked c, check_fit(params, x, y, 1));
  Matrix targets(x.rows(), 1);
  // The regressor is the one-column case of the shared training loop, so y becomes an n x 1
  // matrix.
  for (std::size_t i = 0; i < x.rows(); ++i) targets(i, 0) = y[i];
  Trained t = train(params, c, x, targets, false, LossKind::Squared);
  FittedMLPRegressor fitted;
  fitted.layers = std::move(t.layers);
  fitted.n_features = x.cols();
  fitted.n_iter = t.n_iter;
  fitted.loss = t.loss;
  fitted.activation = params.activation;
  return fitted;
}

}  // namespace quorvel::ml::probabilistic
