// The JSON forms of the plan's parts: plan and node states, the gradient,
// and the suspension reason and record. The plan codec embeds them; the
// Python classes write and read them alone.
//
//   write_plan_state(out, s)    "Draft" | {"Completed":{"results":{...}}} | {"Failed":{"failed_nodes":[...]}}
//   write_node_state(out, s)    "Pending" | {"Completed":{"output":v}} | {"Failed":{"error":".."}} | {"Skipped":{"reason":".."}}
//   write_gradient(out, g)      {"retry_budget":2,...,"dimension_thresholds":{}}
//
// Writers emit no whitespace, keys in declared order, non-finite floats as
// null. Readers take keys in any order, skip unknown ones, refuse repeated
// and missing ones, and take a record as the array of its fields; variant
// names are matched exactly. read_* leave `out` unspecified on failure.
// Pure functions; a Reader belongs to one thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"
#include "core/value/json.hpp"
#include "tamrix/l3/plan.hpp"
#include "tamrix/l3/plan_gradient.hpp"

namespace quorvel::tamrix::l3 {

void write_plan_state(std::string& out, const PlanState& state);
// {"<node>":<value>,...}: a completed plan's (or event's) results by node.
void write_node_results(std::string& out, const std::unordered_map<std::string, core::Value>& results);
Result<void, core::json::Error> read_plan_state(core::json::Reader& r, PlanState& out);

// "Pending", "Ready", "Running", "Completed", "Failed", "Skipped".
std::string_view node_state_label(PlanNodeState::Kind kind) noexcept;
void write_node_state(std::string& out, const PlanNodeState& state);
Result<void, core::json::Error> read_node_state(core::json::Reader& r, PlanNodeState& out);

// The record only; a caller that stores what it read runs validate() on it.
void write_gradient(std::string& out, const PlanGradient& g);
Result<void, core::json::Error> read_gradient(core::json::Reader& r, PlanGradient& out);

// "human_approval_gate", "circuit_breaker_tripped", "budget_exceeded",
// "explicit_cancellation".
std::string_view suspension_kind_name(SuspensionReason::Kind kind) noexcept;
// {"kind":"budget_exceeded","dimension":..,"usage_pct":..,"triggering_node":..};
// read back with "kind" anywhere, or as ["<kind>", field...].
void write_suspension_reason(std::string& out, const SuspensionReason& reason);
Result<void, core::json::Error> read_suspension_reason(core::json::Reader& r, SuspensionReason& out);

// {"reason":..,"suspended_at":"<RFC 3339 Z>","running_nodes":[..],
// "ready_nodes":[..],"pending_nodes":[..],"resume_context":v|null}.
void write_suspension_record(std::string& out, const SuspensionRecord& record);
Result<void, core::json::Error> read_suspension_record(core::json::Reader& r, SuspensionRecord& out);

}  // namespace quorvel::tamrix::l3
