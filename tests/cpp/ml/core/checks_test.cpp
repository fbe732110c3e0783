/*
 * Exercises the shared validation helpers: scans for NaN and Inf, checks of lengths, sizes and
 * counts, an ordering that copes with NaN, and saturating casts. Most tests wrap storage in a view
 * and compare the whole error text, so the wording is pinned along with the decision. For the
 * finite scan the key question is which bad value comes first in the view's own order, because NaN
 * and Inf have different texts; layout, length and thread count vary while that answer must hold.
 */
#include "ml/core/checks.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::ml {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::string kNanText = "invalid input: input contains NaN \u2014 preprocess with imputation or removal";
const std::string kInfText = "invalid input: input contains Inf \u2014 scale or clip extreme values";

// The error text of check_finite, or "" when it passes.
std::string finite_verdict(MatrixView x) {
  auto r = check_finite(x);
  return r.ok() ? std::string() : r.error().to_string();
}

// Dereferences the result unchecked, so v must hold enough values for rows x cols, and v has to
// stay alive while the view is read.
MatrixView rows_of(const std::vector<double>& v, std::size_t rows, std::size_t cols) {
  return *MatrixView::row_major(v, rows, cols);
}

TEST(CheckFinite, TheFirstNonFiniteEntryInRowMajorOrderDecides) {
  // Inf sits at index 1 and NaN at index 5, so the Inf text must win; a scan that looked for NaN
  // first would give the other one.
  std::vector<double> inf_then_nan(6, 1.0);
  inf_then_nan[1] = kInf;
  inf_then_nan[5] = kNan;
  std::vector<double> minus_inf(4, 0.0);
  minus_inf[3] = -kInf;
  // The edges of the finite range, signed zero and denormals must all pass.
  std::vector<double> finite{0.0, -0.0, std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::max(), 1e-308};
  EXPECT_EQ(finite_verdict(MatrixView()), "");
  EXPECT_EQ(finite_verdict(rows_of(finite, 2, 3)), "");
  EXPECT_EQ(finite_verdict(rows_of(inf_then_nan, 3, 2)), kInfText);
  EXPECT_EQ(finite_verdict(rows_of(minus_inf, 2, 2)), kInfText);
  // A NaN with its sign bit set is a NaN too.
  EXPECT_EQ(finite_verdict(rows_of(std::vector<double>{1.0, -kNan}, 1, 2)), kNanText);
}

TEST(CheckFinite, ATransposedViewIsReadInItsOwnRowOrder) {
  // Storage (row-major 2 x 2): [a b; c d]. Its transpose reads a, c, b, d:
  // NaN at logical (0, 1) is storage (1, 0); +inf at logical (1, 0) is
  // storage (0, 1), which comes first in storage but second in the view.
  const std::vector<double> storage{1.0, kInf, kNan, 2.0};
  const MatrixView t = rows_of(storage, 2, 2).transposed();
  // Makes sure the transpose really puts NaN at (0, 1); otherwise the verdict below would not test
  // the reading order.
  ASSERT_TRUE(std::isnan(t(0, 1)));
  EXPECT_EQ(finite_verdict(t), kNanText);
}

TEST(CheckFinite, LongRunsFindTheFirstBadValueWhereverItSits) {
  // Runs cross the scan's blocks: bad values at block starts and ends, in the
  // tail after the last whole block, and NaN before Inf in one block.
  const std::size_t n = 4096 + 17;
  for (std::size_t at : {std::size_t{0}, std::size_t{255}, std::size_t{256}, std::size_t{1023}, std::size_t{1024},
                         std::size_t{2100}, std::size_t{4095}, n - 17, n - 1}) {
    SCOPED_TRACE(at);
    std::vector<double> v(n, 3.5);
    v[at] = kNan;
    // The last position has no neighbour to fill.
    if (at + 1 < n) v[at + 1] = kInf;
    EXPECT_EQ(finite_verdict(rows_of(v, 1, n)), kNanText);
    // Replaces the only NaN, so what remains is -Inf, followed by +Inf where a neighbour exists;
    // the sign must not change the text.
    v[at] = -kInf;
    EXPECT_EQ(finite_verdict(rows_of(v, 1, n)), kInfText);
  }
}

TEST(CheckFinite, RunsScannedInPiecesOnThePoolStillNameTheFirstBadValue) {
  // Past the length scanned on the pool: the first bad value in a later
  // piece than a second one's, at a piece's first and last value, and in
  // the short last piece; the same verdict on one thread.
  const std::size_t piece = std::size_t{1} << 18;
  // 5 * 262,144 + 1000 = 1,311,720 values. This is a multiple of 8, so the n / 8 by 8 views below
  // cover the whole buffer, and n - 1000 is where the short last piece starts.
  const std::size_t n = 5 * piece + 1000;
  struct Case {
    std::size_t first;
    double first_value;
    std::size_t second;
    double second_value;
    std::string text;
  };
  // In each row the second bad value lies later and is of the other kind, so reporting whichever
  // piece finishes first would give the wrong text. In the first row Inf at 786,437 must beat NaN
  // at 1,048,576.
  const Case cases[] = {
      {3 * piece + 5, kInf, 4 * piece, kNan, kInfText},
      {piece - 1, kNan, piece, kInf, kNanText},
      {2 * piece, -kInf, n - 1, kNan, kInfText},
      {n - 1000, kNan, n - 1, kInf, kNanText},
      {0, -kNan, 5 * piece, kInf, kNanText},
  };
  std::vector<double> v(n, -2.25);
  EXPECT_EQ(finite_verdict(rows_of(v, 1, n)), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<double> bad = v;
    bad[c.first] = c.first_value;
    bad[c.second] = c.second_value;
    EXPECT_EQ(finite_verdict(rows_of(bad, n / 8, 8)), c.text);
    // The limit lasts until this object is destroyed at the end of the iteration, so the next case
    // starts with the pool unrestricted again.
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(finite_verdict(rows_of(bad, n / 8, 8)), c.text);
  }
}

TEST(CheckFinite, PaddingBetweenRowsIsNotPartOfTheView) {
  // Rows of 3 values stored 4 apart; the fourth slot holds NaN.
  const std::vector<double> padded{1, 2, 3, kNan, 4, 5, 6, kNan, 7, 8, 9};
  auto view = MatrixView::over(padded, 0, 3, 3, 4, 1);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(finite_verdict(*view), "");
  // Same storage and stride, but four columns wide, which turns the NaN at index 3 into entry (0,
  // 3) of the view.
  auto wider = MatrixView::over(padded, 0, 2, 4, 4, 1);
  ASSERT_TRUE(wider.ok());
  EXPECT_EQ(finite_verdict(*wider), kNanText);
}

TEST(CheckConsistentLength, CountsMustMatchAndNotBeZero) {
  const std::vector<double> five(5, 0.0);
  const std::vector<double> none;
  const MatrixView empty_rows = *MatrixView::row_major(none, 0, 3);
  auto zero = check_consistent_length(empty_rows, VectorView(none));
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().to_string(), "invalid input: X has 0 samples");

  // Here X is empty and the counts differ too. The mismatch is reported, so the counts are
  // compared before emptiness; only equal counts of zero reach the "0 samples" text.
  auto zero_and_five = check_consistent_length(empty_rows, VectorView(five));
  ASSERT_FALSE(zero_and_five.ok());
  EXPECT_EQ(zero_and_five.error().to_string(), "dimension mismatch: expected X has 0 samples, got y has 5 samples");

  const std::vector<double> x(10, 0.0);
  EXPECT_TRUE(check_consistent_length(rows_of(x, 5, 2), VectorView(five)).ok());
  auto four = check_consistent_length(rows_of(x, 5, 2), VectorView(std::vector<double>(4)));
  ASSERT_FALSE(four.ok());
  EXPECT_EQ(four.error().to_string(), "dimension mismatch: expected X has 5 samples, got y has 4 samples");
}

TEST(CheckTarget, GivesCheckFinitesTextsForTargets) {
  const std::vector<double> labels{0, 1, kNan, kInf};
  // NaN at index 2 precedes Inf at index 3, so the NaN text decides.
  EXPECT_EQ(check_target(VectorView(labels)).error().to_string(), kNanText);
  auto strided = VectorView::over(labels, 1, 2, 2);  // 1, +inf
  ASSERT_TRUE(strided.ok());
  EXPECT_EQ(check_target(*strided).error().to_string(), kInfText);
  EXPECT_TRUE(check_target(VectorView(std::vector<double>{})).ok());
  EXPECT_TRUE(check_target(VectorView(std::vector<double>{-1, 0, 2})).ok());
}

TEST(CheckNoNan, RefusesNanAndLetsInfinitiesThrough) {
  EXPECT_TRUE(check_no_nan(VectorView(std::vector<double>{kInf, -kInf, 0.0})).ok());
  EXPECT_TRUE(check_no_nan(VectorView(std::vector<double>{})).ok());
  // An infinity must neither be refused nor end the scan, since the NaN stands behind it.
  auto r = check_no_nan(VectorView(std::vector<double>{1.0, kInf, kNan}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), kNanText);
}

TEST(CheckDenseSize, RefusesOverflowAndShapesPastTheLimit) {
  constexpr auto kMax = std::numeric_limits<std::size_t>::max();
  // A zero dimension means no entries, however large the other one is, so a check that divides by
  // a dimension has to allow for zero.
  EXPECT_TRUE(check_dense_size(0, kMax).ok());
  EXPECT_TRUE(check_dense_size(std::size_t{1} << 16, std::size_t{1} << 15).ok());  // exactly 2^31
  // 65536 * 32769 = 2,147,549,184, one row length of 65,536 past the limit that the line above
  // just meets.
  auto over = check_dense_size(std::size_t{1} << 16, (std::size_t{1} << 15) + 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().to_string(), "invalid input: 65536 x 32769 result is too large to allocate");
  auto wraps = check_dense_size(std::size_t{1} << 32, std::size_t{1} << 32);  // the product wraps to 0
  ASSERT_FALSE(wraps.ok());
  EXPECT_EQ(wraps.error().to_string(), "invalid input: 4294967296 x 4294967296 result is too large to allocate");
  // The third argument replaces the default limit, and the limit itself is allowed: 12 entries
  // fail against 11 and pass against 12.
  EXPECT_FALSE(check_dense_size(3, 4, 11).ok());
  EXPECT_TRUE(check_dense_size(3, 4, 12).ok());
}

struct CountCase {
  std::int64_t value;
  // Smallest accepted value, itself included.
  std::int64_t least;
  std::string error;  // "" when it passes
};

TEST(CheckCount, KeepsTheIntGivenAndRefusesOutOfRange) {
  const CountCase cases[] = {
      {0, 0, ""},
      {5, 1, ""},
      {0, 1, "invalid parameter `n_estimators`: must be >= 1, got 0"},
      {-3, 0, "invalid parameter `n_estimators`: must be >= 0, got -3"},
      {std::numeric_limits<std::int64_t>::min(), 1,
       "invalid parameter `n_estimators`: must be >= 1, got -9223372036854775808"},
      {std::int64_t{1} << 32, 1, "invalid parameter `n_estimators`: must be <= 4294967295, got 4294967296"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The type argument supplies the upper bound. 2^32 would become 0 if it were narrowed before
    // the comparison, so the range has to be tested on the 64-bit value, which is also the one the
    // message prints.
    auto r = check_count<std::uint32_t>("n_estimators", c.value, c.least);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, static_cast<std::uint32_t>(c.value));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), MlError::Kind::InvalidParameter);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
  // A 64-bit field takes every non-negative Int; an explicit bound wins.
  EXPECT_EQ(*check_count<std::uint64_t>("seed", std::numeric_limits<std::int64_t>::max(), 0),
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  // Without a type argument the two numbers are the inclusive bounds, 2 to 255.
  EXPECT_EQ(check_count("max_bins", 256, 2, 255).error().to_string(),
            "invalid parameter `max_bins`: must be <= 255, got 256");
}

TEST(CheckNotNan, RefusesOnlyNan) {
  EXPECT_EQ(check_not_nan("tol", kNan).error().to_string(), "invalid parameter `tol`: must not be NaN");
  // An infinite tolerance is accepted; a caller that needs a finite value must check for that
  // separately.
  EXPECT_TRUE(check_not_nan("tol", kInf).ok());
  EXPECT_TRUE(check_not_nan("tol", -0.0).ok());
}

TEST(NanLastLess, SortsNumbersAscendingWithNanLast) {
  std::vector<double> v{3.0, kNan, -kInf, 1.0, kNan, kInf, -2.0};
  // Plain < is false for NaN against anything, which breaks the strict weak ordering std::sort
  // requires and makes the sort undefined. This comparator ranks NaN above +Inf.
  std::sort(v.begin(), v.end(), nan_last_less);
  const std::vector<double> numbers(v.begin(), v.begin() + 5);
  EXPECT_EQ(numbers, (std::vector<double>{-kInf, -2.0, 1.0, 3.0, kInf}));
  EXPECT_TRUE(std::isnan(v[5]));
  EXPECT_TRUE(std::isnan(v[6]));
  // Two NaNs count as equivalent; a true here would make an element less than itself.
  EXPECT_FALSE(nan_last_less(kNan, kNan));
}

TEST(SaturatingCasts, TruncateClampAndMapNanToZero) {
  // Truncation goes towards zero, so -1.9 gives -1 and not the floor, -2.
  EXPECT_EQ(saturating_to_int64(-1.9), -1);
  EXPECT_EQ(saturating_to_int64(kNan), 0);
  EXPECT_EQ(saturating_to_int64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_to_size(2.9), 2u);
  EXPECT_EQ(saturating_to_size(-5.0), 0u);
  EXPECT_EQ(saturating_to_size(kNan), 0u);
  // This is 2^64, the first double beyond the range. The largest size_t, 2^64 - 1, has no exact
  // double, and a plain cast of an out-of-range value is undefined, so the clamp must act before
  // converting.
  EXPECT_EQ(saturating_to_size(18446744073709551616.0), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(saturating_to_size(kInf), std::numeric_limits<std::size_t>::max());
}

}  // namespace
}  // namespace quorvel::ml
