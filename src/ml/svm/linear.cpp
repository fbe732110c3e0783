/*
 * Fits two linear models through one shared descent loop and turns the resulting weights into
 * outputs and labels. Each fit checks its data and settings, picks its step size, and hands
 * descend a callable that maps a row's output to -1, 0 or +1; that callable is where the two
 * losses differ. descend updates the fit's local w and b in place, and these then move into the
 * fitted model. Prediction checks the width first, then reuses the same dot_row as training.
 */
#include "ml/svm/linear.hpp"

#include <cmath>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/svm/fit_support.hpp"

namespace quorvel::ml::svm {
namespace {

// Must pass before dot_row runs, because dot_row takes its length from the weights and would read
// past the end of a narrower row.
Result<void, MlError> check_width(std::size_t n_features, MatrixView x) {
  if (x.cols() != n_features) {
    return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  return {};
}

// w . row i of x, summed over the columns in order from 0.
double dot_row(MatrixView x, std::size_t i, const std::vector<double>& w) noexcept {
  double s = 0.0;
  // Columns that lie next to each other can be walked with a plain pointer. Both branches add the
  // same products in the same order, so the layout of x does not change the sum.
  if (x.col_stride() == 1) {
    const double* row = x.data() + static_cast<std::ptrdiff_t>(i) * x.row_stride();
    for (std::size_t j = 0; j < w.size(); ++j) s += w[j] * row[j];
  } else {
    for (std::size_t j = 0; j < w.size(); ++j) s += w[j] * x(i, j);
  }
  return s;
}

std::vector<double> linear_outputs(MatrixView x, const std::vector<double>& coef, double intercept) {
  std::vector<double> out(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) out[i] = dot_row(x, i, coef) + intercept;
  return out;
}

// A negative tol passes and means that all max_iter passes run, since a norm is never below it.
Result<std::uint64_t, MlError> check_descent(double tol, std::int64_t max_iter) {
  QV_TRY(check_not_nan("tol", tol));
  return check_count<std::uint64_t>("max_iter", max_iter, 0);
}

Result<void, MlError> check_weights(const char* model, const std::vector<double>& w, double b) {
  bool finite = std::isfinite(b);
  for (const double v : w) finite = finite && std::isfinite(v);
  if (!finite) return Err(MlError::numerical(std::string(model) + " weights are not finite: scale the features"));
  return {};
}

// One descent: g = w / C plus what `violation(i, margin)` adds per row
// (its sign s: the row adds s x / n to g and s / n to g_b; 0 adds nothing),
// then w -= eta g, b -= eta g_b; stops when tol > |(g, g_b)|.
template <class Sign>
void descend(MatrixView x, double C, double eta, double tol, std::uint64_t max_iter, std::vector<double>& w,
             double& b, Sign&& sign) {
  const std::size_t n = x.rows(), d = x.cols();
  const double count = static_cast<double>(n);
  std::vector<double> g(d);
  for (std::uint64_t t = 0; t != max_iter; ++t) {
    // The gradient is rebuilt from w at the start of every pass, so nothing carries over from the
    // pass before.
    for (std::size_t j = 0; j < d; ++j) g[j] = w[j] / C;
    double gb = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      // w and b stay fixed while the rows are read; updating them inside this loop would make the
      // result depend on row order.
      const double s = sign(k, dot_row(x, k, w) + b);
      if (s == 0.0) continue;
      for (std::size_t j = 0; j < d; ++j) g[j] += x(k, j) * s / count;
      gb += s / count;
    }
    double norm = 0.0;
    for (std::size_t j = 0; j < d; ++j) norm += g[j] * g[j];
    for (std::size_t j = 0; j < d; ++j) w[j] -= g[j] * eta;
    b -= eta * gb;
    // Tested after the step, so the update that met tol is kept. The comparison is strict: with
    // tol 0 even a zero gradient runs on to max_iter.
    if (tol > std::sqrt(gb * gb + norm)) break;
  }
}

}  // namespace

Result<std::vector<double>, MlError> FittedLinearSVC::decision_function(MatrixView x) const {
  QV_TRY(check_width(n_features, x));
  return linear_outputs(x, coef, intercept);
}

Result<std::vector<double>, MlError> FittedLinearSVC::predict(MatrixView x) const {
  QV_TRY_ASSIGN(std::vector<double> out, decision_function(x));
  // Scores are overwritten by labels in the same buffer; a score of exactly 0 takes the larger
  // label.
  for (double& v : out) v = v >= 0 ? classes[1] : classes[0];
  return out;
}

Result<std::vector<double>, MlError> FittedLinearSVR::predict(MatrixView x) const {
  QV_TRY(check_width(n_features, x));
  return linear_outputs(x, coef, intercept);
}

Result<FittedLinearSVC, MlError> fit_linear_svc(const LinearSVCParams& params, MatrixView x, VectorView y) {
  QV_TRY(detail::check_training_data(x, y));
  if (!(params.C > 0)) return Err(MlError::invalid_parameter("C", "must be > 0"));
  QV_TRY_ASSIGN(const std::uint64_t max_iter, check_descent(params.tol, params.max_iter));
  QV_TRY_ASSIGN(std::vector<double> classes, detail::two_classes(y, "LinearSVC"));
  // classes[1] becomes +1 here, which is what lets predict map a non-negative score back to it.
  const std::vector<double> signs = detail::encode_labels(y, classes[1]);
  std::vector<double> w(x.cols(), 0.0);
  double b = 0.0;
  // With C = 1 and 4 rows the step is 1 / 5 = 0.2, so the w / C term alone leaves 0.8 of w after a
  // pass.
  const double eta = 1.0 / (params.C * static_cast<double>(x.rows()) + 1.0);
  // A row labelled +1 with output 0.4 falls short of the margin and returns -1, so the step moves
  // w towards that row. A product of exactly 1 adds nothing.
  descend(x, params.C, eta, params.tol, max_iter, w, b,
          [&](std::size_t k, double output) { return output * signs[k] < 1.0 ? -signs[k] : 0.0; });
  QV_TRY(check_weights("LinearSVC", w, b));
  return FittedLinearSVC{std::move(classes), std::move(w), b, x.cols()};
}

Result<FittedLinearSVR, MlError> fit_linear_svr(const LinearSVRParams& params, MatrixView x, VectorView y) {
  QV_TRY(detail::check_training_data(x, y));
  if (!(params.C > 0)) return Err(MlError::invalid_parameter("C", "must be > 0"));
  if (!(params.epsilon >= 0)) return Err(MlError::invalid_parameter("epsilon", "must be >= 0"));
  QV_TRY_ASSIGN(const std::uint64_t max_iter, check_descent(params.tol, params.max_iter));
  std::vector<double> w(x.cols(), 0.0);
  double b = 0.0;
  // The step times 1 / C stays below 1, so the shrink term cannot flip the sign of w: C = 0.5 with
  // 4 rows gives 1 / 6, and w keeps 2 / 3 of itself.
  const double eta = 1.0 / (1.0 / params.C + static_cast<double>(x.rows()));
  const double eps = params.epsilon;
  // With eps 0.5, a target of 3 and an output of 2 leave r = 1 and return -1, which raises the
  // output; r = 0.5 lies on the edge and returns 0.
  descend(x, params.C, eta, params.tol, max_iter, w, b, [&](std::size_t k, double output) {
    const double r = y[k] - output;
    return r > eps ? -1.0 : (r < -eps ? 1.0 : 0.0);
  });
  return FittedLinearSVR{std::move(w), b, x.cols()};
}

ParamMap get_params(const LinearSVCParams& params) {
  return {{"C", ParamValue::real(params.C)},
          {"max_iter", ParamValue::integer(params.max_iter)},
          {"tol", ParamValue::real(params.tol)}};
}

// Works on its own copy, so the caller's settings stay as they were; ranges are tested only by the
// fit.
LinearSVCParams with_params(LinearSVCParams params, const ParamMap& map) {
  ParamReader(map).real("C", params.C).real("tol", params.tol).count("max_iter", params.max_iter);
  return params;
}

ParamMap get_params(const LinearSVRParams& params) {
  return {{"C", ParamValue::real(params.C)},
          {"epsilon", ParamValue::real(params.epsilon)},
          {"max_iter", ParamValue::integer(params.max_iter)},
          {"tol", ParamValue::real(params.tol)}};
}

LinearSVRParams with_params(LinearSVRParams params, const ParamMap& map) {
  ParamReader(map).real("C", params.C).real("epsilon", params.epsilon);
  return params;
}

}  // namespace quorvel::ml::svm
