/*
 * Checks the rules that turn a data profile into alerts, mostly at the edge of each limit. The
 * usual path is to build a matrix from columns, profile it, and filter the profile's alerts by
 * kind; the threshold tests instead edit a copy of a profile and pass it to generate_alerts()
 * again. Full message texts are compared, so wording, rounding and sign are part of what is
 * tested. Order is tested as well: column alerts follow column order and the duplicate-row alert
 * closes the list.
 */
#include "ml/profiling/alerts.hpp"

#include <gtest/gtest.h>

#include <cmath>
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

// Needs one name for each column and a matrix that profiles successfully, because the result is
// unwrapped at once.
DataProfile profile_of(const Matrix& m, Names names) { return std::move(*DataExplorer::profile(m, names)); }

// The alerts of one kind.
std::vector<ProfileAlert> of_kind(const std::vector<ProfileAlert>& all, AlertKind k) {
  std::vector<ProfileAlert> out;
  for (const auto& a : all) {
    if (a.kind == k) out.push_back(a);
  }
  return out;
}

// Puts the NaNs in the first rows and cycles the rest through seven values, 0 to 7.5 in steps of
// 1.25. With n = 100 the NaN count is also the null percentage.
Values with_nans(std::size_t n, std::size_t nans) {
  Values v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i < nans ? kNan : static_cast<double>(i % 7) * 1.25;
  return v;
}

TEST(ProfileAlerts, NullShares) {
  struct Case {
    std::size_t nans;
    std::optional<AlertSeverity> severity;
    const char* message;
  };
  // Both limits are strict: 5% raises nothing while 6% warns, and 50% still warns while 60% is
  // critical.
  const Case cases[] = {
      {6, AlertSeverity::Warning, "column 'x' has 6.0% null values"},
      {5, std::nullopt, ""},
      {60, AlertSeverity::Critical, "column 'x' has 60.0% null values"},
      {50, AlertSeverity::Warning, "column 'x' has 50.0% null values"},
      {100, AlertSeverity::Critical, "column 'x' has 100.0% null values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nans);
    const auto alerts = of_kind(profile_of(columns_of({with_nans(100, c.nans)}), {"x"}).alerts, AlertKind::HighNulls);
    if (!c.severity) {
      EXPECT_TRUE(alerts.empty());
      continue;
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].severity, *c.severity);
    EXPECT_EQ(alerts[0].message, c.message);
    EXPECT_EQ(alerts[0].column, "x");
  }
}

TEST(ProfileAlerts, ColumnRulesInOrder) {
  // k: constant; an all-NaN column: no constant alert but critical nulls.
  const auto p = profile_of(columns_of({{4, 4, 4}, {kNan, kNan, kNan}}), {"k", "gone"});
  // The alerts run column by column, so k's constant alert stands before the null alert of gone.
  ASSERT_EQ(p.alerts.size(), 3u);
  EXPECT_EQ(p.alerts[0].message, "column 'k' is constant (all identical values)");
  EXPECT_EQ(p.alerts[0].severity, AlertSeverity::Warning);
  EXPECT_EQ(p.alerts[1].kind, AlertKind::HighNulls);
  EXPECT_EQ(p.alerts[1].column, "gone");
  EXPECT_EQ(p.alerts[1].severity, AlertSeverity::Critical);
  // A zero column: constant, then 100% zeros, then its repeated rows.
  const auto z = profile_of(columns_of({{0, 0, 0}}), {"z"}).alerts;
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(z[0].kind, AlertKind::Constant);
  EXPECT_EQ(z[1].message, "column 'z' has 100.0% zero values");
  EXPECT_EQ(z[1].severity, AlertSeverity::Info);
  // The first of the three equal rows is not counted as a duplicate, which leaves 2 / 3 = 66.7%.
  EXPECT_EQ(z[2].message, "dataset has 2 duplicate rows (66.7%)");
}

TEST(ProfileAlerts, SkewCardinalityAndZeros) {
  Values skewed(50, 0.0);
  skewed[0] = 100;  // mean 2, σ 14: (7³ + 49·(−1/7)³) / 50
  const auto s = of_kind(profile_of(columns_of({skewed}), {"s"}).alerts, AlertKind::HighSkew);
  ASSERT_EQ(s.size(), 1u);
  // The sum in the comment above is 342.857, and over 50 that gives 6.857. Dividing by n, with no
  // sample correction, is what yields 6.86.
  EXPECT_EQ(s[0].message, "column 's' has high skewness (6.86)");
  Values negative(50, 0.0);
  negative[0] = -100;
  // The limit applies to the magnitude, but the message keeps the sign.
  EXPECT_EQ(of_kind(profile_of(columns_of({negative}), {"s"}).alerts, AlertKind::HighSkew)[0].message,
            "column 's' has high skewness (-6.86)");

  Values eleven, ten;
  for (int i = 0; i < 11; ++i) eleven.push_back(i * 0.5);
  for (int i = 0; i < 10; ++i) ten.push_back(i * 0.5);
  // Both columns are 100% unique, yet just the one with 11 values alerts: the ratio alone is not
  // enough, and the number of distinct values must also exceed 10.
  const auto c11 = of_kind(profile_of(columns_of({eleven}), {"u"}).alerts, AlertKind::HighCardinality);
  ASSERT_EQ(c11.size(), 1u);
  EXPECT_EQ(c11[0].message, "column 'u' has high cardinality (100.0% unique)");
  EXPECT_TRUE(of_kind(profile_of(columns_of({ten}), {"u"}).alerts, AlertKind::HighCardinality).empty());

  Values zeros(10, 0.0);
  zeros[0] = 1.5;
  zeros[1] = 2.5;  // 80% exactly: nothing
  EXPECT_TRUE(of_kind(profile_of(columns_of({zeros}), {"z"}).alerts, AlertKind::ManyZeros).empty());
  zeros[1] = 0;
  // Nine zeros in ten rows now, 90%, which is past the strict 80% limit.
  EXPECT_EQ(of_kind(profile_of(columns_of({zeros}), {"z"}).alerts, AlertKind::ManyZeros)[0].message,
            "column 'z' has 90.0% zero values");
}

TEST(ProfileAlerts, Imbalance) {
  Values b(100, 1.0), numeric(100, 1.0);
  for (int i = 0; i < 5; ++i) b[i] = 0;
  // Fractions make this column Numeric. Its three distinct values would otherwise give a bound of
  // 98% and a second alert.
  numeric[0] = 0.5;
  numeric[1] = 2.5;
  const auto p = profile_of(columns_of({b, numeric}), {"b", "n"});
  const auto imbalanced = of_kind(p.alerts, AlertKind::Imbalanced);
  ASSERT_EQ(imbalanced.size(), 1u);  // a Numeric column never is
  // The figure is an upper bound, not the real share of 95%. It assumes that each other category
  // occurs once: 1 - (2 - 1) / 100 = 99%.
  EXPECT_EQ(imbalanced[0].message, "column 'b' may be imbalanced (top category could represent up to 99.0%)");
  EXPECT_EQ(imbalanced[0].severity, AlertSeverity::Warning);
  // 10 categories over 100 values: share 0.91 alerts; 11 categories: 0.90 does not.
  auto categories = [](int k) {
    // Gives k distinct values, 0 to k - 1, since the zeros that fill the rest count as one
    // category.
    Values v(100, 0.0);
    for (int i = 0; i < k; ++i) v[i] = i;
    return v;
  };
  // By the same bound, 10 categories give 1 - 9 / 100 = 0.91 and 11 give 1 - 10 / 100 = 0.90,
  // which the strict limit lets pass.
  EXPECT_EQ(of_kind(profile_of(columns_of({categories(10)}), {"c"}).alerts, AlertKind::Imbalanced).size(), 1u);
  EXPECT_TRUE(of_kind(profile_of(columns_of({categories(11)}), {"c"}).alerts, AlertKind::Imbalanced).empty());
}

TEST(ProfileAlerts, CorrelatedPairs) {
  const Values a{1, 2, 3, 4, 5.5}, other{5, 1, 4, 2, 3};
  const auto p = profile_of(columns_of({a, other, a}), {"a", "o", "b"});
  const auto corr = of_kind(p.alerts, AlertKind::HighCorrelation);
  // The equal columns are reported once, not again as b and a, and no column is paired with
  // itself. The middle column has r of about -0.27 with a, too weak to alert.
  ASSERT_EQ(corr.size(), 1u);
  EXPECT_EQ(corr[0].column, "a, b");
  EXPECT_EQ(corr[0].message, "columns 'a' and 'b' are highly correlated (|r| = 1.000)");
  EXPECT_EQ(corr[0].severity, AlertSeverity::Warning);
  // A NaN column's NaN coefficients raise nothing; one row has no matrix.
  const auto nan = profile_of(columns_of({a, {1, kNan, 3, 4, 5.5}}), {"a", "n"});
  EXPECT_TRUE(of_kind(nan.alerts, AlertKind::HighCorrelation).empty());
  EXPECT_TRUE(of_kind(profile_of(columns_of({{1}, {1}}), {"p", "q"}).alerts, AlertKind::HighCorrelation).empty());
  // Negative correlation alerts on its magnitude.
  Values neg;
  for (double v : a) neg.push_back(-3 * v);
  EXPECT_EQ(of_kind(profile_of(columns_of({a, neg}), {"a", "m"}).alerts, AlertKind::HighCorrelation)[0].message,
            "columns 'a' and 'm' are highly correlated (|r| = 1.000)");
}

TEST(ProfileAlerts, DuplicatesAndThresholds) {
  const Matrix m = testing::rows_of({{1, 2}, {1, 2}, {1, 2}, {3, 4.5}, {5, 6.5}, {7, 8.5}, {9, 1.5}, {2, 3.5},
                                     {4, 5.5}, {6, 7.5}});
  const auto p = *DataExplorer::profile(m, Names{"a", "b"});
  const auto d = of_kind(p.alerts, AlertKind::Duplicates);
  // {1, 2} occurs three times, so two of the ten rows are repeats.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].message, "dataset has 2 duplicate rows (20.0%)");
  EXPECT_EQ(d[0].severity, AlertSeverity::Warning);
  EXPECT_EQ(d[0].column, "");
  EXPECT_EQ(p.alerts.back().kind, AlertKind::Duplicates);  // the last rule

  // One duplicate in 10: 10% is info, not warning.
  DataProfile q = p;
  // generate_alerts() reads these stored fields and does not count rows again, so editing them is
  // enough to set up a case. Both must be changed together to keep the message consistent.
  q.duplicate_rows = 1;
  q.duplicate_pct = 0.1;
  EXPECT_EQ(of_kind(generate_alerts(q), AlertKind::Duplicates)[0].severity, AlertSeverity::Info);
  // A threshold below 0 alerts without duplicates; 0 alerts on any.
  q.duplicate_rows = 0;
  q.duplicate_pct = 0;
  AlertThresholds below;
  // The share must be greater than the threshold: 0 > -0.1 alerts even with no duplicates, while 0
  // > 0 below does not.
  below.duplicate_pct_threshold = -0.1;
  const auto none = of_kind(generate_alerts(q, below), AlertKind::Duplicates);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].message, "dataset has 0 duplicate rows (0.0%)");
  EXPECT_EQ(none[0].severity, AlertSeverity::Info);
  AlertThresholds zero;
  zero.duplicate_pct_threshold = 0;
  EXPECT_TRUE(of_kind(generate_alerts(q, zero), AlertKind::Duplicates).empty());
  q.duplicate_rows = 1;
  q.duplicate_pct = 0.1;
  EXPECT_EQ(of_kind(generate_alerts(q, zero), AlertKind::Duplicates).size(), 1u);
  // A NaN threshold raises nothing anywhere.
  AlertThresholds nan_all{kNan, kNan, kNan, kNan, kNan, kNan, kNan};
  // A comparison with NaN is false, so rules that have a threshold stay silent. The constant rule
  // has none, which is why its kind is still allowed here.
  for (const auto& a : generate_alerts(p, nan_all)) EXPECT_EQ(a.kind, AlertKind::Constant) << a.message;
}

TEST(ProfileAlerts, TextsOfKindsAndSeverities) {
  const std::pair<AlertKind, const char*> kinds[] = {
      {AlertKind::HighNulls, "high_nulls"},         {AlertKind::HighCorrelation, "high_correlation"},
      {AlertKind::Constant, "constant"},            {AlertKind::HighSkew, "high_skew"},
      {AlertKind::HighCardinality, "high_cardinality"}, {AlertKind::ManyZeros, "many_zeros"},
      {AlertKind::Imbalanced, "imbalanced"},        {AlertKind::Duplicates, "duplicates"},
  };
  for (const auto& [k, text] : kinds) EXPECT_EQ(alert_kind_text(k), text);
  EXPECT_EQ(alert_severity_text(AlertSeverity::Info), "info");
  EXPECT_EQ(alert_severity_text(AlertSeverity::Warning), "warning");
  EXPECT_EQ(alert_severity_text(AlertSeverity::Critical), "critical");
  // The third argument asks for a plus sign on positive numbers. A small negative keeps its minus
  // even when it rounds to zero, and NaN gets no sign.
  EXPECT_EQ(detail::fixed(-0.04, 1, true), "-0.0");
  EXPECT_EQ(detail::fixed(30.0, 1, true), "+30.0");
  EXPECT_EQ(detail::fixed(kNan, 1, true), "NaN");
  // 1e300 has 301 digits before the point; the point and three decimals make 305, so long output
  // must not be cut off.
  EXPECT_EQ(detail::fixed(1e300, 3).size(), 305u);
}

}  // namespace
}  // namespace quorvel::ml::profiling
