/*
 * Turns raw classifier scores into probabilities by fitting a sigmoid or an isotonic curve to
 * scores and labels. The matrix entry points reduce their input to one column and pass it to the
 * vector forms, which do the real work. Fitting yields either a single calibrator or one per block
 * of consecutive rows, and prediction averages their outputs for each score. The row order of the
 * training data therefore affects a fit with several folds.
 */
#include "ml/probabilistic/calibration/calibration.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ml/core/checks.hpp"

namespace quorvel::ml::probabilistic {
namespace {

Result<std::vector<double>, MlError> decision_column(MatrixView x) {
  if (x.cols() != 1) {
    return Err(MlError::dimension_mismatch("1 feature (decision function values)", std::to_string(x.cols()) + " features"));
  }
  std::vector<double> column(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) column[i] = x(i, 0);
  return column;
}

double sigmoid(double a, double b, double d) { return 1.0 / (1.0 + std::exp(-(a * d + b))); }

// Minimises the log loss over slope a and intercept b by Newton's method. It reads y at every
// index of d, so both must have the same length; fit_calibrated checks this before calling.
Calibrator platt(VectorView d, VectorView y) {
  const std::size_t n = d.size();
  double positives = 0.0;
  for (std::size_t i = 0; i < n; ++i) positives += y[i] > 0.5 ? 1.0 : 0.0;
  const double negatives = static_cast<double>(n) - positives;
  // The targets stay strictly inside (0, 1), so perfectly separated classes do not drive the slope
  // to infinity. Three positives and one negative give hi = 4/5 and lo = 1/3.
  const double hi = (positives + 1.0) / (positives + 2.0);
  const double lo = 1.0 / (negatives + 2.0);
  Calibrator c;
  c.a = 0.0;
  c.b = std::log((negatives + 1.0) / (positives + 1.0));
  for (int step = 0; step < 100; ++step) {
    // ga and gb are the gradient, the other three the symmetric 2 x 2 Hessian. The small start on
    // its diagonal keeps the system solvable when, for example, all scores are equal.
    double ga = 0.0, gb = 0.0, haa = 1e-12, hbb = 1e-12, hab = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // Clamping keeps the weight p(1 - p) above zero even where the sigmoid has rounded to
      // exactly 0 or 1.
      const double p = std::clamp(sigmoid(c.a, c.b, d[i]), 1e-15, 0.999999999999999);
      const double w = p * (1.0 - p);
      const double t = y[i] > 0.5 ? hi : lo;
      ga += (p - t) * d[i];
      gb += p - t;
      haa += w * d[i] * d[i];
      hbb += w;
      hab += w * d[i];
    }
    const double det = haa * hbb - hab * hab;
    if (std::fabs(det) < 1e-30) break;
    // Cramer's rule for H * (da, db) = -(ga, gb). Both steps are computed before either parameter
    // changes, so they come from the same point.
    const double da = -(hbb * ga - hab * gb) / det;
    const double db = -(haa * gb - hab * ga) / det;
    if (std::fabs(da) < 1e-10 && std::fabs(db) < 1e-10) break;
    c.a += da;
    c.b += db;
  }
  return c;
}

}  // namespace

double Calibrator::probability(double decision) const {
  if (method == CalibrationMethod::Sigmoid) return sigmoid(a, b, decision);
  // An isotonic prediction that fails counts as the undecided 0.5, as this function has no way to
  // report an error. The clamp matters when labels lie outside 0 and 1: a fitted level of 2 is
  // returned as 1.
  auto p = isotonic.predict_value(decision);
  return p.ok() ? std::clamp(*p, 0.0, 1.0) : 0.5;
}

Result<Calibrator, MlError> fit_calibrator(CalibrationMethod method, VectorView decision_values, VectorView y) {
  if (method == CalibrationMethod::Sigmoid) {
    if (decision_values.size() == 0) return Err(MlError::invalid_input("empty decision values"));
    return platt(decision_values, y);
  }
  Calibrator c;
  // A default Calibrator is a sigmoid, which is why platt leaves the field alone. Without this
  // line probability() would ignore the isotonic fit and evaluate the sigmoid with a = b = 0.
  c.method = CalibrationMethod::Isotonic;
  QV_TRY_ASSIGN(c.isotonic, fit_isotonic(IsotonicParams{}, decision_values, y));
  return c;
}

Result<FittedCalibratedClassifier, MlError> fit_calibrated(const CalibrationParams& params,
                                                          VectorView decision_values, VectorView y) {
  const std::size_t n = decision_values.size();
  if (y.size() != n) {
    return Err(MlError::dimension_mismatch("decision_values has " + std::to_string(n) + " samples",
                                           "y has " + std::to_string(y.size()) + " samples"));
  }
  if (n == 0) return Err(MlError::invalid_input("decision_values has 0 samples"));
  // A NaN score would count as a sample below every other in the isotonic
  // sort and as a zero-gradient term in the sigmoid's Newton steps.
  QV_TRY(check_target(decision_values));
  QV_TRY_ASSIGN(const std::uint64_t cv, check_count<std::uint64_t>("cv", params.cv, 0));
  FittedCalibratedClassifier m;
  m.method = params.method;
  // A cv of 0 or 1 is valid and means no folds. Past this test n >= cv, so each fold has at least
  // one row.
  if (n < cv || cv < 2) {
    QV_TRY_ASSIGN(Calibrator c, fit_calibrator(params.method, decision_values, y));
    m.calibrators.push_back(std::move(c));
    return m;
  }
  const std::size_t folds = static_cast<std::size_t>(cv);
  const std::size_t size = n / folds;
  std::vector<double> fold_d, fold_y;
  for (std::size_t f = 0; f < folds; ++f) {
    const std::size_t begin = f * size;
    // The last fold absorbs the remainder: 11 rows in 5 folds give a size of 2, four folds of two
    // rows, and rows 8 to 10 in the last.
    const std::size_t end = f + 1 == folds ? n : begin + size;
    fold_d.clear();
    fold_y.clear();
    for (std::size_t i = begin; i < end; ++i) {
      fold_d.push_back(decision_values[i]);
      fold_y.push_back(y[i]);
    }
    // An error in one fold fails the whole fit, so a returned model holds exactly cv calibrators
    // here.
    QV_TRY_ASSIGN(Calibrator c, fit_calibrator(params.method, fold_d, fold_y));
    m.calibrators.push_back(std::move(c));
  }
  return m;
}

Result<FittedCalibratedClassifier, MlError> fit_calibrated_matrix(const CalibrationParams& params, MatrixView x,
                                                                 VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY_ASSIGN(const std::vector<double> column, decision_column(x));
  return fit_calibrated(params, column, y);
}

Result<Matrix, MlError> FittedCalibratedClassifier::predict_proba(VectorView decision_values) const {
  QV_TRY(check_dense_size(decision_values.size(), 2));
  Matrix out(decision_values.size(), 2);
  for (std::size_t i = 0; i < decision_values.size(); ++i) {
    double sum = 0.0;
    for (const Calibrator& c : calibrators) sum += c.probability(decision_values[i]);
    const double p = sum / static_cast<double>(calibrators.size());
    out(i, 0) = 1.0 - p;
    out(i, 1) = p;
  }
  return out;
}

Result<std::vector<double>, MlError> FittedCalibratedClassifier::predict_matrix(MatrixView x) const {
  QV_TRY_ASSIGN(const std::vector<double> column, decision_column(x));
  QV_TRY_ASSIGN(const Matrix proba, predict_proba(VectorView(column)));
  std::vector<double> labels(column.size());
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = proba(i, 1) >= 0.5 ? 1.0 : 0.0;
  return labels;
}

ParamMap CalibrationParams::get_params() const {
  ParamMap map = ParamWriter().count("cv", cv).take();
  map.insert_or_assign("method", ParamValue::text(method == CalibrationMethod::Sigmoid ? "sigmoid" : "isotonic"));
  return map;
}

// Starts from a copy, so keys absent from the map keep their current values and an error leaves
// this object unchanged. The lower bound of cv is enforced in fit_calibrated.
Result<CalibrationParams, MlError> CalibrationParams::with_params(const ParamMap& map) const {
  CalibrationParams next = *this;
  ParamReader(map).count("cv", next.cv);
  if (const auto found = map.find("method"); found != map.end()) {
    if (const std::string* text = found->second.as_text()) {
      if (*text == "sigmoid") {
        next.method = CalibrationMethod::Sigmoid;
      } else if (*text == "isotonic") {
        next.method = CalibrationMethod::Isotonic;
      } else {
        return Err(MlError::invalid_parameter("method", "expected 'sigmoid' or 'isotonic', got '" + *text + "'"));
      }
    }
  }
  return next;
}

}  // namespace quorvel::ml::probabilistic
