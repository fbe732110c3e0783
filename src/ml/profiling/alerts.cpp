/*
 * Compares the statistics of a finished DataProfile with the thresholds and words an alert for
 * each one exceeded. generate_alerts goes through the columns, then the correlation matrix, then
 * the duplicate figure, and appends to one list, so the output order follows the code order. The
 * checks are independent, and one column can raise several alerts. Numbers in the messages go
 * through detail::fixed, directly or by way of pct.
 */
#include "ml/profiling/alerts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace quorvel::ml::profiling {

namespace detail {

// NaN and infinities are handled before snprintf, whose spelling of them can vary between
// platforms and may carry a sign on NaN.
std::string fixed(double v, int decimals, bool sign) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? (sign ? "+inf" : "inf") : "-inf";
  char text[400];  // the widest double with three decimals fits
  std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", decimals, v);
  return text;
}

}  // namespace detail

namespace {

// Takes a fraction and leaves the percent sign to the caller: 0.1234 gives "12.3".
std::string pct(double fraction) { return detail::fixed(fraction * 100.0, 1); }

}  // namespace

std::string_view alert_kind_text(AlertKind k) noexcept {
  switch (k) {
    case AlertKind::HighNulls: return "high_nulls";
    case AlertKind::HighCorrelation: return "high_correlation";
    case AlertKind::Constant: return "constant";
    case AlertKind::HighSkew: return "high_skew";
    case AlertKind::HighCardinality: return "high_cardinality";
    case AlertKind::ManyZeros: return "many_zeros";
    case AlertKind::Imbalanced: return "imbalanced";
    case AlertKind::Duplicates: return "duplicates";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler can still
  // warn when a new kind is not handled.
  return "unknown";
}

std::string_view alert_severity_text(AlertSeverity s) noexcept {
  switch (s) {
    case AlertSeverity::Info: return "info";
    case AlertSeverity::Warning: return "warning";
    case AlertSeverity::Critical: return "critical";
  }
  return "unknown";
}

std::vector<ProfileAlert> generate_alerts(const DataProfile& profile, const AlertThresholds& t) {
  std::vector<ProfileAlert> out;
  auto add = [&out](std::string column, AlertKind kind, AlertSeverity severity, std::string message) {
    out.push_back(ProfileAlert{std::move(column), kind, severity, std::move(message)});
  };
  for (const auto& c : profile.columns) {
    const std::string quoted = "column '" + c.name + "'";
    if (c.null_pct > t.high_null_pct_threshold) {
      // The 0.5 cut is fixed, not a threshold field. By default 0.2 gives a warning and 0.6 a
      // critical alert; with a threshold of 0.5 or more, every alert here is critical.
      add(c.name, AlertKind::HighNulls, c.null_pct > 0.5 ? AlertSeverity::Critical : AlertSeverity::Warning,
          quoted + " has " + pct(c.null_pct) + "% null values");
    }
    if (c.count > 0 && c.unique_count <= 1) {
      add(c.name, AlertKind::Constant, AlertSeverity::Warning, quoted + " is constant (all identical values)");
    }
    // An absent skewness raises nothing. The absolute value catches both tails, while the message
    // keeps the sign, as in "-3.14".
    if (c.skewness && std::fabs(*c.skewness) > t.skewness_threshold) {
      add(c.name, AlertKind::HighSkew, AlertSeverity::Info,
          quoted + " has high skewness (" + detail::fixed(*c.skewness, 2) + ")");
    }
    // The count condition keeps short columns, which are easily all distinct, from raising this.
    if (c.cardinality_ratio > t.high_cardinality_ratio && c.count > 10) {
      add(c.name, AlertKind::HighCardinality, AlertSeverity::Info,
          quoted + " has high cardinality (" + pct(c.cardinality_ratio) + "% unique)");
    }
    if (c.zero_pct && *c.zero_pct > t.zero_pct_threshold) {
      add(c.name, AlertKind::ManyZeros, AlertSeverity::Info, quoted + " has " + pct(*c.zero_pct) + "% zero values");
    }
    if ((c.dtype == ColumnDtype::Categorical || c.dtype == ColumnDtype::Boolean) && c.count >= 2 &&
        c.unique_count >= 2) {
      // Each of the other unique_count - 1 values occurs at least once, so the top one can hold no
      // more than the rest. With 100 values and 3 distinct ones that is 98 / 100 = 0.98, above the
      // default 0.9; with 20 and 5 it is 0.8 and raises nothing.
      const double share = static_cast<double>(c.count - c.unique_count + 1) / static_cast<double>(c.count);
      if (share > t.imbalance_share_threshold) {
        add(c.name, AlertKind::Imbalanced, AlertSeverity::Warning,
            quoted + " may be imbalanced (top category could represent up to " + pct(share) + "%)");
      }
    }
  }
  if (profile.pearson_correlation) {
    const Matrix& r = *profile.pearson_correlation;
    // The matrix is as wide as the profile's columns; a hand-made profile
    // may disagree, and then only the pairs both know are read.
    const std::size_t k = std::min({r.rows(), r.cols(), profile.columns.size()});
    for (std::size_t i = 0; i < k; ++i) {
      // Starting at i + 1 skips the diagonal, where a column meets itself, and the mirrored half.
      // Three columns give the pairs (0,1), (0,2) and (1,2).
      for (std::size_t j = i + 1; j < k; ++j) {
        const double a = std::fabs(r(i, j));
        if (a > t.high_correlation_threshold) {
          const auto& ni = profile.columns[i].name;
          const auto& nj = profile.columns[j].name;
          add(ni + ", " + nj, AlertKind::HighCorrelation, AlertSeverity::Warning,
              "columns '" + ni + "' and '" + nj + "' are highly correlated (|r| = " + detail::fixed(a, 3) + ")");
        }
      }
    }
  }
  if (profile.duplicate_pct > t.duplicate_pct_threshold) {
    // The column name is empty because this alert concerns the whole dataset. With the default
    // threshold, 0.07 is reported as info and 0.2 as a warning.
    add("", AlertKind::Duplicates, profile.duplicate_pct > 0.1 ? AlertSeverity::Warning : AlertSeverity::Info,
        "dataset has " + std::to_string(profile.duplicate_rows) + " duplicate rows (" + pct(profile.duplicate_pct) +
            "%)");
  }
  return out;
}

}  // namespace quorvel::ml::profiling
