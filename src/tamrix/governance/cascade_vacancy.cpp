/*
 * Ends whole branches of the agent tree and marks live agents whose parent has gone, keeping an
 * event list for each. A cascade lets the lifecycle registry do the termination and only then
 * builds and stores its event. Orphans take two steps: register_orphans filters findings down to
 * agents not seen before, then record_vacancy appends an event without testing for duplicates.
 * sweep_orphans runs both in that order and adds the audit record, so repeated sweeps stay quiet
 * about agents already handled.
 */
#include "tamrix/governance/cascade_vacancy.hpp"

#include <mutex>

#include "common/uuid.hpp"

namespace quorvel::tamrix::governance {

// The return after the switch serves a value outside the enumerators, such as one cast from the
// number 9; it gives the same trigger a fresh CascadeEvent starts with.
std::string_view cascade_trigger_name(CascadeTrigger trigger) noexcept {
  switch (trigger) {
    case CascadeTrigger::TrustRevocation: return "trust_revocation";
    case CascadeTrigger::EnvelopeViolation: return "envelope_violation";
    case CascadeTrigger::ParentTermination: return "parent_termination";
    case CascadeTrigger::DerelictionCritical: return "dereliction_critical";
    case CascadeTrigger::ManualOverride: return "manual_override";
  }
  return "manual_override";
}

std::string_view orphan_type_name(OrphanType type) noexcept {
  switch (type) {
    case OrphanType::ParentTerminated: return "parent_terminated";
    case OrphanType::ParentFailed: return "parent_failed";
    case OrphanType::ParentUnreachable: return "parent_unreachable";
  }
  return "parent_terminated";
}

std::string_view VacancyAction::name() const noexcept {
  switch (kind) {
    case Kind::CascadeTerminated: return "cascade_terminated";
    case Kind::Reassigned: return "reassigned";
    case Kind::Frozen: return "frozen";
  }
  return "frozen";
}

Result<CascadeEvent, OrchestrationError> CascadeManager::trigger_cascade(std::string_view source_agent,
                                                                         CascadeTrigger trigger,
                                                                         std::string_view reason) {
  // Termination comes first because its result supplies the affected list; on failure the function
  // returns before an event exists.
  auto descendants = lifecycle_->terminate(source_agent, reason);
  if (!descendants) {
    return Err(OrchestrationError::cascade_failed("failed to terminate agent " + std::string(source_agent) + ": " +
                                                  descendants.error().to_string()));
  }
  CascadeEvent e;
  e.affected_agents.reserve(descendants.value().size() + 1);
  e.affected_agents.emplace_back(source_agent);
  // The source was already placed at the front, so it is skipped if the registry lists it too: for
  // source a, [a, b, c] and [b, c] both end as [a, b, c].
  for (auto& d : descendants.value()) {
    if (d != source_agent) e.affected_agents.push_back(std::move(d));
  }
  e.reason = std::string(reason);
  e.id = common::uuid_v4();
  e.source_agent = std::string(source_agent);
  e.timestamp = governance_now();
  e.trigger = trigger;
  // Taken only once the event is complete, so readers of the list wait for no more than one
  // append.
  std::unique_lock lock(mu_);
  events_.push_back(e);
  return e;
}

std::vector<CascadeEvent> CascadeManager::events() const {
  std::shared_lock lock(mu_);
  return events_;
}

std::size_t CascadeManager::event_count() const {
  std::shared_lock lock(mu_);
  return events_.size();
}

std::vector<std::string> VacancyManager::register_orphans(const std::vector<OrphanFinding>& findings) {
  std::vector<std::string> fresh;
  for (const auto& f : findings) {
    // Agents without a parent are roots, not orphans, and are never entered in the table.
    if (!f.has_parent || !f.parent_gone) continue;
    // try_emplace reports true only for the call that inserts the key, so an agent appearing twice
    // in the findings is returned once.
    const bool inserted = orphans_.write(f.agent_id, [&](auto& table) {
      return table.try_emplace(f.agent_id, true).second;
    });
    if (inserted) fresh.push_back(f.agent_id);
  }
  return fresh;
}

VacancyEvent VacancyManager::record_vacancy(std::string_view orphaned_agent_id, std::optional<std::string> parent_id,
                                            OrphanType orphan_type, VacancyAction action) {
  // Positional initialisation: the values must follow the field order of VacancyEvent.
  VacancyEvent e{common::uuid_v4(), std::string(orphaned_agent_id), governance_now(), std::move(action), orphan_type,
                 std::move(parent_id)};
  std::unique_lock lock(mu_);
  events_.push_back(e);
  return e;
}

std::vector<VacancyEvent> VacancyManager::events() const {
  std::shared_lock lock(mu_);
  return events_;
}

std::size_t VacancyManager::event_count() const {
  std::shared_lock lock(mu_);
  return events_.size();
}

void sweep_orphans(const AgentLifecycleManager& lifecycle, VacancyManager& vacancies, GovernanceAuditTrail& audit) {
  std::vector<OrphanFinding> findings;
  for (const auto& active : lifecycle.active_agents()) {
    auto rec = lifecycle.get_record(active.agent_id);
    // The record may have gone since the list of active agents was taken.
    if (!rec) continue;
    OrphanFinding f;
    f.agent_id = rec->agent_id;
    if (rec->parent_id) {
      f.has_parent = true;
      f.parent_id = *rec->parent_id;
      auto parent = lifecycle.get_record(*rec->parent_id);
      // A parent with no record counts as gone, just like one in a terminal state.
      f.parent_gone = !parent || parent->state.is_terminal();
    }
    findings.push_back(std::move(f));
  }
  for (const auto& orphan : vacancies.register_orphans(findings)) {
    std::optional<std::string> parent;
    // Registration returns bare ids, so the parent is looked up again; if the record has vanished,
    // the vacancy carries no parent and the audit context a null one.
    if (auto rec = lifecycle.get_record(orphan)) parent = rec->parent_id;
    vacancies.record_vacancy(orphan, parent, OrphanType::ParentTerminated, VacancyAction{VacancyAction::Kind::Frozen, {}});
    core::Value ctx(core::ValueMap{{"parent_id", parent ? core::Value(*parent) : core::Value()}});
    audit.record(GovernanceAuditEventType::GovernanceDecision, orphan, "orphan detected and frozen", std::nullopt,
                 std::move(ctx));
  }
}

}  // namespace quorvel::tamrix::governance
