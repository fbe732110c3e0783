/*
 * Checks the regression metrics, mostly by running one table of all nine functions through the
 * same rule: length errors, NaN handling, and equal results for strided views and plain copies. A
 * second table pins single values worked out by hand, including constant truths, single samples
 * and infinities. The metrics share one signature, so a test can call any of them through a
 * function pointer and single out exceptions by name.
 */
#include "ml/metrics/regression.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "metric_test_support.hpp"
namespace quorvel::ml::metrics {
namespace {

using testing::error_kind;
using testing::error_text;

using Values = std::vector<double>;
using Metric = Result<double, MlError> (*)(VectorView, VectorView);
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::string kNanText = "invalid input: input contains NaN \u2014 preprocess with imputation or removal";

// The name is more than a label for failure messages: the NaN and stride tests compare it to
// choose the expected behaviour, so a renamed row would fall into the general branch.
struct Named {
  const char* name;
  Metric fn;
};
const Named kAll[] = {
    {"mean_squared_error", &mean_squared_error},
    {"root_mean_squared_error", &root_mean_squared_error},
    {"mean_absolute_error", &mean_absolute_error},
    {"median_absolute_error", &median_absolute_error},
    {"max_error", &max_error},
    {"mean_squared_log_error", &mean_squared_log_error},
    {"mean_absolute_percentage_error", &mean_absolute_percentage_error},
    {"r2_score", &r2_score},
    {"explained_variance_score", &explained_variance_score},
};

TEST(RegressionMetrics, LengthsAreCheckedFirstByEveryMetric) {
  for (const auto& m : kAll) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(error_text(m.fn(Values{}, Values{})), "invalid input: y_true is empty");
    // An empty y_true against two predictions is reported as a mismatch, not as empty. The
    // emptiness message is for inputs that agree in length.
    EXPECT_EQ(error_text(m.fn(Values{}, Values{1, 2})),
              "dimension mismatch: expected y_true has 0 elements, got y_pred has 2 elements");
    EXPECT_EQ(error_text(m.fn(Values{1, 2, 3}, Values{1, 2})),
              "dimension mismatch: expected y_true has 3 elements, got y_pred has 2 elements");
  }
}

struct ValueCase {
  const char* what;
  Metric fn;
  Values t, p;
  double expected;
};

TEST(RegressionMetrics, Values) {
  // Some rows fix a convention. When the truth has no variance, as with a constant or a single
  // sample, r2 and explained variance are 0. An even count takes the mean of the two middle
  // errors: 1, 2, 3, 4 gives 2.5. A zero truth adds nothing to MAPE but still counts in the
  // divisor: (0 + 1/2) / 2 = 0.25. Reversed predictions give r2 = 1 - 8/2 = -3. In the offset-free
  // explained variance row the errors have variance 2/9 against 2/3 for the truth.
  const ValueCase cases[] = {
      {"perfect r2", &r2_score, {1, 2, 3}, {1, 2, 3}, 1.0},
      {"perfect mse", &mean_squared_error, {1, 2, 3}, {1, 2, 3}, 0.0},
      {"perfect max error", &max_error, {1, 2, 3}, {1, 2, 3}, 0.0},
      {"constant truth, perfect prediction: r2 0", &r2_score, {4, 4, 4}, {4, 4, 4}, 0.0},
      {"one sample r2", &r2_score, {3}, {1}, 0.0},
      {"one sample explained variance", &explained_variance_score, {3}, {1}, 0.0},
      {"one sample median", &median_absolute_error, {3}, {1}, 2.0},
      {"median of [1,4,2,3]", &median_absolute_error, {1, 4, 2, 3}, {0, 0, 0, 0}, 2.5},
      {"median of [5,1,3]", &median_absolute_error, {5, -1, 3}, {0, 0, 0}, 3.0},
      {"median of 25 errors (merge path)", &median_absolute_error,
       {24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
       Values(25, 0.0), 12.0},
      {"mse", &mean_squared_error, {1, 2, 3}, {2, 2, 5}, 5.0 / 3},
      {"rmse", &root_mean_squared_error, {0, 0}, {3, 4}, std::sqrt(12.5)},
      {"mae", &mean_absolute_error, {1, -1}, {-1, 2}, 2.5},
      {"max error", &max_error, {1, 5, 2}, {2, -1, 2}, 6.0},
      {"MAPE with a zero truth", &mean_absolute_percentage_error, {0, 2}, {1, 1}, 0.25},
      {"MSLE", &mean_squared_log_error, {0, std::exp(1.0) - 1}, {0, 0}, 0.5},
      {"MSLE takes -0.0", &mean_squared_log_error, {-0.0}, {-0.0}, 0.0},
      {"r2 below zero", &r2_score, {1, 2, 3}, {3, 2, 1}, -3.0},
      {"explained variance ignores a constant offset", &explained_variance_score, {1, 2, 3}, {2, 3, 4}, 1.0},
      {"explained variance", &explained_variance_score, {1, 2, 3}, {1, 2, 4}, 1.0 - (2.0 / 9) / (2.0 / 3)},
      {"max error skips an inf - inf difference", &max_error, {kInf, 1}, {kInf, 3}, 2.0},
      {"an infinity follows the arithmetic", &mean_absolute_error, {kInf, 1}, {0, 1}, kInf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.fn(c.t, c.p);
    // Stops the test at a refused case, since the next line reads the value.
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_DOUBLE_EQ(*r, c.expected);
  }
}

TEST(RegressionMetrics, NegativeLogInputsNameTheFirstOffendingPair) {
  // The first pair has its negative in y_pred and the second in y_true. Naming y_pred shows that
  // the check goes pair by pair and does not scan all of y_true first.
  EXPECT_EQ(error_text(mean_squared_log_error(Values{1, -1}, Values{-1, 1})),
            "invalid input: mean_squared_log_error requires non-negative y_pred values");
  // Within one pair y_true is tested before y_pred.
  EXPECT_EQ(error_text(mean_squared_log_error(Values{-1}, Values{-1})),
            "invalid input: mean_squared_log_error requires non-negative y_true values");
}

TEST(RegressionMetrics, NanIsRefusedWhereTheResultWouldHideIt) {
  const Values t{1, kNan, 3}, p{1, 2, 3};
  for (const auto& m : kAll) {
    SCOPED_TRACE(m.name);
    auto a = m.fn(t, p);
    // Swapping the arguments puts the NaN into the predictions, so both sides are covered.
    auto b = m.fn(p, t);
    const std::string name = m.name;
    // These two pick an element by comparing or ordering the errors, and comparisons with NaN are
    // false, so a NaN could vanish from the answer. They refuse it instead.
    if (name == "max_error" || name == "median_absolute_error") {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(error_text(a), kNanText);
      EXPECT_EQ(error_text(b), kNanText);
    } else {
      // The other metrics sum over the samples, so the NaN carries through to the result. This
      // includes the log metric, whose sign check must not mistake NaN for a negative value.
      ASSERT_TRUE(a.ok() && b.ok());
      EXPECT_TRUE(std::isnan(*a));
      EXPECT_TRUE(std::isnan(*b));
    }
  }
  // The length check comes before the NaN test.
  EXPECT_EQ(error_kind(max_error(Values{kNan}, Values{1, 2})), MlError::Kind::DimensionMismatch);
}

TEST(RegressionMetrics, StridedViewsEqualTheirCopies) {
  const Values base{3.0, 9.0, -1.0, 4.0, 2.5, 0.5, 7.0, 8.0, 1.0, 6.0};
  const Values pred{2.0, 1.0, 0.0, 5.0, 2.0, 1.5, 9.0, 8.5, 0.0, 6.5};
  // The arguments after the data are start, count and step. This view reads indices 0, 2, 4, 6 and
  // 8, and the reversed ones below start at index 9 and step back by 1.
  auto every_second_t = *VectorView::over(base, 0, 5, 2);
  auto every_second_p = *VectorView::over(pred, 0, 5, 2);
  auto reversed_t = *VectorView::over(base, 9, 10, -1);
  auto reversed_p = *VectorView::over(pred, 9, 10, -1);
  const Values st = every_second_t.to_vector(), sp = every_second_p.to_vector();
  const Values rt = reversed_t.to_vector(), rp = reversed_p.to_vector();
  for (const auto& m : kAll) {
    SCOPED_TRACE(m.name);
    if (std::string(m.name) == "mean_squared_log_error") continue;  // base holds a negative value
    // Equality is exact because a view and its copy hold the same values in the same order, so the
    // arithmetic must not differ even in rounding.
    EXPECT_EQ(*m.fn(every_second_t, every_second_p), *m.fn(st, sp));
    EXPECT_EQ(*m.fn(reversed_t, reversed_p), *m.fn(rt, rp));
  }
  // The log metric was skipped above and gets its own data without negative values, read backwards
  // with a step of 2.
  const Values positive{1, 2, 3, 4, 5, 6};
  auto back = *VectorView::over(positive, 5, 3, -2);  // 6, 4, 2
  EXPECT_EQ(*mean_squared_log_error(back, back), 0.0);
  EXPECT_DOUBLE_EQ(*mean_squared_log_error(back, Values{1, 1, 1}),
                   *mean_squared_log_error(Values{6, 4, 2}, Values{1, 1, 1}));
}

}  // namespace
}  // namespace quorvel::ml::metrics
