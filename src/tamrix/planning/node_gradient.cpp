/*
 * Turns one node event into one verdict through early returns, so the order of the tests is the
 * order of precedence: state flags, then budget usage, then failure handling. Exhausted retries
 * and non-retryable failures of optional nodes meet in optional_failure. The zone is not stored;
 * zone() derives it from the alternative held. No state survives a call, so the retry count must
 * arrive in the event.
 */
#include "tamrix/planning/node_gradient.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/float_text.hpp"
#include "governance/evaluation.hpp"

namespace quorvel::tamrix::planning {

namespace {

using V = NodeVerdict;

std::string percent(double fraction) { return common::fixed_float(fraction * 100.0, 1); }

// A skip's text names the configured zone, but zone() reports flagged for it whichever zone that
// was.
NodeVerdict optional_failure(const NodeEvent& e, const PlanGradient& g) {
  switch (g.optional_node_failure) {
    case GradientZone::Held: return {V::Hold{std::nullopt, "optional node failed (held): " + e.message}};
    case GradientZone::Blocked: return {V::Block{std::nullopt, "optional node failed (blocked): " + e.message}};
    default:
      return {V::Skip{"optional node failed (" + std::string(governance::zone_text(g.optional_node_failure)) +
                      "): " + e.message}};
  }
}

}  // namespace

// The case numbers are positions in the verdict variant, so reordering its alternatives silently
// changes zones. The default covers Flag (1) and Skip (4).
GradientZone NodeVerdict::zone() const noexcept {
  switch (verdict.index()) {
    case 0: return GradientZone::AutoApproved;
    case 2: return GradientZone::Held;
    case 3: return GradientZone::Blocked;
    default: return GradientZone::Flagged;
  }
}

NodeVerdict classify_node_event(const NodeEvent& e, const PlanGradient& g) {
  if (e.envelope_violation) return {V::Block{e.dimension, "envelope violation: " + e.message}};
  if (e.parent_terminated) return {V::Block{std::nullopt, "parent agent terminated"}};
  if (e.plan_cancelled) return {V::Skip{"plan cancelled"}};
  if (e.resolution_timeout_expired) return {V::Block{std::nullopt, "resolution timeout expired"}};
  if (e.budget_usage) {
    const double u = *e.budget_usage;
    // NaN fails both >= tests below and would slip through to the failure rules, so it must be
    // caught first.
    if (!std::isfinite(u)) {
      return {V::Block{e.dimension, std::string("budget usage is not finite (") + (std::isnan(u) ? "NaN" : "Inf") + ")"}};
    }
    double flag = g.budget_flag_threshold;
    double hold = g.budget_hold_threshold;
    if (e.dimension) {
      if (auto it = g.dimension_thresholds.find(*e.dimension); it != g.dimension_thresholds.end()) {
        flag = it->second.flag_threshold;
        hold = it->second.hold_threshold;
      }
    }
    // Hold is tested before flag: with flag 0.8 and hold 0.95, usage 0.97 passes both tests and
    // must hold. Usage under both goes on to the failure rules.
    if (u >= hold) {
      return {V::Hold{e.dimension, "budget usage at " + percent(u) + "% (hold threshold: " + percent(hold) + "%)"}};
    }
    if (u >= flag) return {V::Flag{"budget usage at " + percent(u) + "% (flag threshold: " + percent(flag) + "%)"}};
  }
  if (e.retryable) {
    // A budget past 32 bits is never reached by a 32-bit count: shown capped.
    const auto budget = static_cast<std::uint32_t>(std::min<std::uint64_t>(g.retry_budget, UINT32_MAX));
    // With a budget of 2, counts 0 and 1 give attempts 1 and 2, and count 2 is exhausted.
    if (e.retry_count < g.retry_budget) return {V::Retry{e.retry_count + 1, budget}};
    if (e.optional) return optional_failure(e, g);
    const std::string counted = "retries exhausted (" + std::to_string(e.retry_count) + "/" +
                                std::to_string(g.retry_budget) + "): " + e.message;
    // The milder zones also end in a hold here, only without the count in the text.
    switch (g.after_retry_exhaustion) {
      case GradientZone::Held: return {V::Hold{std::nullopt, counted}};
      case GradientZone::Blocked: return {V::Block{std::nullopt, counted}};
      default: return {V::Hold{std::nullopt, "retries exhausted: " + e.message}};
    }
  }
  if (!e.optional) return {V::Hold{std::nullopt, "non-retryable failure: " + e.message}};
  return optional_failure(e, g);
}

}  // namespace quorvel::tamrix::planning
