// Isotonic regression: pooling, knots, interpolation, the out-of-bounds
// rules and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ml/probabilistic/isotonic/isotonic.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::matrix_of;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives "ok" or the error text, so that refusals are compared by their full wording.
template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("ok") : r.error().to_string();
}

using V = std::vector<double>;

TEST(Isotonic, KnotsOfTheHandCheckedFits) {
  // In the first row 3 and 2 violate the order and pool to 2.5, with a knot at the middle of their
  // x values, also 2.5. A run at either end keeps the outermost x instead: in the second row 1 and
  // 2 pool to 1.5 and the knot sits at 3. In the last row the sorted targets are 0, 2, 1, 4, and 2
  // and 1 pool to 1.5; swapping the two tied samples would pool the first three to 1.
  const struct {
    bool increasing;
    V x, y, knots_x, knots_y;
  } cases[] = {
      {true, {1, 2, 3, 4}, {1, 3, 2, 4}, {1, 2.5, 4}, {1, 2.5, 4}},
      {false, {1, 2, 3}, {3, 1, 2}, {1, 3}, {3, 1.5}},
      // One pooled run over distinct x values becomes its two ends.
      {true, {1, 1, 2}, {3, 1, 2}, {1, 2}, {2, 2}},
      {true, {2, 2, 2}, {1, 2, 3}, {2, 2, 2}, {1, 2, 3}},
      {true, {5}, {7}, {5}, {7}},
      // Unsorted input with equal x values keeps their input order.
      {true, {3, 1, 2, 1}, {4, 0, 1, 2}, {1, 1.5, 3}, {0, 1.5, 4}},
  };
  for (const auto& c : cases) {
    const auto fitted = fit_isotonic({.increasing = c.increasing}, c.x, c.y).value();
    EXPECT_EQ(fitted.knots_x, c.knots_x);
    EXPECT_EQ(fitted.knots_y, c.knots_y);
  }
  const auto up = fit_isotonic({}, V{1, 2, 3, 4}, V{1, 3, 2, 4}).value();
  // The knots (1, 1), (2.5, 2.5) and (4, 4) lie on one line, so interpolation returns the queries
  // themselves, and 2 gives 2, not its pooled value 2.5.
  EXPECT_EQ(up.predict(V{2, 3, 1.75}).value(), (V{2, 3, 1.75}));
  // The knots are (1, 3) and (3, 1.5), and 2 is halfway between them: (3 + 1.5) / 2 = 2.25.
  EXPECT_DOUBLE_EQ(fit_isotonic({.increasing = false}, V{1, 2, 3}, V{3, 1, 2}).value().predict_value(2).value(), 2.25);
  // Three knots share x = 2, so there is no width to divide by. The answer is the middle of the
  // last two values, (2 + 3) / 2, and not the mean 2 of the three.
  EXPECT_EQ(fit_isotonic({}, V{2, 2, 2}, V{1, 2, 3}).value().predict_value(2).value(), 2.5);
  const auto single = fit_isotonic({}, V{5}, V{7}).value();
  // A single knot leaves nothing to interpolate, so its value serves on both sides.
  EXPECT_EQ(single.predict(V{4, 5, 6}).value(), (V{7, 7, 7}));
}

TEST(Isotonic, OutOfBoundsRules) {
  const V x{1, 2, 3, 4}, y{1, 3, 2, 4};
  // By default a query outside the range is clipped to the nearest end: 0 gives the value at 1,
  // and 5 the value at 4.
  EXPECT_EQ(fit_isotonic({}, x, y).value().predict(V{0, 5}).value(), (V{1, 4}));
  // The Nan rule answers with a successful result that holds NaN; only the Error rule turns the
  // query into a failure.
  EXPECT_TRUE(std::isnan(fit_isotonic({.out_of_bounds = OutOfBounds::Nan}, x, y).value().predict_value(0).value()));
  const auto strict = fit_isotonic({.out_of_bounds = OutOfBounds::Error}, x, y).value();
  // One outside value fails the whole batch, and the message names the first in query order: 0,
  // not 9.
  EXPECT_EQ(error_of(strict.predict(V{2, 0, 9})), "invalid input: input 0 is outside training range [1, 4]");
  EXPECT_EQ(error_of(strict.predict_value(4.5)), "invalid input: input 4.5 is outside training range [1, 4]");
  EXPECT_EQ(error_of(FittedIsotonicRegression{}.predict_value(1)),
            "this IsotonicRegression instance is not fitted yet — call fit() first");
}

TEST(Isotonic, Refusals) {
  // Two empty inputs agree in length, so they get past the length check and need a refusal of
  // their own.
  const struct {
    V x, y;
    std::string want;
  } cases[] = {
      {{1, 2, 3, 4}, {1, 2, 3}, "dimension mismatch: expected x has 4 samples, got y has 3 samples"},
      {{}, {}, "invalid input: x has 0 samples"},
      {{1, kNaN}, {1, 2}, "invalid input: input contains NaN — preprocess with imputation or removal"},
      {{1, 2}, {kNaN, 2}, "invalid input: input contains NaN — preprocess with imputation or removal"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(fit_isotonic({}, c.x, c.y)), c.want);
  const std::string two_columns = "dimension mismatch: expected 1 feature (1-D isotonic regression), got 2 features";
  EXPECT_EQ(error_of(fit_isotonic_matrix({}, matrix_of({{1, 2}, {3, 4}}), V{1, 2})), two_columns);
  const auto fitted = fit_isotonic_matrix({}, matrix_of({{1}, {2}}), V{2, 1}).value();
  EXPECT_EQ(error_of(fitted.predict_matrix(matrix_of({{1, 2}}))), two_columns);
  // The targets 2, 1 pool to 1.5 over distinct x values, so both ends of the run carry 1.5.
  EXPECT_EQ(fitted.predict_matrix(matrix_of({{1}, {2}})).value(), (V{1.5, 1.5}));

  EXPECT_EQ(IsotonicParams{}.get_params(), (ParamMap{{"increasing", ParamValue::boolean(true)}}));
  // A value of the wrong type is ignored, not converted: integer 0 leaves increasing at its
  // default of true, while a boolean false is taken.
  EXPECT_TRUE(IsotonicParams{}.with_params({{"increasing", ParamValue::integer(0)}}).increasing);
  EXPECT_FALSE(IsotonicParams{}.with_params({{"increasing", ParamValue::boolean(false)}}).increasing);
}

// Many equal x values pool to one knot pair; a long run of violators pools
// in one pass of the stack.
TEST(Isotonic, LargeTiedAndDecreasingInputs) {
  const V tied_x(1'000'000, 3.0);
  V tied_y(1'000'000);
  for (std::size_t i = 0; i < tied_y.size(); ++i) tied_y[i] = static_cast<double>(i % 7);
  const auto tied = fit_isotonic({}, tied_x, tied_y).value();
  for (const double k : tied.knots_x) EXPECT_EQ(k, 3.0);
  EXPECT_TRUE(std::is_sorted(tied.knots_y.begin(), tied.knots_y.end()));
  // Pooling only averages targets, which lie between 0 and 6 here, and interpolation stays between
  // knot values, so the prediction can't leave that range.
  const double at = tied.predict_value(3).value();
  EXPECT_TRUE(at >= 0.0 && at <= 6.0) << at;
  V x(200'000), y(200'000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<double>(i);
    // Targets that fall at every step collapse into one run. Its mean is -(0 + ... + 199999) /
    // 200000 = -99999.5, held by knots at the two ends of x.
    y[i] = -static_cast<double>(i);
  }
  const auto flat = fit_isotonic({}, x, y).value();
  EXPECT_EQ(flat.knots_x, (V{0, 199'999}));
  EXPECT_NEAR(flat.knots_y[0], -99'999.5, 1e-6);
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
