/*
 * Pins down the checks that linear fits run on parameters, data and sample weights, the extraction
 * of classes from y, and the centring and scaling done before a least-squares solve. The checks
 * are compared by full message text, so both the wording and which of several faults is reported
 * first are fixed here. The preparation tests compare with hand-worked means and rows, then hold
 * the column form to the row form value for value. intercept_from_means reads the means that
 * prepare_least_squares stored in its result, so it is tested on that result.
 */
#include "ml/linear/numerics.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "linear_test_support.hpp"

namespace quorvel::ml::linear {
namespace {

using testing::error_text;
using testing::matrix_of;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A value that breaks a bound is reported by that bound even when it is infinite: -Inf against a
// minimum of 0 says "must be >= 0, got -inf". +Inf with a minimum but no maximum breaks no bound,
// so it falls through to the Inf message. NaN with a minimum of 0 is reported as NaN, not as out
// of range.
TEST(CheckParamRange, BoundsComeBeforeInfinityAndNaN) {
  struct Case {
    const char* name;
    double value;
    // An empty optional leaves that side open. Bounds are inclusive: 0.0 against a minimum of 0
    // and 1.0 against a maximum of 1 both pass.
    std::optional<double> minimum, maximum;
    const char* want;  // nullptr: passes
  };
  // The 0.0000001 row also fixes the number format: plain decimals, where a default stream would
  // print 1e-07.
  const Case cases[] = {
      {"alpha", -1.0, 0.0, std::nullopt, "invalid parameter `alpha`: must be >= 0, got -1"},
      {"alpha", -kInf, 0.0, std::nullopt, "invalid parameter `alpha`: must be >= 0, got -inf"},
      {"alpha", -0.5, 0.0, std::nullopt, "invalid parameter `alpha`: must be >= 0, got -0.5"},
      {"alpha", 0.0, 0.0, std::nullopt, nullptr},
      {"l1_ratio", 1.5, 0.0, 1.0, "invalid parameter `l1_ratio`: must be <= 1, got 1.5"},
      {"l1_ratio", -0.1, 0.0, 1.0, "invalid parameter `l1_ratio`: must be >= 0, got -0.1"},
      {"l1_ratio", 1.0, 0.0, 1.0, nullptr},
      {"l1_ratio", kInf, 0.0, 1.0, "invalid parameter `l1_ratio`: must be <= 1, got inf"},
      {"tol", kInf, 0.0, std::nullopt, "invalid parameter `tol`: must not be Inf"},
      {"tol", kNan, 0.0, std::nullopt, "invalid parameter `tol`: must not be NaN"},
      {"tol", 0.0000001, 0.5, std::nullopt, "invalid parameter `tol`: must be >= 0.5, got 0.0000001"},
      {"x", -kInf, std::nullopt, std::nullopt, "invalid parameter `x`: must not be Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    auto r = check_param_range(c.name, c.value, c.minimum, c.maximum);
    if (c.want == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(r.ok()) << r.error().to_string();
    } else {
      // Stops the test on an unexpected success, since the next lines read the error.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), MlError::Kind::InvalidParameter);
      EXPECT_EQ(r.error().to_string(), c.want);
    }
  }
}

// The faults are paired so that the message tells which input was read first: with NaN in X and
// Inf in y, the NaN message can only come from X.
TEST(CheckFitInputs, LengthThenXThenTarget) {
  const Matrix x = matrix_of({{1, 2}, {3, 4}});
  const Matrix x_nan = matrix_of({{1, kNan}, {3, 4}});
  const std::vector<double> y{1, 2};
  const std::vector<double> y_nan{1, kNan};
  const std::vector<double> y_inf{kInf, 1};
  EXPECT_TRUE(check_fit_inputs(x, y).ok());
  EXPECT_EQ(error_text(check_fit_inputs(x, std::vector<double>{1})),
            "dimension mismatch: expected X has 2 samples, got y has 1 samples");
  // Zero rows and an empty y agree in length, so the length check passes and the empty-input error
  // is the one left to report.
  EXPECT_EQ(error_text(check_fit_inputs(Matrix(0, 2), std::vector<double>{})), "invalid input: X has 0 samples");
  // X is examined before y.
  EXPECT_EQ(error_text(check_fit_inputs(x_nan, y_inf)),
            "invalid input: input contains NaN \u2014 preprocess with imputation or removal");
  EXPECT_EQ(error_text(check_fit_inputs(x, y_nan)),
            "invalid input: input contains NaN \u2014 preprocess with imputation or removal");
  EXPECT_EQ(error_text(check_fit_inputs(x, y_inf)),
            "invalid input: input contains Inf \u2014 scale or clip extreme values");
}

TEST(CheckSampleWeight, LengthFinitenessSign) {
  struct Case {
    std::vector<double> weights;
    // Widens the accepted lengths from n alone to n or 1, and nothing else: for 5 samples, 3
    // weights and 0 weights still fail, and a lone Inf is still refused.
    bool allow_single;
    const char* want;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, false, nullptr},
      {{2}, true, nullptr},
      {{2}, false, "dimension mismatch: expected 5 samples, got 1 sample weights"},
      {{1, 2, 3}, true, "dimension mismatch: expected 5 samples, got 3 sample weights"},
      {{}, true, "dimension mismatch: expected 5 samples, got 0 sample weights"},
      {{1, 1, -0.5, 1, 1}, false, "invalid input: sample_weight must be non-negative"},
      {{1, 1, 0, 1, 1}, false, nullptr},
      {{1, kNan, 1, 1, 1}, false, "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {{kInf}, true, "invalid input: input contains Inf \u2014 scale or clip extreme values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.weights));
    auto r = check_sample_weight(c.weights, 5, c.allow_single);
    if (c.want == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error().to_string();
    } else {
      EXPECT_EQ(error_text(r), c.want);
    }
  }
}

// Labels are compared as exact doubles, without a tolerance, and come back ascending whatever
// their order in y. A single distinct label is an error, however often it occurs.
TEST(ExtractClasses, AscendingDistinctExact) {
  auto two = extract_classes(std::vector<double>{2, 1, 2, 1});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(*two, (std::vector<double>{1, 2}));
  EXPECT_EQ(error_text(extract_classes(std::vector<double>{3, 3})),
            "invalid input: y must contain at least 2 classes");
  // 0.1 + 0.2 differs from 0.3 in its last bits: two classes.
  auto close = extract_classes(std::vector<double>{0.1 + 0.2, 0.3, 0.3});
  ASSERT_TRUE(close.ok());
  EXPECT_EQ(close->size(), 2u);
  // The sum 0.1 + 0.2 rounds to slightly above 0.3, so 0.3 sorts first.
  EXPECT_EQ((*close)[0], 0.3);
  auto three = extract_classes(std::vector<double>{5, -1e300, 1e300, 5});
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(*three, (std::vector<double>{-1e300, 5, 1e300}));
}

TEST(PrepareLeastSquares, WeightsCentreOnWeightedMeansThenScaleRows) {
  const Matrix x = matrix_of({{1, 2}, {3, 4}, {5, 9}});
  const std::vector<double> y{1, 2, 6};
  const std::vector<double> fours{4, 4, 4};
  // Without an intercept nothing is centred and the stored means stay 0. Only the sqrt(w) scaling
  // applies: weight 4 doubles each row and target, so {1, 2} becomes {2, 4} and y = 6 becomes 12.
  auto scaled = prepare_least_squares(x, y, &fours, false);
  EXPECT_EQ(scaled.x, matrix_of({{2, 4}, {6, 8}, {10, 18}}));
  EXPECT_EQ(scaled.y, (std::vector<double>{2, 4, 12}));
  EXPECT_EQ(scaled.y_mean, 0.0);
  EXPECT_EQ(scaled.x_mean, (std::vector<double>{0, 0}));

  // One weight stands for every row.
  const std::vector<double> one{4};
  EXPECT_EQ(prepare_least_squares(x, y, &one, false).x, scaled.x);

  // Weighted means, then the centred rows scaled by sqrt(w): the plain
  // means of the scaled rows would fit the intercept as a column of ones
  // in scaled space, where it is sqrt(w).
  const std::vector<double> w{1, 4, 0};
  auto centred = prepare_least_squares(x, y, &w, true);
  // The weights sum to 5, so column 0 has the mean (1*1 + 4*3 + 0*5) / 5 = 2.6 and y has (1*1 +
  // 4*2 + 0*6) / 5 = 1.8.
  EXPECT_DOUBLE_EQ(centred.x_mean[0], (1.0 + 12.0 + 0.0) / 5.0);
  EXPECT_DOUBLE_EQ(centred.y_mean, (1.0 + 8.0 + 0.0) / 5.0);
  // Row 1 has weight 4: its centred entry 3 - 2.6 = 0.4 is scaled by sqrt(4) = 2 to 0.8.
  EXPECT_DOUBLE_EQ(centred.x(1, 0), (3.0 - 13.0 / 5.0) * 2.0);
  EXPECT_EQ(centred.x(2, 1), 0.0);  // weight 0: the row drops out
  // With the flag false the intercept is 0 whatever means are stored. With it true it is y_mean
  // minus x_mean times coef, here 1.8 - 2.6 = -0.8.
  EXPECT_EQ(intercept_from_means(centred, std::vector<double>{1, 0}, false), 0.0);
  EXPECT_DOUBLE_EQ(intercept_from_means(centred, std::vector<double>{1, 0}, true), 9.0 / 5.0 - 13.0 / 5.0);
  // Every weight zero: nothing to centre on, and no 0 / 0.
  const std::vector<double> zeros{0, 0, 0};
  auto empty = prepare_least_squares(x, y, &zeros, true);
  EXPECT_EQ(empty.x_mean, (std::vector<double>{0, 0}));
  EXPECT_EQ(empty.y_mean, 0.0);

  // A constant column centres to exact zeros.
  const Matrix constant = matrix_of({{2.0, 0.1}, {2.0, 0.7}, {2.0, 0.3}, {2.0, 0.9}, {2.0, 0.2}, {2.0, 0.4}, {2.0, 0.6}});
  auto c = prepare_least_squares(constant, std::vector<double>(7, 1.0), nullptr, true);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(c.x(i, 0), 0.0);
}

// The comparisons use no tolerance on purpose: a change to how either function sums its means or
// splits its rows has to keep the two in step to the last bit.
TEST(PrepareCentredColumns, IsTheTransposeOfTheRowForm) {
  // 150 x 7 on one thread, 700 x 450 by row blocks on the pool.
  for (const auto [n, p] : {std::pair<std::size_t, std::size_t>{150, 7}, {700, 450}}) {
    SCOPED_TRACE(n);
    const Matrix x = testing::random_matrix(n, p, 12);
    std::vector<double> y(n);
    // Targets climb from -3 in steps of 0.5, so their mean is not zero (34.25 for 150 rows) and a
    // missed centring of y would show.
    for (std::size_t i = 0; i < n; ++i) y[i] = 0.5 * static_cast<double>(i) - 3.0;
    for (bool intercept : {true, false}) {
      const PreparedProblem rows = prepare_least_squares(x, y, nullptr, intercept);
      const PreparedColumns cols = prepare_centred_columns(x, y, intercept);
      const MatrixView xc = cols.x();
      ASSERT_EQ(xc.rows(), n);
      ASSERT_EQ(xc.cols(), p);
      // The view reads as n x p while its buffer holds one column after another, so it is the
      // transpose that has to be contiguous and row-major.
      ASSERT_TRUE(xc.transposed().is_contiguous_row_major());
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < p; ++j) ASSERT_EQ(xc(i, j), rows.x(i, j));
      }
      EXPECT_EQ(cols.y, rows.y);
      EXPECT_EQ(cols.x_mean, rows.x_mean);
      EXPECT_EQ(cols.y_mean, rows.y_mean);
    }
  }
}

}  // namespace
}  // namespace quorvel::ml::linear
