/*
 * Turns a usage fraction into at most one warning, testing from the gravest condition to the
 * mildest and returning at the first that holds. Thresholds are vetted before usage, so unusable
 * ones give a warning even at zero usage. Levels are chosen on the raw fraction; rounding touches
 * only the message text.
 */
#include "tamrix/planning/budget_warnings.hpp"

#include <cmath>
#include <cstdio>

#include "common/float_text.hpp"

namespace quorvel::tamrix::planning {
namespace {

std::string one_decimal(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", x);
  return buf;
}

// NaN fails both comparisons and so counts as unusable.
bool usable(double t) { return t >= 0.0 && t <= 1.0; }

}  // namespace

std::string_view level_name(BudgetWarningLevel z) noexcept {
  switch (z) {
    case BudgetWarningLevel::Flagged: return "flagged";
    case BudgetWarningLevel::Held: return "held";
    case BudgetWarningLevel::Exhausted: break;
  }
  return "exhausted";
}

std::optional<BudgetWarningRecord> evaluate_budget(std::string_view dimension, double flag, double hold,
                                                   std::optional<std::string> node_id, double u) {
  const std::string dim(dimension);
  // Moves `node_id` out, so it may run only once per evaluation; each call sits in a return.
  auto warn = [&](BudgetWarningLevel z, double threshold, std::string message) {
    return BudgetWarningRecord{z, dim, std::move(message), u, threshold, std::move(node_id)};
  };
  // A threshold no comparison can see cannot grade anything: fail closed.
  if (!usable(flag) || !usable(hold)) {
    return warn(BudgetWarningLevel::Exhausted, 1.0,
                dim + " budget thresholds are unusable (flag: " + common::shortest_float(flag) +
                    ", hold: " + common::shortest_float(hold) + "); usable range is [0.0, 1.0]");
  }
  // Must precede the comparisons below: NaN would fail them all and end as no warning.
  if (!std::isfinite(u)) {
    return warn(BudgetWarningLevel::Exhausted, 1.0,
                dim + " budget usage is non-finite (" + common::shortest_float(u) + ")");
  }
  if (u >= 1.0) {
    return warn(BudgetWarningLevel::Exhausted, 1.0, dim + " budget exhausted (" + one_decimal(u * 100) + "%)");
  }
  // Usage 0.9996 prints as 100.0% yet is held, not exhausted. With hold at or below flag, the
  // flagged level is never reached.
  if (u >= hold) {
    return warn(BudgetWarningLevel::Held, hold,
                dim + " budget at " + one_decimal(u * 100) + "% (hold threshold: " + one_decimal(hold * 100) + "%)");
  }
  if (u >= flag) {
    return warn(BudgetWarningLevel::Flagged, flag,
                dim + " budget at " + one_decimal(u * 100) + "% (flag threshold: " + one_decimal(flag * 100) + "%)");
  }
  return std::nullopt;
}

}  // namespace quorvel::tamrix::planning
