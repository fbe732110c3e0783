// The Python cost classes over tamrix/budget/: CostTracker, and
// UnifiedBudgetTracker with its UnifiedCostRecord and UnifiedBudgetSnapshot.
//
//   CostTracker(budget_limit=None): record(model, prompt_tokens,
//       completion_tokens) (RuntimeError "cost recording failed: ..."),
//       total_cost, total_prompt_tokens, total_completion_tokens,
//       total_tokens, is_over_budget, remaining_budget, request_count, reset
//   UnifiedBudgetTracker(budget_microdollars, budget_limit=None):
//       record_usage (RuntimeError "record_usage failed: ..."), reserve ->
//       bool, try_reserve (RuntimeError "budget exceeded: ..."),
//       remaining_microdollars, remaining_usd, total_cost_usd,
//       is_over_budget, snapshot, from_snapshot(snapshot, budget_limit=None)
//   UnifiedBudgetSnapshot(7 counts); UnifiedCostRecord (no constructor)
//
// Both trackers price every model at 0.000005 / 0.000015 USD per prompt /
// completion token. A failed record changes no total and counts no metric.
// Limits are taken as given (NaN, negative and 0 construct). All objects
// may be shared between threads; no method releases the interpreter lock,
// as none waits.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/budget/budget_tracker.hpp"
#include "tamrix/budget/cost_tracker.hpp"

namespace quorvel::python::tamrix_area {

struct UnifiedSnapshotValue {
  std::uint64_t total_cost_microdollars = 0;
  std::uint64_t total_prompt_tokens = 0;
  std::uint64_t total_completion_tokens = 0;
  std::uint64_t request_count = 0;
  std::uint64_t budget_allocated = 0;
  std::uint64_t budget_reserved = 0;
  std::uint64_t budget_committed = 0;
};

QV_AREA_CLASS(CostTracker, std::shared_ptr<tamrix::CostTracker>);
QV_AREA_CLASS(UnifiedBudgetTracker, std::shared_ptr<tamrix::UnifiedBudgetTracker>);
QV_AREA_CLASS(UnifiedCostRecord, tamrix::UnifiedCostRecord);
QV_AREA_CLASS(UnifiedBudgetSnapshot, UnifiedSnapshotValue);

}  // namespace quorvel::python::tamrix_area
