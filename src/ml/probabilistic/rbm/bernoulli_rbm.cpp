/*
 * Trains a restricted Boltzmann machine by one-step contrastive divergence on mini-batches and
 * offers it as a transformer whose output is the hidden-unit probabilities. Fitting through
 * BernoulliRbmTransformer leaves that object unfitted and returns a separate fitted transformer
 * holding the weights and biases. One random generator feeds the initial weights, the epoch orders
 * and the hidden samples in turn, so adding, dropping or reordering a draw changes the results for
 * a given seed.
 */
#include "ml/probabilistic/rbm/bernoulli_rbm.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr double kTwoPi = 6.283185307179586;

// Keeps the top 53 bits, as many as a double holds exactly, and scales them into [0, 1); the
// largest result is 1 - 2^-53.
double uniform(MlRng& rng) { return static_cast<double>(rng.next_u64() >> 11) * 0x1p-53; }

// A view that copies nothing: `m` must outlive it, and its values must lie row by row to match
// RowMat.
Eigen::Map<const RowMat> eigen(const Matrix& m) {
  return Eigen::Map<const RowMat>(m.values().data(), static_cast<Eigen::Index>(m.rows()),
                                  static_cast<Eigen::Index>(m.cols()));
}

// s(A W' + c), rows x hidden.
RowMat hidden_probabilities(const RowMat& a, const RowMat& w, const Eigen::RowVectorXd& c) {
  RowMat z = a * w.transpose();
  z.rowwise() += c;
  // An input of 0 gives 0.5. For a very negative t the exponential overflows to infinity and the
  // quotient is 0, so no NaN arises.
  return z.unaryExpr([](double t) { return 1.0 / (1.0 + std::exp(-t)); });
}

Result<void, MlError> check_at_least_one(const char* name, std::int64_t v) {
  if (v < 1) return Err(MlError::invalid_parameter(name, "must be >= 1"));
  return {};
}

}  // namespace

ParamMap BernoulliRbmParams::get_params() const {
  return ParamWriter()
      .count("batch_size", batch_size)
      .real("learning_rate", learning_rate)
      .count("n_components", n_components)
      .count("n_iter", n_iter)
      .take();
}

BernoulliRbmParams BernoulliRbmParams::with_params(const ParamMap& map) const {
  // Starting from a copy keeps random_state, which is not among the parameters read here.
  BernoulliRbmParams p = *this;
  ParamReader(map)
      .count("n_components", p.n_components)
      .real("learning_rate", p.learning_rate)
      .count("batch_size", p.batch_size)
      .count("n_iter", p.n_iter);
  return p;
}

// Validates, draws small random weights, then runs n_iter epochs of updates. With n_iter 0 or no
// rows the initial weights and zero biases are returned as the model.
Result<FittedBernoulliRbm, MlError> fit_bernoulli_rbm(const BernoulliRbmParams& params, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY(check_at_least_one("n_components", params.n_components));
  QV_TRY(check_at_least_one("batch_size", params.batch_size));
  QV_TRY_ASSIGN(const std::size_t n_iter, check_count<std::size_t>("n_iter", params.n_iter, 0));
  QV_TRY(check_not_nan("learning_rate", params.learning_rate));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  // The cast relies on the check above: a negative count would turn into a huge size.
  const auto h = static_cast<std::size_t>(params.n_components);
  const std::size_t batch = std::min(n, static_cast<std::size_t>(params.batch_size));
  // These cover the weights, one batch's hidden probabilities and the n x h result of transforming
  // the training rows, before any of them is allocated.
  QV_TRY(check_dense_size(h, p));
  QV_TRY(check_dense_size(batch, h));
  QV_TRY(check_dense_size(n, h));

  MlRng rng = make_rng(params.random_state);
  RowMat w(static_cast<Eigen::Index>(h), static_cast<Eigen::Index>(p));
  for (Eigen::Index r = 0; r < w.rows(); ++r) {
    for (Eigen::Index c = 0; c < w.cols(); ++c) {
      // The floor keeps the logarithm finite and bounds a weight: sqrt(-2 ln 1e-15) is about 8.31,
      // so none exceeds about 0.083 in size. The formula is the Box-Muller transform, giving
      // normal values with standard deviation 0.01.
      const double u1 = std::max(uniform(rng), 1e-15);
      const double u2 = uniform(rng);
      w(r, c) = std::cos(kTwoPi * u2) * (std::sqrt(-2.0 * std::log(u1)) * 0.01);
    }
  }
  Eigen::RowVectorXd hb = Eigen::RowVectorXd::Zero(static_cast<Eigen::Index>(h));
  Eigen::RowVectorXd vb = Eigen::RowVectorXd::Zero(static_cast<Eigen::Index>(p));
  const double rate = params.learning_rate;
  const auto step = static_cast<std::size_t>(params.batch_size);
  for (std::size_t epoch = 0; epoch < n_iter && n > 0; ++epoch) {
    const std::vector<std::size_t> order = shuffled_indices(rng, n, n);
    for (std::size_t s = 0; s < n; s += step) {
      // The last batch takes what is left: 10 rows with a step of 4 give batches of 4, 4 and 2.
      const std::size_t m = std::min(step, n - s);
      RowMat v(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(p));
      for (std::size_t r = 0; r < m; ++r) {
        for (std::size_t j = 0; j < p; ++j) v(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(j)) = x(order[s + r], j);
      }
      const RowMat h_pos = hidden_probabilities(v, w, hb);
      RowMat sample(h_pos.rows(), h_pos.cols());
      for (Eigen::Index r = 0; r < sample.rows(); ++r) {
        // As uniform stays below 1, a probability of 1 always switches the unit on and a
        // probability of 0 never does.
        for (Eigen::Index c = 0; c < sample.cols(); ++c) sample(r, c) = uniform(rng) < h_pos(r, c) ? 1.0 : 0.0;
      }
      // Rebuilds the visible units from the sampled hidden states; the reconstruction stays a
      // probability and is not sampled itself.
      RowMat v_neg = sample * w;
      v_neg.rowwise() += vb;
      v_neg = v_neg.unaryExpr([](double t) { return 1.0 / (1.0 + std::exp(-t)); });
      const RowMat h_neg = hidden_probabilities(v_neg, w, hb);
      const double md = static_cast<double>(m);
      // Data statistics less reconstruction statistics, using the hidden probabilities and not the
      // samples. All three differences are computed before any parameter moves, so they refer to
      // the same weights and biases.
      const RowMat update = h_pos.transpose() * v - h_neg.transpose() * v_neg;
      const Eigen::RowVectorXd dv = v.colwise().mean() - v_neg.colwise().mean();
      const Eigen::RowVectorXd dh = h_pos.colwise().mean() - h_neg.colwise().mean();
      // The products are sums over the batch, so dividing by its size gives a short last batch the
      // same scale; the bias steps are already means.
      w += (rate / md) * update;
      vb += rate * dv;
      hb += rate * dh;
    }
  }

  FittedBernoulliRbm fitted;
  fitted.weights = Matrix(h, p);
  for (std::size_t r = 0; r < h; ++r) {
    for (std::size_t c = 0; c < p; ++c) fitted.weights(r, c) = w(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
  }
  fitted.hidden_bias.assign(hb.data(), hb.data() + hb.size());
  fitted.visible_bias.assign(vb.data(), vb.data() + vb.size());
  fitted.n_iter = n_iter;
  fitted.n_features = p;
  fitted.n_components = h;
  return fitted;
}

Result<Matrix, MlError> FittedBernoulliRbm::transform(MatrixView x) const {
  if (x.cols() != n_features) {
    return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  Matrix out(x.rows(), n_components);
  if (x.rows() == 0) return out;
  // The view may be strided, while eigen needs contiguous rows. The copy is a named variable so
  // that it outlives the map over it.
  const Matrix xm = x.to_matrix();
  RowMat z = eigen(xm) * eigen(weights).transpose();
  for (Eigen::Index r = 0; r < z.rows(); ++r) {
    for (Eigen::Index c = 0; c < z.cols(); ++c) {
      out(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) =
          1.0 / (1.0 + std::exp(-(z(r, c) + hidden_bias[static_cast<std::size_t>(c)])));
    }
  }
  return out;
}

// Ignores the target. The training rows are passed through the new model before it moves into the
// returned transformer, and an error at any step returns without one.
Result<FitTransformResult, MlError> BernoulliRbmTransformer::dyn_fit_transform(const DataSet& x,
                                                                               std::optional<VectorView>) const {
  QV_TRY_ASSIGN(const MatrixView dense, x.require_dense());
  QV_TRY_ASSIGN(FittedBernoulliRbm fitted, fit_bernoulli_rbm(params_, dense));
  QV_TRY_ASSIGN(Matrix transformed, fitted.transform(dense));
  QV_TRY_ASSIGN(DataSet data, DataSet::dense(std::move(transformed)));
  return FitTransformResult{std::make_unique<FittedBernoulliRbmTransformer>(std::move(fitted)), std::move(data)};
}

// Always an error, since fitting never changes this object; the fitted transformer it returned is
// the one to call.
Result<DataSet, MlError> BernoulliRbmTransformer::dyn_transform(const DataSet&) const {
  return Err(MlError::not_fitted_text("transformer has not been fitted \u2014 call dyn_fit_transform first"));
}

std::unique_ptr<DynTransformer> BernoulliRbmTransformer::clone_box() const {
  return std::make_unique<BernoulliRbmTransformer>(*this);
}

// Does not train again: it applies the existing weights and returns a copy of this model with the
// data.
Result<FitTransformResult, MlError> FittedBernoulliRbmTransformer::dyn_fit_transform(
    const DataSet& x, std::optional<VectorView>) const {
  QV_TRY_ASSIGN(DataSet data, dyn_transform(x));
  return FitTransformResult{std::make_unique<FittedBernoulliRbmTransformer>(fitted_), std::move(data)};
}

Result<DataSet, MlError> FittedBernoulliRbmTransformer::dyn_transform(const DataSet& x) const {
  QV_TRY_ASSIGN(const MatrixView dense, x.require_dense());
  QV_TRY_ASSIGN(Matrix transformed, fitted_.transform(dense));
  return DataSet::dense(std::move(transformed));
}

std::unique_ptr<DynTransformer> FittedBernoulliRbmTransformer::clone_box() const {
  return std::make_unique<FittedBernoulliRbmTransformer>(*this);
}

// An empty map gives the default parameters. Ranges are not checked here, so n_components 0
// constructs and is refused only when fitting.
Result<std::unique_ptr<DynTransformer>, MlError> construct_bernoulli_rbm(const ParamMap& map) {
  BernoulliRbmParams params;
  if (!map.empty()) params = params.with_params(map);
  return std::unique_ptr<DynTransformer>(std::make_unique<BernoulliRbmTransformer>(std::move(params)));
}

}  // namespace quorvel::ml::probabilistic
