// Probability calibration of one column of decision values from some binary
// classifier: Platt's sigmoid 1 / (1 + exp(-(A d + B))) fitted by Newton's
// method, or an isotonic regression (increasing, clip) clamped to [0, 1].
// With cv >= 2 folds and at least cv rows, one calibrator per contiguous
// fold (fold size n / cv, the last fold taking the rest; nothing shuffled);
// otherwise one on all rows. Prediction averages the calibrators'
// probabilities and labels 1.0 when P >= 0.5, else 0.0 (a NaN P gives 0.0).
//
// Sigmoid: labels > 0.5 are positive (0.5 and NaN negative); targets
// (n+ + 1) / (n+ + 2) and 1 / (n- + 2); start A = 0, B = ln((n- + 1) / (n+ +
// 1)); at most 100 Newton steps on p clamped to [1e-15, 0.999999999999999]
// and Hessians with 1e-12 added; the iteration ends on |det| < 1e-30 or when
// both steps are below 1e-10 (that step not applied).
//
// Checks: the matrix form runs check_consistent_length, then the column
// count ("1 feature (decision function values)" / "{c} features"); both
// forms then check the lengths, n > 0 and check_finite's texts on the
// decision values; cv is a count >= 0 (so -1 is refused rather than read
// as a huge count). with_params refuses a method
// text other than "sigmoid" or "isotonic".
//
// Runs on the calling thread; fitted records are immutable.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/probabilistic/isotonic/isotonic.hpp"

namespace quorvel::ml::probabilistic {

enum class CalibrationMethod { Sigmoid, Isotonic };

struct CalibrationParams {
  CalibrationMethod method = CalibrationMethod::Sigmoid;
  std::int64_t cv = 5;

  // {cv, method}.
  ParamMap get_params() const;
  // "method" as text (only "sigmoid" or "isotonic"), "cv" as Int; other
  // kinds and names are ignored.
  Result<CalibrationParams, MlError> with_params(const ParamMap& map) const;
};

struct Calibrator {
  CalibrationMethod method = CalibrationMethod::Sigmoid;
  double a = 0.0;
  double b = 0.0;
  FittedIsotonicRegression isotonic;

  double probability(double decision) const;
};

struct FittedCalibratedClassifier {
  std::vector<Calibrator> calibrators;
  CalibrationMethod method = CalibrationMethod::Sigmoid;

  // n x 2, rows (1 - P, P).
  Result<Matrix, MlError> predict_proba(VectorView decision_values) const;
  Result<std::vector<double>, MlError> predict_matrix(MatrixView x) const;
  Result<std::vector<double>, MlError> predict(MatrixView x) const { return predict_matrix(x); }
};

Result<Calibrator, MlError> fit_calibrator(CalibrationMethod method, VectorView decision_values, VectorView y);
Result<FittedCalibratedClassifier, MlError> fit_calibrated(const CalibrationParams& params,
                                                          VectorView decision_values, VectorView y);
Result<FittedCalibratedClassifier, MlError> fit_calibrated_matrix(const CalibrationParams& params, MatrixView x,
                                                                 VectorView y);

struct CalibrationFamily {
  using Params = CalibrationParams;
  using Fitted = FittedCalibratedClassifier;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) {
    return fit_calibrated_matrix(p, x, y);
  }
  static ParamMap get_params(const Params& p) { return p.get_params(); }
  static Result<Params, MlError> with_params(const Params& p, const ParamMap& map) { return p.with_params(map); }
  static EstimatorKind kind(const Params&) { return EstimatorKind::Classifier; }
};

}  // namespace quorvel::ml::probabilistic
