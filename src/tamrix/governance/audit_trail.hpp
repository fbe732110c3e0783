// GovernanceAuditTrail: the append-only log of the governance events of
// one orchestration (spawns, terminations, plan changes, cascades, bypass
// decisions, escalations, clearance violations, derelictions, budget
// warnings, other decisions). Nothing is removed or edited.
//
//   GovernanceAuditTrail trail;
//   auto r = trail.record(GovernanceAuditEventType::GovernanceDecision, agent,
//                         "orphan detected and frozen", std::nullopt, context);
//   trail.records_for_agent(agent)        // [r]
//
// Thread safety: every member may be called from any thread. The id and
// the timestamp are drawn before the lock, which is held for the append
// only, so timestamps of concurrent writers may be out of list order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"

namespace quorvel::tamrix::governance {

enum class GovernanceAuditEventType : std::uint8_t {
  AgentSpawned = 0,
  AgentTerminated = 1,
  PlanCreated = 2,
  PlanModified = 3,
  CascadeTriggered = 4,
  BypassApproved = 5,
  BypassRejected = 6,
  EscalationRaised = 7,
  ClearanceViolation = 8,
  DerelictionDetected = 9,
  BudgetWarning = 10,
  GovernanceDecision = 11,
};

// "agent_spawned" ... "governance_decision".
std::string_view audit_event_name(GovernanceAuditEventType type) noexcept;

struct GovernanceAuditRecord {
  std::string id;  // fresh version-4 UUID
  common::time::UtcDateTime timestamp;
  std::optional<std::string> agent_id;
  std::string action;
  std::optional<std::string> reasoning_trace_id;
  core::Value context;
  GovernanceAuditEventType event_type = GovernanceAuditEventType::GovernanceDecision;
};

class GovernanceAuditTrail {
 public:
  GovernanceAuditTrail() = default;
  GovernanceAuditTrail(const GovernanceAuditTrail&) = delete;
  GovernanceAuditTrail& operator=(const GovernanceAuditTrail&) = delete;

  // Appends a record and gives a copy of it. Never fails.
  GovernanceAuditRecord record(GovernanceAuditEventType event_type, std::optional<std::string> agent_id,
                               std::string_view action, std::optional<std::string> reasoning_trace_id,
                               core::Value context);
  std::vector<GovernanceAuditRecord> records() const;
  // The records naming `agent_id`; those without an agent never match.
  std::vector<GovernanceAuditRecord> records_for_agent(std::string_view agent_id) const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  mutable std::shared_mutex mu_;
  // A deque: appending never moves the records already held, so no append
  // stalls the lock for a whole reallocation.
  std::deque<GovernanceAuditRecord> records_;
};

}  // namespace quorvel::tamrix::governance
