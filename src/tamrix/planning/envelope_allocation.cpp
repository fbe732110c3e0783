/*
 * Divides what remains of a budget after the reserve among the children, evenly or by weight. Both
 * allocators run the same check first, and its refusal of an empty list also keeps their divisors
 * from being zero.
 */
#include "tamrix/planning/envelope_allocation.hpp"

#include <cmath>

#include "common/float_text.hpp"

namespace quorvel::tamrix::planning {

namespace {

using executor::OrchestrationError;

Result<void, OrchestrationError> check(std::size_t count, double reserve_pct) {
  if (count == 0) return Err(OrchestrationError::invalid_allocation("at least one child required"));
  // Needed ahead of the range test, which NaN would pass because both of its comparisons are
  // false.
  if (!std::isfinite(reserve_pct)) {
    return Err(OrchestrationError::invalid_allocation("reserve_pct must be finite, got " +
                                                      common::shortest_float(reserve_pct)));
  }
  if (reserve_pct < 0.0 || reserve_pct > 0.5) {
    return Err(OrchestrationError::invalid_allocation("reserve_pct must be in [0.0, 0.5], got " +
                                                      common::shortest_float(reserve_pct)));
  }
  return {};
}

// The floor of 0.01 keeps the total positive even when all weights are zero. Infinity is caught
// first, or it would be cut to 1.0.
double clamp_weight(double w) {
  if (!std::isfinite(w) || w < 0.01) return 0.01;
  return w > 1.0 ? 1.0 : w;
}

}  // namespace

Result<std::vector<ChildAllocation>, OrchestrationError> allocate_equal(const std::vector<std::string>& child_ids,
                                                                        double reserve_pct) {
  QV_TRY(check(child_ids.size(), reserve_pct));
  // Four children with a reserve of 0.2 get 0.8 / 4 = 0.2 each.
  const double share = (1.0 - reserve_pct) / static_cast<double>(child_ids.size());
  std::vector<ChildAllocation> out;
  out.reserve(child_ids.size());
  for (const std::string& id : child_ids) out.push_back({id, share, share});
  return out;
}

Result<std::vector<ChildAllocation>, OrchestrationError> allocate_weighted(
    const std::vector<std::pair<std::string, double>>& children, double reserve_pct) {
  QV_TRY(check(children.size(), reserve_pct));
  double total = 0.0;
  // Sums the clamped weights, as the loop below uses them, so the shares add up to 1 - reserve_pct
  // save for rounding. Weights 0.5 and 1.5 with reserve 0.25 clamp to 0.5 and 1.0, total 1.5, and
  // give 0.25 and 0.5.
  for (const auto& child : children) total += clamp_weight(child.second);
  std::vector<ChildAllocation> out;
  out.reserve(children.size());
  for (const auto& [id, weight] : children) {
    const double share = (clamp_weight(weight) / total) * (1.0 - reserve_pct);
    out.push_back({id, share, share});
  }
  return out;
}

}  // namespace quorvel::tamrix::planning
