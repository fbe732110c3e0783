/*
 * Trains linear classifiers and regressors by stochastic gradient descent, one sample at a time.
 * Both fits reduce their settings to one common record and hand a callback to a shared epoch loop,
 * which turns a prediction into a loss derivative and a loss value. For each sample the loop takes
 * the gradient step, then applies the penalty to the weights, and it stops once the mean loss is
 * small enough. The classifier repeats this per class, or once for two classes. Weights are
 * checked for finiteness before a model is returned.
 */
#include "ml/linear/sgd.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/linear/numerics.hpp"
#include "ml/linear/predict.hpp"

namespace quorvel::ml::linear {
namespace {

constexpr double kSameClass = 1e-15;
constexpr double kZeroWeight = 1e-15;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kPrefetchAhead = 8;
// Eight doubles fill a 64-byte cache line, so one prefetch per eight columns is enough to cover a
// row.
constexpr std::size_t kDoublesPerLine = 8;

double sign_of(double r) noexcept {
  // NaN is passed through; the comparisons below would turn it into 0 and hide a diverged
  // residual.
  if (std::isnan(r)) return r;
  return r > 0.0 ? 1.0 : (r < 0.0 ? -1.0 : 0.0);
}

// The settings every SGD model reads, whichever record they come from.
struct Schedule {
  LearningRate rate;
  double eta0;
  double alpha;
  double power_t;
  double t0;
  // `updates` counts samples already processed, across epochs. With InverseScaling, eta0 0.1 and
  // power_t 0.5, the fourth sample (updates = 3) uses 0.1 / 2 = 0.05; the added 1 keeps the first
  // step from dividing by zero when power_t is positive.
  double at(std::uint64_t updates) const noexcept {
    const double u = static_cast<double>(updates);
    switch (rate) {
      case LearningRate::Constant:
        return eta0;
      case LearningRate::Optimal:
        return 1.0 / (alpha * (u + t0));
      case LearningRate::InverseScaling:
        return eta0 / std::pow(u + 1.0, power_t);
    }
    return eta0;
  }
};

struct Common {
  double alpha;
  double l1_ratio;
  double tol;
  double eta0;
  double power_t;
  std::int64_t max_iter;
  LearningRate rate;
};

Result<std::uint64_t, MlError> check_common(const Common& c) {
  QV_TRY_ASSIGN(const auto max_iter, check_count<std::uint64_t>("max_iter", c.max_iter, 0));
  QV_TRY(check_not_nan("alpha", c.alpha));
  // The optimal schedule divides by alpha; the other schedules accept an alpha of zero.
  if (c.rate == LearningRate::Optimal && !(c.alpha > 0.0)) {
    return Err(MlError::invalid_parameter("alpha", "must be > 0 with the optimal learning rate"));
  }
  QV_TRY(check_not_nan("l1_ratio", c.l1_ratio));
  QV_TRY(check_not_nan("tol", c.tol));
  QV_TRY(check_not_nan("eta0", c.eta0));
  return max_iter;
}

Schedule schedule_of(const Common& c) {
  // Chosen so that the first optimal step equals eta0: with alpha 0.01 and eta0 0.1, t0 is 1000
  // and 1 / (0.01 * 1000) is 0.1. After 1000 updates the step has halved to 0.05.
  const double t0 = c.rate == LearningRate::Optimal ? 1.0 / (c.alpha * c.eta0) : 0.0;
  return {c.rate, c.eta0, c.alpha, c.power_t, t0};
}

double dot(const double* a, const double* b, std::size_t p) noexcept {
  double s = 0.0;
  for (std::size_t j = 0; j < p; ++j) s += a[j] * b[j];
  return s;
}

// One model's epochs. `step(i, p)` returns (derivative, loss value) for
// sample i at prediction p. Returns the epochs run.
template <class Step>
std::uint64_t run_epochs(const double* x, std::size_t n, std::size_t p, const std::vector<double>* weights,
                         const Common& c, std::uint64_t max_iter, bool fit_intercept, SgdPenalty penalty,
                         MlRng rng, std::vector<double>& w, double& b, Step step) {
  const Schedule schedule = schedule_of(c);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::uint64_t updates = 0;
  std::uint64_t epochs = 0;
  for (std::uint64_t e = 0; e < max_iter; ++e) {
    shuffle_indices(rng, order);
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      // Shuffled rows are read at random: fetching a few samples ahead
      // hides the memory latency that otherwise sets the epoch's pace.
      if (k + kPrefetchAhead < n && p > 0) {
        // The bound above keeps this index inside `order` near the end of the epoch.
        const double* ahead = x + order[k + kPrefetchAhead] * p;
        for (std::size_t j = 0; j < p; j += kDoublesPerLine) __builtin_prefetch(ahead + j);
        // A row need not start on a cache-line boundary, so steps of eight can miss the line
        // holding its last value.
        __builtin_prefetch(ahead + p - 1);
      }
      const std::size_t i = order[k];
      const double* row = x + i * p;
      const double s = weights == nullptr ? 1.0 : (*weights)[i];
      // The prediction uses the weights as the previous sample left them, so the epoch's loss sum
      // mixes many states of the model and is not the loss of the final weights.
      const auto [g, loss] = step(i, dot(w.data(), row, p) + b);
      const double eta = schedule.at(updates);
      const double delta = s * eta * g;
      // Samples with zero derivative, such as those beyond the hinge margin, skip the update. A
      // NaN delta compares unequal to zero, so it reaches the weights and is caught by the
      // caller's finiteness check.
      if (delta != 0.0) {
        for (std::size_t j = 0; j < p; ++j) w[j] -= delta * row[j];
        if (fit_intercept) b -= delta;
      }
      // Runs for each sample, even when the gradient step was skipped. The intercept is not passed
      // in and so is never penalised.
      apply_penalty(w, penalty, eta, c.alpha, c.l1_ratio);
      sum += s * loss;
      ++updates;
    }
    epochs = e + 1;
    // The mean loss itself is compared with tol, not its improvement. The first epoch never ends
    // the loop, so at least two run when max_iter allows it.
    if (e >= 1 && sum / static_cast<double>(n) < c.tol) break;
  }
  return epochs;
}

}  // namespace

// The derivative is taken with respect to the raw prediction; t is the label as +1 or -1, and z is
// t times the prediction, positive when the sign is right.
double classifier_loss_derivative(SgdClassifierLoss loss, double t, double z) noexcept {
  switch (loss) {
    case SgdClassifierLoss::Hinge:
      return z < 1.0 ? -t : 0.0;
    case SgdClassifierLoss::LogLoss:
      // The two forms are equal, but each only exponentiates a non-positive number. At z = -1000
      // the first would compute infinity over infinity, while the second gives -t.
      if (z >= 0.0) {
        const double e = std::exp(-z);
        return -t * e / (1.0 + e);
      }
      return -t / (1.0 + std::exp(z));
    case SgdClassifierLoss::ModifiedHuber:
      if (z >= 1.0) return 0.0;
      if (z >= -1.0) return -2.0 * t * (1.0 - z);
      if (z < -1.0) return -4.0 * t;
      // Only a NaN margin fails all three comparisons, and it must stay NaN and not look like a
      // zero gradient.
      return kNaN;
    case SgdClassifierLoss::SquaredHinge:
      return z < 1.0 ? -2.0 * t * (1.0 - z) : 0.0;
    case SgdClassifierLoss::Perceptron:
      // Zero counts as a mistake: training starts from zero weights, where z is 0, and a strict
      // comparison would never make a first update.
      return z <= 0.0 ? -t : 0.0;
  }
  return 0.0;
}

double classifier_loss_value(SgdClassifierLoss loss, double z) noexcept {
  switch (loss) {
    case SgdClassifierLoss::Hinge:
      return std::max(0.0, 1.0 - z);
    case SgdClassifierLoss::LogLoss:
      // Beyond 18 either way the exact value is very close to these simpler forms, and the second
      // also avoids overflow in exp for large negative margins.
      if (z > 18.0) return std::exp(-z);
      if (z < -18.0) return -z;
      return std::log1p(std::exp(-z));
    case SgdClassifierLoss::ModifiedHuber:
      if (z >= 1.0) return 0.0;
      if (z >= -1.0) return (1.0 - z) * (1.0 - z);
      // Meets the quadratic branch at z = -1, where both give 4.
      return -4.0 * z;
    case SgdClassifierLoss::SquaredHinge: {
      const double h = std::max(0.0, 1.0 - z);
      return h * h;
    }
    case SgdClassifierLoss::Perceptron:
      return std::max(0.0, -z);
  }
  return 0.0;
}

// r is prediction minus target. For Huber with epsilon 1.5, a residual of -4 is clipped to -1.5,
// which bounds how far one outlier can move the weights.
double regressor_loss_derivative(SgdRegressorLoss loss, double r, double epsilon) noexcept {
  switch (loss) {
    case SgdRegressorLoss::SquaredError:
      return r;
    case SgdRegressorLoss::Huber:
      return std::fabs(r) <= epsilon ? r : epsilon * sign_of(r);
    case SgdRegressorLoss::EpsilonInsensitive:
      return std::fabs(r) <= epsilon ? 0.0 : sign_of(r);
  }
  return r;
}

double regressor_loss_value(SgdRegressorLoss loss, double r, double epsilon) noexcept {
  const double a = std::fabs(r);
  switch (loss) {
    case SgdRegressorLoss::SquaredError:
      return 0.5 * r * r;
    case SgdRegressorLoss::Huber:
      // With epsilon 1.5 and a = 4 this is 1.5 * (4 - 0.75) = 4.875. Subtracting half of epsilon
      // makes the linear part join the quadratic at a = epsilon.
      return a <= epsilon ? 0.5 * r * r : epsilon * (a - 0.5 * epsilon);
    case SgdRegressorLoss::EpsilonInsensitive:
      return std::max(a - epsilon, 0.0);
  }
  return 0.5 * r * r;
}

// Moves w toward zero by thr without crossing it: -0.5 with thr 0.2 becomes -0.3, and 0.1 becomes
// 0. NaN is kept so that the finiteness check can still see it.
double soft_threshold(double w, double thr) noexcept {
  const double shrunk = std::fabs(w) - thr;
  const double magnitude = shrunk > 0.0 || std::isnan(shrunk) ? shrunk : 0.0;
  const double out = std::copysign(magnitude, w);
  // Tiny leftovers and negative zero both become plain 0.0, keeping pruned weights exactly zero.
  return std::fabs(out) < kZeroWeight ? 0.0 : out;
}

void apply_penalty(std::span<double> w, SgdPenalty penalty, double eta, double alpha, double l1_ratio) noexcept {
  switch (penalty) {
    case SgdPenalty::L2: {
      const double scale = 1.0 - eta * alpha;
      for (double& v : w) v *= scale;
      return;
    }
    case SgdPenalty::L1: {
      const double thr = eta * alpha;
      for (double& v : w) v = soft_threshold(v, thr);
      return;
    }
    case SgdPenalty::ElasticNet: {
      // Shrinks first, then thresholds. With eta 0.5, alpha 0.1 and l1_ratio 0.4, scale is 0.97
      // and thr is 0.02, so a weight of 1 becomes 0.95.
      const double scale = 1.0 - (1.0 - l1_ratio) * alpha * eta;
      const double thr = eta * alpha * l1_ratio;
      for (double& v : w) v = soft_threshold(v * scale, thr);
      return;
    }
    case SgdPenalty::None:
      return;
  }
}

Result<FittedSGDClassifier, MlError> fit_sgd_classifier(const SGDClassifierParams& params, MatrixView x,
                                                        VectorView y, const FitOptions& options) {
  QV_TRY(check_fit_inputs(x, y));
  const Common common{params.alpha, params.l1_ratio,  params.tol,          params.eta0,
                      params.power_t, params.max_iter, params.learning_rate};
  QV_TRY_ASSIGN(const std::uint64_t max_iter, check_common(common));
  QV_TRY_ASSIGN(std::vector<double> classes, extract_classes(y));
  QV_TRY_ASSIGN(const std::optional<std::vector<double>> weights, effective_sample_weights(y, options));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  // Two classes need one model, with classes[1] as the positive side; otherwise each class gets a
  // model against all the rest, so three classes give three rows of coefficients.
  const std::size_t models = classes.size() == 2 ? 1 : classes.size();
  const RowMajorRows rows = row_major_rows(x);
  // run_epochs takes the generator by value, so each class model starts from the same state and
  // visits the samples in the same order.
  const MlRng seeded = make_rng(params.random_state);
  FittedSGDClassifier out;
  out.coef = Matrix(models, p);
  out.intercept.assign(models, 0.0);
  std::vector<double> t(n);
  for (std::size_t k = 0; k < models; ++k) {
    const double target = classes.size() == 2 ? classes[1] : classes[k];
    for (std::size_t i = 0; i < n; ++i) t[i] = std::fabs(y[i] - target) < kSameClass ? 1.0 : -1.0;
    std::vector<double> w(p, 0.0);
    double b = 0.0;
    const std::uint64_t epochs = run_epochs(
        rows.data, n, p, weights ? &*weights : nullptr, common, max_iter, params.fit_intercept, params.penalty,
        seeded, w, b, [&](std::size_t i, double prediction) {
          const double z = t[i] * prediction;
          return std::pair{classifier_loss_derivative(params.loss, t[i], z), classifier_loss_value(params.loss, z)};
        });
    QV_TRY(check_finite_model(w, epochs));
    QV_TRY(check_finite_model(std::span<const double>(&b, 1), epochs));
    for (std::size_t j = 0; j < p; ++j) out.coef(k, j) = w[j];
    out.intercept[k] = b;
    // Class models may stop at different epochs; the largest count is reported.
    out.n_iter = std::max(out.n_iter, epochs);
  }
  // Moved only after the loop, which still reads the class values as targets.
  out.classes = std::move(classes);
  out.n_features = p;
  out.loss = params.loss;
  return out;
}

Result<FittedSGDRegressor, MlError> fit_sgd_regressor(const SGDRegressorParams& params, MatrixView x, VectorView y,
                                                      const FitOptions& options) {
  QV_TRY(check_fit_inputs(x, y));
  const Common common{params.alpha, params.l1_ratio,  params.tol,          params.eta0,
                      params.power_t, params.max_iter, params.learning_rate};
  QV_TRY_ASSIGN(const std::uint64_t max_iter, check_common(common));
  const std::vector<double>* weights = nullptr;
  if (options.sample_weight) {
    QV_TRY(check_sample_weight(*options.sample_weight, x.rows(), /*allow_single=*/false));
    // Points into the caller's options, which outlive the training call below.
    weights = &*options.sample_weight;
  }
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  const RowMajorRows rows = row_major_rows(x);
  const std::vector<double> targets = y.to_vector();
  std::vector<double> w(p, 0.0);
  double b = 0.0;
  const std::uint64_t epochs = run_epochs(
      rows.data, n, p, weights, common, max_iter, params.fit_intercept, params.penalty,
      make_rng(params.random_state), w, b, [&](std::size_t i, double prediction) {
        // This sign makes the subtraction in the epoch loop pull predictions toward the target: a
        // prediction that is too high gives a positive r and a lower intercept.
        const double r = prediction - targets[i];
        return std::pair{regressor_loss_derivative(params.loss, r, params.epsilon),
                         regressor_loss_value(params.loss, r, params.epsilon)};
      });
  QV_TRY(check_finite_model(w, epochs));
  QV_TRY(check_finite_model(std::span<const double>(&b, 1), epochs));
  FittedSGDRegressor out;
  out.coef = std::move(w);
  out.intercept = b;
  out.n_features = p;
  out.n_iter = epochs;
  out.epsilon = params.epsilon;
  out.loss = params.loss;
  return out;
}

Result<std::vector<double>, MlError> predict(const FittedSGDClassifier& model, MatrixView x) {
  QV_TRY_ASSIGN(Matrix scores, linear_decision_function(x, model.coef, model.intercept));
  return classify_from_scores(scores, model.classes);
}

Result<std::vector<double>, MlError> predict(const FittedSGDRegressor& model, MatrixView x) {
  return linear_predict(x, model.coef, model.intercept);
}

}  // namespace quorvel::ml::linear
