// The shares of a parent's budget envelope handed to its child agents,
// equally or in proportion to per-child weights (the complexity scores of
// the children's subtasks), with a reserve the parent keeps. Each child
// gets the same fraction of the financial and of the temporal budget.
//
//   allocate_equal({"a", "b", "c"}, 0.1)        // 0.3 each
//   allocate_weighted({{"a", 0.0}, {"b", 2.0}}, 0.0)
//     // weights clamp to 0.01 and 1.0: a 0.01/1.01, b 1.0/1.01
//   allocate_equal({}, NAN)  // "invalid allocation: at least one child required"
//
// Errors: InvalidAllocation with "at least one child required",
// "reserve_pct must be finite, got <x>", "reserve_pct must be in
// [0.0, 0.5], got <x>" (checked in that order; x in shortest decimal form,
// NaN, inf, -inf; -0.0 passes). Pure and thread-safe.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "tamrix/executor/structured_llm/orchestration_error.hpp"

namespace quorvel::tamrix::planning {

struct ChildAllocation {
  std::string child_id;
  double financial_ratio = 0.0;
  double temporal_ratio = 0.0;
  friend bool operator==(const ChildAllocation&, const ChildAllocation&) = default;
};

// (1 - reserve_pct) / n for each child, in input order; duplicate ids each
// get their own entry.
Result<std::vector<ChildAllocation>, executor::OrchestrationError> allocate_equal(
    const std::vector<std::string>& child_ids, double reserve_pct);

// Weights clamped to [0.01, 1.0] (NaN and infinities to 0.01), summed first
// to last; each child gets (weight / total) x (1 - reserve_pct).
Result<std::vector<ChildAllocation>, executor::OrchestrationError> allocate_weighted(
    const std::vector<std::pair<std::string, double>>& children, double reserve_pct);

}  // namespace quorvel::tamrix::planning
