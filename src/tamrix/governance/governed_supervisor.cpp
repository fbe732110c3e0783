/*
 * Creates the ten components of a supervisor once and reads them back as hooks, snapshots and
 * results. The handles are shared, so what a run books through the hooks shows up in the
 * supervisor's own snapshot and final result. The clearance level is different: it is copied at
 * hand-out, and hooks already given out keep the old one.
 */
#include "tamrix/governance/governed_supervisor.hpp"

#include <mutex>

namespace quorvel::tamrix::governance {

std::optional<std::uint8_t> ClearanceEnforcer::level_of(std::string_view agent_id) const {
  return levels_.find(agent_id);
}

void ClearanceEnforcer::grant(std::string_view agent_id, std::uint8_t level) {
  levels_.insert(std::string(agent_id), level);
}

// try_emplace leaves an existing entry alone, and the comparison runs in the same write call. With
// 2 stored, raising to 1 keeps 2 and raising to 3 stores 3.
void ClearanceEnforcer::raise_to(std::string_view agent_id, std::uint8_t level) {
  levels_.write(agent_id, [&](auto& table) {
    auto [it, inserted] = table.try_emplace(std::string(agent_id), level);
    if (!inserted && it->second < level) it->second = level;
  });
}

GovernanceSnapshot governance_snapshot(const GovernanceHooks& hooks, std::uint64_t nodes_completed,
                                       std::uint64_t nodes_total) {
  GovernanceSnapshot s;
  // Each counter is read once, so the percentage and the consumed amount in one snapshot rest on
  // the same reading.
  const std::uint64_t a = hooks.budget->allocated();
  const std::uint64_t c = hooks.budget->consumed();
  s.budget_remaining_pct = budget_remaining_pct(a, c);
  s.budget_consumed_microdollars = c;
  s.nodes_completed = nodes_completed;
  s.nodes_total = nodes_total;
  // The casts come before the division: 3 of 4 nodes gives 75.0, where integer division would give
  // 0.
  s.plan_progress_pct =
      nodes_total > 0 ? static_cast<double>(nodes_completed) / static_cast<double>(nodes_total) * 100.0 : 0.0;
  s.held_actions_count = hooks.bypass->pending_count();
  s.active_agents_count = hooks.lifecycle->count_active();
  s.cascade_events_count = hooks.cascade->event_count();
  return s;
}

std::uint64_t budget_microdollars_or_zero(double usd) {
  auto m = usd_to_governance_microdollars(usd, "financial");
  return m ? m.value() : 0;
}

GovernedSupervisor::GovernedSupervisor(std::string model, double budget_usd) {
  config_.model = std::move(model);
  config_.budget_usd = budget_usd;
  hooks_.lifecycle = std::make_shared<AgentLifecycleManager>(config_.max_agents);
  hooks_.accountability = std::make_shared<AccountabilityTracker>();
  hooks_.clearance = std::make_shared<ClearanceEnforcer>();
  // Takes the registry's handle, so the lifecycle manager must exist by this line.
  hooks_.cascade = std::make_shared<CascadeManager>(hooks_.lifecycle);
  hooks_.bypass = std::make_shared<BypassManager>();
  hooks_.vacancy = std::make_shared<VacancyManager>();
  // The default configuration has a finite ratio, so this cannot fail.
  hooks_.dereliction = std::move(DerelictionDetector::create({}).value());
  hooks_.budget = std::make_shared<GovernanceBudgetTracker>(budget_microdollars_or_zero(budget_usd));
  hooks_.audit = std::make_shared<GovernanceAuditTrail>();
  hooks_.transport = std::make_shared<planning::MessageOutbox>();
}

GovernedSupervisor& GovernedSupervisor::with_max_agents(std::size_t max) {
  config_.max_agents = max;
  // The registry got its limit at construction, so a change to the configuration alone would not
  // reach it.
  hooks_.lifecycle->set_max_agents(max);
  return *this;
}

GovernedSupervisor& GovernedSupervisor::with_max_recovery_cycles(std::uint32_t max) {
  config_.max_recovery_cycles = max;
  return *this;
}

GovernedSupervisor& GovernedSupervisor::with_clearance(ClearanceLevel level) {
  config_.clearance = level;
  return *this;
}

GovernanceHooks GovernedSupervisor::governance_hooks() const {
  GovernanceHooks h = hooks_;
  h.role_address = "D1-R1";
  h.hold_timeout = std::chrono::seconds(300);
  h.default_clearance = static_cast<std::uint8_t>(config_.clearance);
  h.node_entry = nullptr;
  return h;
}

GovernanceSnapshot GovernedSupervisor::governance_snapshot() const {
  // The qualifier picks the free function; the bare name would find this member. No plan is known
  // here, so progress is 0 of 0, reported as 0.0.
  return governance::governance_snapshot(hooks_, 0, 0);
}

SupervisorResult GovernedSupervisor::build_result(core::Value output) const {
  SupervisorResult r;
  r.output = std::move(output);
  r.audit_record_count = hooks_.audit->size();
  r.cascade_event_count = hooks_.cascade->event_count();
  r.budget_remaining_pct = budget_remaining_pct(hooks_.budget->allocated(), hooks_.budget->consumed());
  r.agents_spawned = hooks_.lifecycle->count_total();
  r.dereliction_warning_count = 0;
  r.bypass_approvals = hooks_.bypass->approved_count();
  return r;
}

}  // namespace quorvel::tamrix::governance
