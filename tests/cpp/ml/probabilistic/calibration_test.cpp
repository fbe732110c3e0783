// Probability calibration: folds, Platt's sigmoid, the isotonic calibrator,
// prediction and parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ml/probabilistic/calibration/calibration.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::matrix_of;
using V = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Turns either outcome into one string, so a failed comparison prints the error text, and a call
// that should have failed but succeeded shows up as "ok".
template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("ok") : r.error().to_string();
}

TEST(Calibration, PlattSigmoid) {
  // Two rows on each side pull the targets in from 0 and 1 to 1/4 and 3/4, so the slope stays
  // finite although the classes separate perfectly. By symmetry b is 0, and a solves (s(a) - 0.75)
  // + 2 (s(2a) - 0.75) = 0 with s the logistic function: at 0.674 the two terms are about -0.0876
  // and +0.0876.
  const Calibrator c = fit_calibrator(CalibrationMethod::Sigmoid, V{-2, -1, 1, 2}, V{0, 0, 1, 1}).value();
  EXPECT_NEAR(c.a, 0.673996393980, 1e-12);
  EXPECT_LT(std::fabs(c.b), 1e-12);
  // The default cv is 5, more than the 4 rows, so a single calibrator is fitted on all of them.
  const auto fitted = fit_calibrated({}, V{-2, -1, 1, 2}, V{0, 0, 1, 1}).value();
  ASSERT_EQ(fitted.calibrators.size(), 1u);
  EXPECT_EQ(fitted.predict_matrix(matrix_of({{-2}, {-1}, {1}, {2}})).value(), (V{0, 0, 1, 1}));
  // Exactly 0.5 predicts 1; a NaN decision value gives a NaN probability
  // and the label 0.
  EXPECT_EQ(fitted.predict_matrix(matrix_of({{0}, {kNaN}})).value(), (V{1, 0}));
  EXPECT_TRUE(std::isnan(fitted.predict_proba(V{kNaN}).value()(0, 1)));

  // All negative: B starts at ln(n- + 1) = ln 5 and every target is 1/6,
  // so the fit stays where it starts up to Newton's steps on a constant.
  const Calibrator negative = fit_calibrator(CalibrationMethod::Sigmoid, V{0, 0, 0, 0}, V{0, 0.5, kNaN, 0}).value();
  // Every score is 0, so only b shapes the probability. The labels 0.5 and NaN count as negatives
  // here: four negatives give the target 1 / (4 + 2) = 1/6, while a positive among them would
  // raise the fitted value.
  EXPECT_NEAR(1.0 / (1.0 + std::exp(-negative.b)), 1.0 / 6.0, 1e-9);
  EXPECT_EQ(error_of(fit_calibrator(CalibrationMethod::Sigmoid, V{}, V{})), "invalid input: empty decision values");
}

TEST(Calibration, FoldsAndIsotonic) {
  V d(12), y(12);
  for (std::size_t i = 0; i < 12; ++i) {
    // Scores cycle through -1.5, -0.5, 0.5 and 1.5, and the label is 1 for the positive ones. The
    // first fold therefore sees only negatives, and the last one sees a whole cycle.
    d[i] = static_cast<double>(i % 4) - 1.5;
    y[i] = i % 4 >= 2 ? 1.0 : 0.0;
  }
  // cv 5 over 12 rows: folds 0-1, 2-3, 4-5, 6-7 and 8-11.
  const auto folded = fit_calibrated({.cv = 5}, d, y).value();
  ASSERT_EQ(folded.calibrators.size(), 5u);
  // Each calibrator is fitted on the rows of its own fold, not on the rows outside it. Exact
  // equality holds because the same fit runs on the same numbers.
  EXPECT_EQ(folded.calibrators[0].a, fit_calibrator(CalibrationMethod::Sigmoid, V{-1.5, -0.5}, V{0, 0}).value().a);
  EXPECT_EQ(folded.calibrators[4].a,
            fit_calibrator(CalibrationMethod::Sigmoid, V{-1.5, -0.5, 0.5, 1.5}, V{0, 0, 1, 1}).value().a);
  // Fewer than two folds, or more folds than the 12 rows, fall back to one calibrator instead of
  // failing; only a negative cv is refused.
  for (const std::int64_t cv : {0, 1, 13}) EXPECT_EQ(fit_calibrated({.cv = cv}, d, y).value().calibrators.size(), 1u);
  EXPECT_EQ(error_of(fit_calibrated({.cv = -1}, d, y)), "invalid parameter `cv`: must be >= 0, got -1");

  const auto isotonic = fit_calibrated({.method = CalibrationMethod::Isotonic}, V{1, 2}, V{0, 1}).value();
  EXPECT_EQ(isotonic.calibrators[0].isotonic.knots_x, (V{1, 2}));
  // Between the knots (1, 0) and (2, 1) the probability is interpolated linearly, so 1.5 gives
  // 0.5.
  EXPECT_EQ(isotonic.predict_proba(V{1.5}).value()(0, 1), 0.5);
  // Scores outside the knots take the value of the nearest end: 0 gives probability 0 and 9 gives
  // 1.
  EXPECT_EQ(isotonic.predict_matrix(matrix_of({{1.5}, {0}, {9}})).value(), (V{1, 0, 1}));
}

TEST(Calibration, RefusalsAndParameters) {
  const std::string columns = "dimension mismatch: expected 1 feature (decision function values), got 2 features";
  EXPECT_EQ(error_of(fit_calibrated_matrix({}, matrix_of({{1, 2}, {3, 4}}), V{0, 1})), columns);
  EXPECT_EQ(error_of(fit_calibrated_matrix({}, matrix_of({{1}, {2}}), V{0})),
            "dimension mismatch: expected X has 2 samples, got y has 1 samples");
  EXPECT_EQ(error_of(fit_calibrated({}, V{1, 2}, V{0})),
            "dimension mismatch: expected decision_values has 2 samples, got y has 1 samples");
  EXPECT_EQ(error_of(fit_calibrated({}, V{}, V{})), "invalid input: decision_values has 0 samples");
  // The check for non-finite scores must hold for both methods, with the same text.
  for (const CalibrationMethod method : {CalibrationMethod::Sigmoid, CalibrationMethod::Isotonic}) {
    EXPECT_EQ(error_of(fit_calibrated_matrix({.method = method}, matrix_of({{1}, {kNaN}}), V{0, 1})),
              "invalid input: input contains NaN — preprocess with imputation or removal");
    EXPECT_EQ(error_of(fit_calibrated({.method = method}, V{1, std::numeric_limits<double>::infinity()}, V{0, 1})),
              "invalid input: input contains Inf — scale or clip extreme values");
  }
  const auto fitted = fit_calibrated({}, V{1, 2}, V{0, 1}).value();
  EXPECT_EQ(error_of(fitted.predict_matrix(matrix_of({{1, 2}}))), columns);

  EXPECT_EQ(CalibrationParams{}.get_params(),
            (ParamMap{{"cv", ParamValue::integer(5)}, {"method", ParamValue::text("sigmoid")}}));
  EXPECT_EQ(error_of(CalibrationParams{}.with_params({{"method", ParamValue::text("platt")}})),
            "invalid parameter `method`: expected 'sigmoid' or 'isotonic', got 'platt'");
  // A value of the wrong type is skipped without an error, unlike an unknown method name, and the
  // other entries still apply.
  const auto changed =
      CalibrationParams{}.with_params({{"method", ParamValue::boolean(true)}, {"cv", ParamValue::integer(3)}}).value();
  EXPECT_EQ(changed.method, CalibrationMethod::Sigmoid);
  EXPECT_EQ(changed.cv, 3);
}

// 0 to 12 rows under every cv from -1 to 14, both methods: a typed error or
// probabilities in [0, 1] from as many calibrators as the fold rule gives.
TEST(Calibration, EveryRowCountAndFoldCount) {
  for (std::size_t n = 0; n <= 12; ++n) {
    V d(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The sine gives distinct scores in no sorted order, so the isotonic fit has to order them
      // itself.
      d[i] = std::sin(static_cast<double>(i));
      y[i] = i % 3 == 0 ? 1.0 : 0.0;
    }
    for (std::int64_t cv = -1; cv <= 14; ++cv) {
      for (const CalibrationMethod method : {CalibrationMethod::Sigmoid, CalibrationMethod::Isotonic}) {
        const auto fitted = fit_calibrated({.method = method, .cv = cv}, d, y);
        if (!fitted.ok()) {
          EXPECT_TRUE(n == 0 || cv < 0) << fitted.error().to_string();
          continue;
        }
        // cv < 2 is tested first, so a negative cv is never cast to an unsigned count. With n = 3
        // and cv = 5 the result is 1; with n = 12 and cv = 5 it is 5.
        const std::size_t want = (cv < 2 || n < static_cast<std::size_t>(cv)) ? 1 : static_cast<std::size_t>(cv);
        EXPECT_EQ(fitted->calibrators.size(), want) << n << " " << cv;
        const Matrix p = fitted->predict_proba(d).value();
        // A NaN fails both comparisons, so this rules out NaN as well as values out of range.
        for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(p(i, 1) >= 0.0 && p(i, 1) <= 1.0) << n << " " << cv;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
