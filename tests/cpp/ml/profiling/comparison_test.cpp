/*
 * Checks drift detection between a baseline and a current profile, whose columns are matched by
 * name. Some tests profile real matrices; others assemble column records by hand, so that one
 * figure can move while the rest stay still. Schema alerts come first, and within a column the
 * order is dtype, null rate, mean, cardinality. Messages are compared in full, including the sign
 * and the number of decimals.
 */
#include "ml/profiling/comparison.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "profiling_test_support.hpp"

namespace quorvel::ml::profiling {
namespace {

using testing::columns_of;
using Values = std::vector<double>;
using Names = std::vector<std::string>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

DataProfile profile_of(const std::vector<Values>& cols, Names names) {
  return std::move(*DataExplorer::profile(columns_of(cols), names));
}

// A 10-value column: `nans` NaNs, then distinct values around `mean`.
Values column(double mean, std::size_t nans = 0) {
  // Rows before nans stay NaN, and nans = 10 leaves no value at all. The 0.01 steps keep the
  // values distinct, so a full column has a cardinality ratio of 1.
  Values v(10, kNan);
  for (std::size_t i = nans; i < 10; ++i) v[i] = mean + 0.01 * static_cast<double>(i);
  return v;
}

ColumnProfile col(std::string name, double null_pct, std::optional<double> mean, double cardinality,
                  ColumnDtype dtype = ColumnDtype::Numeric) {
  // null_pct and cardinality are fractions, so 0.3 prints as 30.0%. Fields not set here keep their
  // defaults on both sides and so add no drift.
  ColumnProfile c;
  c.name = std::move(name);
  c.null_pct = null_pct;
  c.mean = mean;
  c.cardinality_ratio = cardinality;
  c.dtype = dtype;
  return c;
}

DataProfile with(std::vector<ColumnProfile> cols) {
  DataProfile p;
  p.columns = std::move(cols);
  return p;
}

TEST(ProfileComparison, SameMatrixGivesNothing) {
  const auto p = profile_of({column(1), column(5, 3), {0, 1, 0, 1, 1, 0, 1, 0, 1, 1}}, {"a", "b", "c"});
  EXPECT_TRUE(detect_drift(p, p).empty());
}

TEST(ProfileComparison, SchemaDriftComesFirst) {
  const auto base = profile_of({column(1), column(2)}, {"a", "b"});
  const auto cur = profile_of({column(2), column(3)}, {"b", "c"});
  const auto alerts = detect_drift(base, cur);
  // b sits at index 1 in the baseline and 0 in the current profile, so matching by position would
  // report it. A lost column is critical, an added one a warning.
  ASSERT_GE(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].message, "column 'a' missing in current profile (schema drift)");
  EXPECT_EQ(alerts[0].severity, AlertSeverity::Critical);
  // Schema drift has no kind of its own and is reported as Constant, so tell it apart by the
  // message.
  EXPECT_EQ(alerts[0].kind, AlertKind::Constant);
  EXPECT_EQ(alerts[1].message, "column 'c' added in current profile (schema drift)");
  EXPECT_EQ(alerts[1].severity, AlertSeverity::Warning);
  EXPECT_EQ(alerts.size(), 2u);  // b is unchanged
}

TEST(ProfileComparison, ShiftsOfOneColumn) {
  struct Case {
    const char* what;
    ColumnProfile b, c;
    std::vector<std::pair<AlertSeverity, std::string>> expected;
  };
  // Null rates are compared by plain difference: 0.3 is critical, 0.1 warns, 0.03 is silent, and
  // the sign is shown. Means are compared relative to the baseline: |13 - 10| / 10 = 30% warns,
  // 10% is silent, and a fall prints with a plus too. For a baseline of 0 the divisor is the
  // double epsilon, about 2.22e-16, so 1e-15 gives 450.4%. Cardinality is a magnitude in points:
  // 0.9 to 0.1 prints +80.0pp.
  const Case cases[] = {
      {"null rate 0 -> 0.3", col("x", 0, 1, 0.5), col("x", 0.3, 1, 0.5),
       {{AlertSeverity::Critical, "column 'x' null rate shifted by +30.0% (0.0% \u2192 30.0%)"}}},
      {"null rate 0.3 -> 0.2", col("x", 0.3, 1, 0.5), col("x", 0.2, 1, 0.5),
       {{AlertSeverity::Warning, "column 'x' null rate shifted by -10.0% (30.0% \u2192 20.0%)"}}},
      {"null rate 0.3 -> 0.27", col("x", 0.3, 1, 0.5), col("x", 0.27, 1, 0.5), {}},
      {"mean 10 -> 13", col("m", 0, 10, 0.5), col("m", 0, 13, 0.5),
       {{AlertSeverity::Warning, "column 'm' mean shifted +30.0% (10.0000 \u2192 13.0000)"}}},
      {"mean 10 -> 7: the change is a magnitude", col("m", 0, 10, 0.5), col("m", 0, 7, 0.5),
       {{AlertSeverity::Warning, "column 'm' mean shifted +30.0% (10.0000 \u2192 7.0000)"}}},
      {"mean 10 -> 11", col("m", 0, 10, 0.5), col("m", 0, 11, 0.5), {}},
      {"mean off 0", col("m", 0, 0.0, 0.5), col("m", 0, 1e-15, 0.5),
       {{AlertSeverity::Warning, "column 'm' mean shifted +450.4% (0.0000 \u2192 0.0000)"}}},
      {"mean absent on one side", col("m", 0, std::nullopt, 0), col("m", 0, 5, 0), {}},
      {"mean to infinity: not finite, nothing", col("m", 0, 1, 0.5),
       col("m", 0, std::numeric_limits<double>::infinity(), 0.5), {}},
      {"mean NaN", col("m", 0, kNan, 0.5), col("m", 0, 3, 0.5), {}},
      {"cardinality fell", col("k", 0, 1, 0.9), col("k", 0, 0.5, 0.1),
       {{AlertSeverity::Warning, "column 'k' mean shifted +50.0% (1.0000 \u2192 0.5000)"},
        {AlertSeverity::Info, "column 'k' cardinality ratio shifted by +80.0pp (90.0% \u2192 10.0%)"}}},
      {"dtype, then nulls", col("t", 0, 1, 0.5), col("t", 0.5, 1, 0.5, ColumnDtype::Categorical),
       {{AlertSeverity::Critical, "column 't' dtype changed: Numeric \u2192 Categorical"},
        {AlertSeverity::Critical, "column 't' null rate shifted by +50.0% (0.0% \u2192 50.0%)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto alerts = detect_drift(with({c.b}), with({c.c}));
    // Must stop the test on a mismatch, because the loop indexes expected by the position in
    // alerts.
    ASSERT_EQ(alerts.size(), c.expected.size());
    for (std::size_t i = 0; i < alerts.size(); ++i) {
      EXPECT_EQ(alerts[i].severity, c.expected[i].first);
      EXPECT_EQ(alerts[i].message, c.expected[i].second);
      EXPECT_EQ(alerts[i].column, c.b.name);
    }
  }
}

TEST(ProfileComparison, RepeatedNamesUseTheLaterColumnOnce) {
  const auto base = with({col("a", 0, 1, 0.5), col("a", 0, 10, 0.5)});
  const auto cur = with({col("a", 0, 10, 0.5)});
  // The later a has mean 10, equal to the current one. Using the first, with mean 1, would report
  // a shift of 900%.
  EXPECT_TRUE(detect_drift(base, cur).empty());
  const auto moved = detect_drift(base, with({col("a", 0, 20, 0.5)}));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].message, "column 'a' mean shifted +100.0% (10.0000 \u2192 20.0000)");
  // Custom thresholds.
  ProfileDriftThresholds loose{0.5, 5.0, 0.9};
  // The null rate moves by 0.3, the mean by 10 / 10 = 1.0 and the cardinality by 0.5, each below
  // its raised limit.
  EXPECT_TRUE(detect_drift(base, with({col("a", 0.3, 20, 0.0)}), loose).empty());
}

TEST(ProfileComparison, ProfilesWithoutValuesGetNoMeanCheck) {
  const auto base = profile_of({Values(10, kNan)}, {"e"});
  const auto cur = profile_of({column(4)}, {"e"});
  const auto alerts = detect_drift(base, cur);
  // An all-NaN column has no mean, so that check is skipped although the current mean is about 4.
  // It also raises no dtype alert, which would have come first. The null rate falls from 1 to 0
  // while cardinality rises from 0 to 10 / 10.
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].message, "column 'e' null rate shifted by -100.0% (100.0% \u2192 0.0%)");
  EXPECT_EQ(alerts[1].message, "column 'e' cardinality ratio shifted by +100.0pp (0.0% \u2192 100.0%)");
}

}  // namespace
}  // namespace quorvel::ml::profiling
