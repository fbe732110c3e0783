/*
 * Builds each governance event as a complete record with a fresh id and timestamp, then appends it
 * under an exclusive lock. Readers take the lock shared and leave with copies, so a result stays
 * valid and unchanged while later events are added.
 */
#include "tamrix/governance/audit_trail.hpp"

#include <mutex>

#include "common/uuid.hpp"
#include "tamrix/governance/governance_time.hpp"

namespace quorvel::tamrix::governance {

// The table is indexed by the enumerator's value, so its order must follow the enum: BudgetWarning
// is 10 and picks "budget_warning". A value past the end, including a new enumerator without a
// name here, reads as "governance_decision".
std::string_view audit_event_name(GovernanceAuditEventType type) noexcept {
  static constexpr std::string_view kNames[] = {
      "agent_spawned",      "agent_terminated",     "plan_created",  "plan_modified",
      "cascade_triggered",  "bypass_approved",      "bypass_rejected", "escalation_raised",
      "clearance_violation", "dereliction_detected", "budget_warning", "governance_decision"};
  const auto i = static_cast<std::size_t>(type);
  return i < std::size(kNames) ? kNames[i] : "governance_decision";
}

GovernanceAuditRecord GovernanceAuditTrail::record(GovernanceAuditEventType event_type,
                                                   std::optional<std::string> agent_id, std::string_view action,
                                                   std::optional<std::string> reasoning_trace_id,
                                                   core::Value context) {
  GovernanceAuditRecord r{common::uuid_v4(),
                          governance_now(),
                          std::move(agent_id),
                          std::string(action),
                          std::move(reasoning_trace_id),
                          std::move(context),
                          event_type};
  // The caller's copy is made before the lock, so the lock covers a move.
  GovernanceAuditRecord copy = r;
  std::unique_lock lock(mu_);
  // The caller's copy was taken from `r` first, so both carry the same id and timestamp.
  records_.push_back(std::move(r));
  return copy;
}

std::vector<GovernanceAuditRecord> GovernanceAuditTrail::records() const {
  std::shared_lock lock(mu_);
  // Copies the deque into a vector in append order, all under one lock, so the result is a single
  // consistent snapshot.
  return {records_.begin(), records_.end()};
}

std::vector<GovernanceAuditRecord> GovernanceAuditTrail::records_for_agent(std::string_view agent_id) const {
  std::shared_lock lock(mu_);
  std::vector<GovernanceAuditRecord> out;
  for (const auto& r : records_) {
    // The presence test comes first because a record may have no agent, and an empty optional must
    // not be dereferenced.
    if (r.agent_id && *r.agent_id == agent_id) out.push_back(r);
  }
  return out;
}

std::size_t GovernanceAuditTrail::size() const {
  std::shared_lock lock(mu_);
  return records_.size();
}

}  // namespace quorvel::tamrix::governance
