/*
 * Fits L2-penalised logistic regression and turns a fitted model into scores, probabilities and
 * labels. The fit hands L-BFGS a closure that returns the loss and writes the gradient: two
 * classes go through one fused pass over X, three or more through whole-matrix products with a
 * softmax. Both losses and the final unpacking share one flat parameter layout, p coefficients and
 * then the optional intercept per block, so a change to it has to be made in all three. The
 * multi_class value set by the fit later decides between sigmoid and softmax.
 */
#include "ml/linear/logistic.hpp"

#define EIGEN_USE_BLAS
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/linear/numerics.hpp"
#include "ml/linear/predict.hpp"
#include "ml/optim/lbfgs.hpp"

namespace quorvel::ml::linear {
namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr double kProbabilityFloor = 1e-15;
constexpr double kProbabilityCeiling = 0.999999999999999;
constexpr double kSameClass = 1e-15;

// Bounds one logarithm at about -34.5, so a saturated wrong prediction costs a finite amount. The
// argument order lets a NaN probability through both comparisons, so it reaches the loss instead
// of turning into a bound.
double clipped_log(double p) { return std::log(std::min(std::max(p, kProbabilityFloor), kProbabilityCeiling)); }

// Views X in place without copying, which needs contiguous row-major storage.
Eigen::Map<const RowMajor> rows_of(MatrixView x, std::size_t n) {
  return {x.data(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(x.cols())};
}

// Subtracting the maximum makes the largest exponent 0, so exp cannot overflow: scores 1000 and
// 1001 become 0.368 and 1, then 0.269 and 0.731. A NaN entry still enters the sum and turns the
// whole row into NaN.
void softmax_row(double* row, std::size_t k) {
  double m = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < k; ++j) {
    if (row[j] > m) m = row[j];  // NaN never wins
  }
  double sum = 0.0;
  for (std::size_t j = 0; j < k; ++j) {
    row[j] = std::exp(row[j] - m);
    sum += row[j];
  }
  for (std::size_t j = 0; j < k; ++j) row[j] /= sum;
}

Result<void, MlError> check_params(const LogisticRegressionParams& params) {
  // NaN is refused first because it would pass the comparison below. An infinite C passes both and
  // gives alpha 0, a fit without penalty.
  QV_TRY(check_not_nan("C", params.C));
  if (params.C <= 0.0) return Err(MlError::invalid_parameter("C", "must be > 0"));
  if (params.max_iter == 0) return Err(MlError::invalid_parameter("max_iter", "must be > 0"));
  QV_TRY(check_count<std::uint64_t>("max_iter", params.max_iter, 1));
  QV_TRY(check_not_nan("tol", params.tol));
  if (params.tol < 0.0) return Err(MlError::invalid_parameter("tol", "must be >= 0"));
  return {};
}

}  // namespace

// Either branch takes exp of a value that is not positive. At z = 800 a single e^z / (1 + e^z)
// would be inf / inf, while this form gives 1; NaN falls to the second branch and stays NaN.
double stable_sigmoid(double z) noexcept {
  if (z >= 0.0) return 1.0 / (1.0 + std::exp(-z));
  const double e = std::exp(z);
  return e / (1.0 + e);
}

void softmax_rows(Matrix& z) {
  for (std::size_t i = 0; i < z.rows(); ++i) softmax_row(z.values().data() + i * z.cols(), z.cols());
}

double binary_loss_and_gradient(MatrixView x, std::span<const double> t, const std::vector<double>* weights,
                                double alpha, bool fit_intercept, std::span<const double> v,
                                std::span<double> gradient) {
  // The sample count comes from the targets, because a design without columns arrives as a default
  // view.
  const std::size_t n = t.size();
  const std::size_t p = x.cols();
  const double b = fit_intercept ? v[p] : 0.0;
  const std::span<const double> w = v.first(p);
  const FusedPassSums sums = fused_linear_pass(x, n, w, b, gradient, [&](std::size_t first, std::span<double> z) {
    double data_sum = 0.0;
    for (std::size_t k = 0; k < z.size(); ++k) {
      const std::size_t i = first + k;
      const double s = weights == nullptr ? 1.0 : (*weights)[i];
      const double prob = stable_sigmoid(z[k]);
      // A target of exactly 0 or 1 leaves one of the two terms at zero:
      // its logarithm is not taken.
      double term = 0.0;
      if (t[i] != 0.0) term -= t[i] * clipped_log(prob);
      if (t[i] != 1.0) term -= (1.0 - t[i]) * clipped_log(1.0 - prob);
      data_sum += s * term;
      // Overwrites the score with the weighted derivative of the loss; the pass then multiplies
      // these values into X^T and sums them for the intercept. For t = 1, z = 0 and weight 1 the
      // loss term is 0.693 and the residual -0.5.
      z[k] = (prob - t[i]) * s;
    }
    return data_sum;
  });
  const double count = static_cast<double>(n);
  double penalty = 0.0;
  for (std::size_t j = 0; j < p; ++j) {
    // The pass leaves plain sums, so the division by n happens here, and alpha * w[j] is the
    // derivative of the penalty. w is read after gradient has been filled, so v and gradient must
    // not overlap.
    gradient[j] = gradient[j] / count + alpha * w[j];
    penalty += w[j] * w[j];
  }
  if (fit_intercept) gradient[p] = sums.residual_sum / count;
  return 0.5 * alpha * penalty + sums.loss / count;
}

// One n x k buffer serves three roles in turn: the scores X W^T + b, their softmax, and the
// weighted residuals R, from which R^T X gives the coefficient gradients and the column sums give
// those of the intercepts.
double multinomial_loss_and_gradient(MatrixView x, const Matrix& one_hot, const std::vector<double>* weights,
                                     double alpha, bool fit_intercept, std::span<const double> v,
                                     std::span<double> gradient) {
  const std::size_t n = one_hot.rows();
  const std::size_t k = one_hot.cols();
  const std::size_t p = x.cols();
  const std::size_t block = p + (fit_intercept ? 1 : 0);
  RowMajor w(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(p));
  Eigen::RowVectorXd b = Eigen::RowVectorXd::Zero(static_cast<Eigen::Index>(k));
  for (std::size_t c = 0; c < k; ++c) {
    for (std::size_t j = 0; j < p; ++j) w(static_cast<Eigen::Index>(c), static_cast<Eigen::Index>(j)) = v[c * block + j];
    if (fit_intercept) b[static_cast<Eigen::Index>(c)] = v[c * block + p];
  }
  RowMajor z(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(k));
  // Every row starts as the intercepts and the product is added on top, so a design without
  // columns still gets valid scores.
  z.rowwise() = b;
  if (p > 0) z.noalias() += rows_of(x, n) * w.transpose();
  double data_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double* row = z.data() + i * k;
    softmax_row(row, k);
    const double s = weights == nullptr ? 1.0 : (*weights)[i];
    for (std::size_t c = 0; c < k; ++c) {
      const double target = one_hot(i, c);
      // Only the sample's own class has a nonzero target, so one logarithm per row is taken.
      if (target != 0.0) data_sum -= s * target * clipped_log(row[c]);
      row[c] = (row[c] - target) * s;  // R = (P - Y) s
    }
  }
  const double count = static_cast<double>(n);
  RowMajor gw(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(p));
  if (p > 0) gw.noalias() = z.transpose() * rows_of(x, n);
  const Eigen::RowVectorXd r_sum = z.colwise().sum();
  for (std::size_t c = 0; c < k; ++c) {
    for (std::size_t j = 0; j < p; ++j) {
      const auto ci = static_cast<Eigen::Index>(c);
      const auto ji = static_cast<Eigen::Index>(j);
      gradient[c * block + j] = gw(ci, ji) / count + alpha * w(ci, ji);
    }
    if (fit_intercept) gradient[c * block + p] = r_sum[static_cast<Eigen::Index>(c)] / count;
  }
  return data_sum / count + 0.5 * alpha * w.squaredNorm();
}

Result<FittedLogisticRegression, MlError> fit_logistic_regression(const LogisticRegressionParams& params,
                                                                  MatrixView x, VectorView y,
                                                                  const FitOptions& options) {
  QV_TRY(check_params(params));
  QV_TRY(check_fit_inputs(x, y));
  QV_TRY_ASSIGN(std::vector<double> classes, extract_classes(y));
  QV_TRY_ASSIGN(const std::optional<std::vector<double>> weights, effective_sample_weights(y, options));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  // The loss is a mean over n, so the penalty shrinks with n too: C = 1 and 200 samples give alpha
  // = 0.005.
  const double alpha = 1.0 / (params.C * static_cast<double>(n));
  const auto max_iter = static_cast<std::uint64_t>(params.max_iter);
  const std::vector<double>* s = weights ? &*weights : nullptr;
  // rows may own a row-major copy that design points into, so it must live until the minimiser
  // returns.
  const RowMajorRows rows = row_major_rows(x);
  const MatrixView design = rows.view();
  const std::size_t block = p + (params.fit_intercept ? 1 : 0);

  FittedLogisticRegression out;
  out.n_features = p;
  optim::LbfgsResult solved;
  std::size_t models = 1;
  if (classes.size() == 2) {
    std::vector<double> t(n);
    // classes is sorted ascending, so the larger label is the positive one and a positive score
    // favours it.
    for (std::size_t i = 0; i < n; ++i) t[i] = std::fabs(y[i] - classes[1]) < kSameClass ? 1.0 : 0.0;
    solved = optim::lbfgs_minimize(
        [&](std::span<const double> v, std::span<double> g) {
          return binary_loss_and_gradient(design, t, s, alpha, params.fit_intercept, v, g);
        },
        block, max_iter, params.tol);
    out.multi_class = 1;
  } else {
    models = classes.size();
    Matrix one_hot(n, models);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < models; ++c) {
        // Sets a single 1.0 per row and relies on one_hot starting out as zeros.
        if (std::fabs(classes[c] - y[i]) < kSameClass) {
          one_hot(i, c) = 1.0;
          break;
        }
      }
    }
    solved = optim::lbfgs_minimize(
        [&](std::span<const double> v, std::span<double> g) {
          return multinomial_loss_and_gradient(design, one_hot, s, alpha, params.fit_intercept, v, g);
        },
        block * models, max_iter, params.tol);
    out.multi_class = 2;
  }
  // Tests the intercepts along with the coefficients, before either is copied into the model.
  QV_TRY(check_finite_model(solved.params, solved.n_iter));
  out.coef = Matrix(models, p);
  out.intercept.assign(models, 0.0);
  for (std::size_t c = 0; c < models; ++c) {
    for (std::size_t j = 0; j < p; ++j) out.coef(c, j) = solved.params[c * block + j];
    if (params.fit_intercept) out.intercept[c] = solved.params[c * block + p];
  }
  out.n_iter = {solved.n_iter};
  out.classes = std::move(classes);
  return out;
}

Result<Matrix, MlError> decision_function(const FittedLogisticRegression& model, MatrixView x) {
  return linear_decision_function(x, model.coef, model.intercept);
}

// Columns follow the order of classes. The single binary score belongs to classes[1]: a score of 2
// gives 0.119 and 0.881.
Result<Matrix, MlError> predict_proba(const FittedLogisticRegression& model, MatrixView x) {
  QV_TRY_ASSIGN(Matrix scores, decision_function(model, x));
  if (model.multi_class == 2) {
    softmax_rows(scores);
    return scores;
  }
  Matrix out(scores.rows(), 2);
  for (std::size_t i = 0; i < scores.rows(); ++i) {
    const double positive = stable_sigmoid(scores(i, 0));
    out(i, 0) = 1.0 - positive;
    out(i, 1) = positive;
  }
  return out;
}

Result<std::vector<double>, MlError> predict(const FittedLogisticRegression& model, MatrixView x) {
  if (model.multi_class == 2) {
    QV_TRY_ASSIGN(Matrix proba, predict_proba(model, x));
    return classify_from_scores(proba, model.classes);
  }
  // The sigmoid is increasing and crosses 0.5 at score 0, so the raw score is enough to choose
  // between two classes.
  QV_TRY_ASSIGN(Matrix scores, decision_function(model, x));
  return classify_from_scores(scores, model.classes);
}

}  // namespace quorvel::ml::linear
