// PlanEvent: what a running plan reports about itself, one of sixteen
// variants (a node ready, started, completed, failed, retried, held,
// blocked, skipped or flagged; the plan completed, failed, suspended,
// resumed or cancelled; an envelope warning; a modification applied), and
// its JSON form.
//
//   write_plan_event(out, e)   "PlanSuspended" | {"NodeHeld":{"node_id":"n","reason":"r","zone":"Held"}}
//   read_plan_event(text)      the same forms, a body also as the array of its
//                              fields; keys in any order, unknown keys skipped
//
// Writers emit no whitespace and fields in declared order; readers refuse a
// repeated or missing field with the JSON reader's positioned message.
// Pure functions over plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/json.hpp"
#include "tamrix/l3/plan_gradient.hpp"

namespace quorvel::tamrix::l3 {

struct PlanEvent {
  enum class Kind : std::uint8_t {
    NodeReady,
    NodeStarted,
    NodeCompleted,
    NodeFailed,
    NodeRetrying,
    NodeHeld,
    NodeBlocked,
    NodeSkipped,
    NodeFlagged,
    PlanCompleted,
    PlanFailed,
    PlanSuspended,
    PlanResumed,
    PlanCancelled,
    EnvelopeWarning,
    ModificationApplied,
  };
  Kind kind = Kind::PlanSuspended;
  // Only the fields of `kind` mean anything.
  std::string node_id;
  std::string instance_id;  // lowercase hyphenated UUID
  core::Value output;
  std::string error;
  bool retryable = false;
  std::uint64_t attempt = 0;
  std::uint64_t max_attempts = 0;
  std::string reason;
  GradientZone zone = GradientZone::AutoApproved;
  std::string dimension;
  std::string detail;
  double usage_pct = 0.0;
  std::unordered_map<std::string, core::Value> results;
  std::vector<std::string> failed_nodes;
  std::string modification_type;
  common::time::UtcDateTime timestamp;

  // "NodeReady", ..., "ModificationApplied".
  std::string_view name() const noexcept;
  // NodeHeld, NodeBlocked and PlanFailed: the events that must be delivered.
  bool is_governance_critical() const noexcept;
};

void write_plan_event(std::string& out, const PlanEvent& event);
// The JSON form as a value tree: the bare name, or {name: {fields}} with an
// attempt count past the signed range as a float.
core::Value plan_event_value(const PlanEvent& event);
// The whole text as one event; only whitespace may follow it.
Result<PlanEvent, core::json::Error> read_plan_event(std::string_view text);
// The error's text with its position, except for a variant with fields
// written bare, which is about the name alone and has none.
std::string plan_event_error_text(const core::json::Error& error);

}  // namespace quorvel::tamrix::l3
