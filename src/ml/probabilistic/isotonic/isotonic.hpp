// Isotonic regression: the monotone least-squares fit of y on one variable
// x by pool-adjacent-violators, kept as knots (one per run of equal fitted
// values: the first run at the smallest x, a last run at the largest x, the
// others at the midpoint of their x); prediction interpolates linearly
// between the bracketing knots.
//
// Fit checks, in order: the lengths ("x has {n} samples" / "y has {m}
// samples"), n > 0 ("x has 0 samples"), then check_finite's texts on x and
// on y (a NaN x has no place in the sort, a NaN y would pool into a NaN
// model).
// x is sorted ascending with a stable sort, NaN last. Blocks are pooled on a
// stack, which reaches the one isotonic solution the repeated passes do.
// out_of_bounds: clip (the end knots' values), nan, or error: InvalidInput
// "input {x} is outside training range [{lo}, {hi}]" (plain_float's form, 5
// as "5"). The matrix forms need one column: DimensionMismatch "1 feature
// (1-D isotonic regression)" / "{c} features".
//
// Runs on the calling thread; fitted records are immutable.
#pragma once

#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::probabilistic {

enum class OutOfBounds { Clip, Nan, Error };

struct IsotonicParams {
  bool increasing = true;
  OutOfBounds out_of_bounds = OutOfBounds::Clip;

  // {increasing}; out_of_bounds is not reported.
  ParamMap get_params() const;
  // A Bool "increasing"; out_of_bounds stays. Never fails.
  IsotonicParams with_params(const ParamMap& map) const;
};

struct FittedIsotonicRegression {
  std::vector<double> knots_x;
  std::vector<double> knots_y;
  bool increasing = true;
  OutOfBounds out_of_bounds = OutOfBounds::Clip;

  Result<double, MlError> predict_value(double x) const;
  Result<std::vector<double>, MlError> predict(VectorView x) const;
  Result<std::vector<double>, MlError> predict_matrix(MatrixView x) const;
  // The adapter's predict: the matrix form.
  Result<std::vector<double>, MlError> predict(MatrixView x) const { return predict_matrix(x); }
};

Result<FittedIsotonicRegression, MlError> fit_isotonic(const IsotonicParams& params, VectorView x, VectorView y);
Result<FittedIsotonicRegression, MlError> fit_isotonic_matrix(const IsotonicParams& params, MatrixView x,
                                                              VectorView y);

struct IsotonicFamily {
  using Params = IsotonicParams;
  using Fitted = FittedIsotonicRegression;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) {
    return fit_isotonic_matrix(p, x, y);
  }
  static ParamMap get_params(const Params& p) { return p.get_params(); }
  static Result<Params, MlError> with_params(const Params& p, const ParamMap& map) { return p.with_params(map); }
  static EstimatorKind kind(const Params&) { return EstimatorKind::Regressor; }
};

}  // namespace quorvel::ml::probabilistic
