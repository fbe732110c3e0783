/*
 * Compares two finished profiles column by column and appends one alert per difference found. Both
 * sides are indexed by name first, then three passes run: names found only in the baseline, names
 * found only in the current profile, and names in both, where dtype, null rate, mean and
 * cardinality are tested independently, so one column can raise several alerts. The passes walk
 * the column vectors and not the hash maps, which keeps the alert order the same from run to run.
 */
#include "ml/profiling/comparison.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

#include "ml/profiling/alerts.hpp"

namespace quorvel::ml::profiling {

namespace {

// Name -> the last column of that name.
std::unordered_map<std::string, const ColumnProfile*> by_name(const DataProfile& p) {
  std::unordered_map<std::string, const ColumnProfile*> out;
  // The map holds pointers into p.columns, so p must stay alive and its vector unchanged while the
  // map is in use.
  for (const auto& c : p.columns) out[c.name] = &c;
  return out;
}

std::string pct(double fraction) { return detail::fixed(fraction * 100.0, 1); }

}  // namespace

std::vector<ProfileAlert> detect_drift(const DataProfile& baseline, const DataProfile& current,
                                       const ProfileDriftThresholds& t) {
  std::vector<ProfileAlert> out;
  auto add = [&out](const std::string& column, AlertKind kind, AlertSeverity severity, std::string message) {
    out.push_back(ProfileAlert{column, kind, severity, std::move(message)});
  };
  const auto base = by_name(baseline);
  const auto cur = by_name(current);
  for (const auto& c : baseline.columns) {
    if (!cur.contains(c.name)) {
      add(c.name, AlertKind::Constant, AlertSeverity::Critical,
          "column '" + c.name + "' missing in current profile (schema drift)");
    }
  }
  for (const auto& c : current.columns) {
    if (!base.contains(c.name)) {
      add(c.name, AlertKind::Constant, AlertSeverity::Warning,
          "column '" + c.name + "' added in current profile (schema drift)");
    }
  }
  for (const auto& column : baseline.columns) {
    const auto b_it = base.find(column.name);
    // A repeated name is checked once, at its standing (last) column.
    if (b_it->second != &column) continue;
    const auto c_it = cur.find(column.name);
    if (c_it == cur.end()) continue;
    const ColumnProfile& b = *b_it->second;
    const ColumnProfile& c = *c_it->second;
    const std::string& name = b.name;
    const std::string quoted = "column '" + name + "'";
    if (b.dtype != c.dtype) {
      add(name, AlertKind::Constant, AlertSeverity::Critical,
          quoted + " dtype changed: " + std::string(dtype_display_name(b.dtype)) + " \u2192 " +
              std::string(dtype_display_name(c.dtype)));
    }
    // Kept signed so the message shows the direction. From 0.02 to 0.30 nulls d is 0.28, over the
    // default 0.05 and over 0.2, hence critical.
    const double d = c.null_pct - b.null_pct;
    if (std::fabs(d) > t.null_pct_shift) {
      add(name, AlertKind::HighNulls, std::fabs(d) > 0.2 ? AlertSeverity::Critical : AlertSeverity::Warning,
          quoted + " null rate shifted by " + detail::fixed(d * 100.0, 1, true) + "% (" + pct(b.null_pct) +
              "% \u2192 " + pct(c.null_pct) + "%)");
    }
    // A column without values has no mean, so there is nothing to compare. A move from 10 to 13
    // gives rel = 0.3, over the default 0.2.
    if (b.mean && c.mean) {
      const double rel = std::fabs(*c.mean - *b.mean) / std::fmax(std::fabs(*b.mean), kEpsilon);
      if (rel > t.mean_shift && std::isfinite(rel)) {
        add(name, AlertKind::HighSkew, AlertSeverity::Warning,
            quoted + " mean shifted " + detail::fixed(rel * 100.0, 1, true) + "% (" + detail::fixed(*b.mean, 4) +
                " \u2192 " + detail::fixed(*c.mean, 4) + ")");
      }
    }
    // A difference of two fractions, not a relative change: 0.10 to 0.45 gives 0.35, over the
    // default 0.3.
    const double e = std::fabs(c.cardinality_ratio - b.cardinality_ratio);
    if (e > t.cardinality_shift) {
      add(name, AlertKind::HighCardinality, AlertSeverity::Info,
          quoted + " cardinality ratio shifted by " + detail::fixed(e * 100.0, 1, true) + "pp (" +
              pct(b.cardinality_ratio) + "% \u2192 " + pct(c.cardinality_ratio) + "%)");
    }
  }
  return out;
}

}  // namespace quorvel::ml::profiling
