// CascadeManager and VacancyManager: the two components for agents that
// lose their place in the agent tree, and sweep_orphans, which ties them
// to the lifecycle registry and the audit trail.
//
//   CascadeManager cascades(registry);
//   cascades.trigger_cascade(a, CascadeTrigger::DerelictionCritical, "r")
//       // event with affected [a, then a's descendants breadth-first]
//   sweep_orphans(*registry, vacancies, trail)
//       // each live agent whose parent is gone: one frozen vacancy and one
//       // audit record "orphan detected and frozen", once per lifetime
//
// Thread safety: every member may be called from any thread. A cascade
// holds the registry's lock (inside terminate) and, after it, its own
// events lock, never both. Orphan registration tests and inserts under one
// shard's write lock, so of two concurrent registrations of one agent only
// one reports it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/sharded_map.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "tamrix/governance/agent_lifecycle.hpp"
#include "tamrix/governance/audit_trail.hpp"

namespace quorvel::tamrix::governance {

enum class CascadeTrigger : std::uint8_t {
  TrustRevocation = 0,
  EnvelopeViolation = 1,
  ParentTermination = 2,
  DerelictionCritical = 3,
  ManualOverride = 4,
};
// "trust_revocation", "envelope_violation", "parent_termination",
// "dereliction_critical", "manual_override".
std::string_view cascade_trigger_name(CascadeTrigger trigger) noexcept;

struct CascadeEvent {
  std::vector<std::string> affected_agents;  // the source first
  std::string reason;
  std::string id;
  std::string source_agent;
  std::uint64_t budget_reclaimed_microdollars = 0;
  common::time::UtcDateTime timestamp;
  CascadeTrigger trigger = CascadeTrigger::ManualOverride;
};

class CascadeManager {
 public:
  explicit CascadeManager(std::shared_ptr<AgentLifecycleManager> lifecycle) : lifecycle_(std::move(lifecycle)) {}
  CascadeManager(const CascadeManager&) = delete;
  CascadeManager& operator=(const CascadeManager&) = delete;

  // Terminates the source and its subtree and logs the event. Errors:
  // CascadeFailed "failed to terminate agent <id>: <registry error>", with
  // nothing logged.
  Result<CascadeEvent, OrchestrationError> trigger_cascade(std::string_view source_agent, CascadeTrigger trigger,
                                                           std::string_view reason);
  std::vector<CascadeEvent> events() const;
  std::size_t event_count() const;

 private:
  std::shared_ptr<AgentLifecycleManager> lifecycle_;
  mutable std::shared_mutex mu_;
  std::vector<CascadeEvent> events_;
};

enum class OrphanType : std::uint8_t { ParentTerminated = 0, ParentFailed = 1, ParentUnreachable = 2 };
// "parent_terminated", "parent_failed", "parent_unreachable".
std::string_view orphan_type_name(OrphanType type) noexcept;

struct VacancyAction {
  enum class Kind : std::uint8_t { CascadeTerminated, Reassigned, Frozen };
  Kind kind = Kind::Frozen;
  std::string reassigned_to;  // Reassigned only
  // "cascade_terminated", "reassigned", "frozen".
  std::string_view name() const noexcept;
  friend bool operator==(const VacancyAction&, const VacancyAction&) = default;
};

struct VacancyEvent {
  std::string id;
  std::string orphaned_agent_id;
  common::time::UtcDateTime timestamp;
  VacancyAction action;
  OrphanType orphan_type = OrphanType::ParentTerminated;
  std::optional<std::string> parent_id;
};

struct OrphanFinding {
  bool has_parent = false;
  std::string parent_id;
  std::string agent_id;
  bool parent_gone = false;
};

class VacancyManager {
 public:
  VacancyManager() = default;
  VacancyManager(const VacancyManager&) = delete;
  VacancyManager& operator=(const VacancyManager&) = delete;

  // The agents of findings with a gone parent that were not known orphans
  // before this call, in input order; each agent is reported once.
  std::vector<std::string> register_orphans(const std::vector<OrphanFinding>& findings);
  VacancyEvent record_vacancy(std::string_view orphaned_agent_id, std::optional<std::string> parent_id,
                              OrphanType orphan_type, VacancyAction action);
  bool is_known_orphan(std::string_view agent_id) const { return orphans_.contains(agent_id); }
  std::vector<VacancyEvent> events() const;
  std::size_t event_count() const;

 private:
  common::async::ShardedMap<bool> orphans_{16};
  mutable std::shared_mutex mu_;
  std::vector<VacancyEvent> events_;
};

// Records every newly orphaned live agent as a frozen vacancy and audits
// it; changes no agent's state. Never fails.
void sweep_orphans(const AgentLifecycleManager& lifecycle, VacancyManager& vacancies, GovernanceAuditTrail& audit);

}  // namespace quorvel::tamrix::governance
