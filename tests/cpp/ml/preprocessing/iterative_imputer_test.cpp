/*
 * Checks an imputer that first fills gaps with a column statistic and then refines them with
 * linear models predicting one column from the others. The tests inspect the fitted state, meaning
 * the fill values, the optional model per column and the number of rounds, and then what transform
 * makes of it. Cases where no model can be learned must fall back to the initial fill.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ml/preprocessing/iterative_imputer.hpp"
#include "preprocessing_test_support.hpp"

namespace quorvel::ml::preprocessing {
namespace {

using namespace testing;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

IterativeImputerParams params(std::int64_t max_iter = 10, InitialFill fill = InitialFill::Mean, double marker = kNaNMarker) {
  return IterativeImputerParams{max_iter, 1e-3, marker, fill};
}

TEST(IterativeImputer, ALinearColumnIsRecoveredAndTheLoopStops) {
  // The complete rows lie on y = 2x + 1, so the gap at x = 3 should come out near 7. The initial
  // fills are the means of the present values: (3 + 5 + 9) / 3 for column 1 and 10 / 4 for column
  // 0.
  const Matrix x = matrix_of({{1, 3}, {2, 5}, {3, kNan}, {4, 9}});
  auto fitted = IterativeImputer(params()).fit(x);
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  EXPECT_DOUBLE_EQ(fitted->fill_values()[1], 17.0 / 3.0);
  EXPECT_EQ(fitted->fill_values()[0], 2.5);
  // Column 0 had no gap during fit, so it gets no model and serves only as a predictor.
  EXPECT_FALSE(fitted->column_models()[0].has_value());
  ASSERT_TRUE(fitted->column_models()[1].has_value());
  const ColumnModel& m = *fitted->column_models()[1];
  EXPECT_EQ(m.predictors, (std::vector<std::size_t>{0}));
  EXPECT_NEAR(m.coefficients[0], 1.999999996, 1e-9);
  // The line passes through the training means 7/3 and 17/3, so a slope just below 2 puts the
  // intercept just above 1.
  EXPECT_NEAR(m.intercept, 1.00000001, 1e-9);
  EXPECT_NE(m.coefficients[0], 2.0);  // the ridge term keeps it just off
  EXPECT_EQ(fitted->rounds(), 2u);    // round 2 changes nothing
  const Matrix out = *fitted->transform(x);
  // Three times the slope plus the intercept is about 6.999999998, inside the tolerance but not
  // exactly 7.
  EXPECT_NEAR(out(2, 1), 7.0, 3e-9);
  EXPECT_NE(out(2, 1), 7.0);
  EXPECT_EQ(column(out, 0), column(x, 0));
  EXPECT_EQ(out(3, 1), 9.0);

  auto both = IterativeImputer(params()).fit_transform(x);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->transformed, out);
  EXPECT_EQ(error_text(fitted->transform(Matrix(1, 3))), "dimension mismatch: expected 2 features, got 3 features");
}

TEST(IterativeImputer, RefusalsAndCasesWithoutModels) {
  EXPECT_EQ(error_text(IterativeImputer(params()).fit(matrix_of({{1, kNan}, {2, kNan}}))),
            "invalid input: all values in feature 1 are missing");
  // With no rows there is no present value either, so the first column is reported.
  EXPECT_EQ(error_text(IterativeImputer(params()).fit(Matrix(0, 2))), "invalid input: all values in feature 0 are missing");
  EXPECT_EQ(error_text(IterativeImputer(params(-1)).fit(matrix_of({{1}}))),
            "invalid parameter `max_iter`: must be >= 0, got -1");
  // When the marker is -1, NaN no longer means missing; it counts as an ordinary value and is
  // refused.
  EXPECT_EQ(error_text(IterativeImputer(params(10, InitialFill::Mean, -1.0)).fit(matrix_of({{1, kNan}, {-1, 2}}))),
            "invalid input: input contains NaN \u2014 preprocess with imputation or removal");
  auto empty = IterativeImputer(params()).fit(Matrix(3, 0));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->fill_values().empty());

  // Four separate reasons for learning no model: no rounds allowed, no other column to predict
  // from, no gap to fill, or a single row to train on.
  struct Case {
    const char* what;
    Matrix fit_on;
    std::int64_t max_iter;
    InitialFill fill;
  } cases[] = {
      {"max_iter 0", matrix_of({{1, 3}, {2, 5}, {3, kNan}, {4, 9}}), 0, InitialFill::Mean},
      {"one column", matrix_of({{1}, {kNan}, {5}}), 10, InitialFill::Mean},
      {"no missing entry", matrix_of({{1, 3}, {2, 5}, {4, 9}}), 10, InitialFill::Mean},
      {"one present entry", matrix_of({{1, kNan}, {2, 8}, {4, kNan}}), 10, InitialFill::Median},
  };
  for (const auto& c : cases) {
    auto fitted = IterativeImputer(params(c.max_iter, c.fill)).fit(c.fit_on);
    ASSERT_TRUE(fitted.ok()) << c.what;
    for (const auto& model : fitted->column_models()) EXPECT_FALSE(model.has_value()) << c.what;
    // Transform then only writes the initial fill.
    Matrix probe(2, c.fit_on.cols());
    // Row 0 is entirely missing and should receive the fills, while row 1 keeps its zeros to show
    // that present entries are left alone.
    for (std::size_t j = 0; j < probe.cols(); ++j) probe(0, j) = kNan;
    const Matrix out = *fitted->transform(probe);
    for (std::size_t j = 0; j < probe.cols(); ++j) {
      EXPECT_EQ(out(0, j), fitted->fill_values()[j]) << c.what;
      EXPECT_EQ(out(1, j), 0.0) << c.what;
    }
  }
  auto single = IterativeImputer(params()).fit(matrix_of({{1, kNan}, {2, 8}, {4, kNan}}));
  // The mean of a single present value is that value, so 8 is the fill here under Mean, where the
  // table above uses Median.
  EXPECT_EQ(single->fill_values()[1], 8.0);
}

TEST(IterativeImputer, ConstantAndRepeatedPredictors) {
  // Column 1 is constant over the rows that train column 2's model; columns 0
  // and 3 are the same, so they share the effect equally.
  const Matrix x = matrix_of({{1, 5, 2, 1}, {2, 5, 4, 2}, {3, 5, 6, 3}, {4, 5, kNan, 4}, {5, 5, 10, 5}});
  auto fitted = IterativeImputer(params()).fit(x);
  ASSERT_TRUE(fitted.ok());
  const ColumnModel& m = *fitted->column_models()[2];
  EXPECT_EQ(m.predictors, (std::vector<std::size_t>{0, 1, 3}));
  // A bitwise comparison, because -0.0 would pass an ordinary equality check.
  EXPECT_TRUE(same_bits(m.coefficients[1], 0.0)) << m.coefficients[1];
  // The target is twice column 0; the two identical columns split that slope of 2 into 1 and 1, so
  // row 3 is filled with 4 + 4 = 8.
  EXPECT_NEAR(m.coefficients[0], 1.0, 1e-8);
  EXPECT_NEAR(m.coefficients[2], 1.0, 1e-8);
  EXPECT_NEAR(fitted->transform(x)->operator()(3, 2), 8.0, 1e-7);
}

TEST(IterativeImputer, MaxAbsChangeIgnoresNaN) {
  // The differences are 0.5, NaN and 4; the NaN is skipped and the largest remaining one is
  // returned.
  EXPECT_EQ(max_abs_change(matrix_of({{1, kNan, 3}}), matrix_of({{1.5, 2, -1}})), 4.0);
  // When no comparable entry exists, the result is 0 rather than NaN, and the same holds for empty
  // matrices.
  EXPECT_EQ(max_abs_change(matrix_of({{kNan}}), matrix_of({{kNan}})), 0.0);
  EXPECT_EQ(max_abs_change(Matrix(0, 2), Matrix(0, 2)), 0.0);
}

}  // namespace
}  // namespace quorvel::ml::preprocessing
