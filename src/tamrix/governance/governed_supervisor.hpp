// GovernedSupervisor: the state of a supervisor that runs an objective as
// a plan of agents under governance: its configuration and its ten
// governance components, the hooks it hands to the plan monitor for a
// run, the governance snapshot agents are shown, and the result it builds
// at the end. Also the clearance enforcer, the one component that lives
// here only.
//
//   GovernedSupervisor s("gpt-4o", 10.0);
//   s.budget()->allocated()                 // 10,000,000
//   s.governance_snapshot().budget_remaining_pct   // 100.0
//   auto hooks = s.governance_hooks();      // "D1-R1", 300 s, shared components
//   s.build_result(output).agents_spawned
//   auto r = co_await s.run(client, "Write a report", {}, delegate);   // SupervisorResult
//
// The components are held through shared handles: hooks, snapshots and
// Python objects that expose a component all see one state. Snapshots and
// results read each component under its own lock, one at a time, so they
// are not atomic across components.
//
// Thread safety: the components are thread-safe in themselves; the
// configuration changes only through the with_* builders, which need the
// supervisor to themselves.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/async/sharded_map.hpp"
#include "core/value/value.hpp"
#include "governance/classification.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/governance/accountability.hpp"
#include "tamrix/governance/agent_lifecycle.hpp"
#include "tamrix/governance/audit_trail.hpp"
#include "tamrix/governance/bypass.hpp"
#include "tamrix/governance/cascade_vacancy.hpp"
#include "tamrix/governance/dereliction.hpp"
#include "tamrix/governance/governance_budget.hpp"
#include "tamrix/planning/message_outbox.hpp"

namespace quorvel::tamrix::llm {
class LlmClient;
}
namespace quorvel::tamrix::orchestration {
class NodeDelegate;
}

namespace quorvel::tamrix::governance {

using ClearanceLevel = quorvel::governance::ClassificationLevel;

// Each agent's clearance level, keyed by the agent's 36-character id.
// Thread-safe: the entries sit in a sharded map, each shard behind its own
// lock, and each operation is one step under one shard's lock; no
// operation fails. Entries are never removed.
class ClearanceEnforcer {
 public:
  std::optional<std::uint8_t> level_of(std::string_view agent_id) const;
  // Stores the level, replacing an earlier one.
  void grant(std::string_view agent_id, std::uint8_t level);
  // Stores the level unless the agent already holds one as high: a grant
  // that can only raise, so of two concurrent raises the higher stays.
  void raise_to(std::string_view agent_id, std::uint8_t level);
  // The agents with an entry, counted shard by shard (no snapshot).
  std::size_t agent_count() const { return levels_.size(); }

 private:
  common::async::ShardedMap<std::uint8_t> levels_;
};

// Asked before a plan node runs; an error stops the node.
class NodeEntryHook {
 public:
  virtual ~NodeEntryHook() = default;
  virtual Result<void, OrchestrationError> on_node_entry(std::string_view node_id, std::string_view description) = 0;
};

// The governance components of one plan run, in their fixed order, with
// the role address actions are recorded against and the timeout of the
// holds the monitor places.
struct GovernanceHooks {
  std::string role_address = "D1-R1";
  std::chrono::nanoseconds hold_timeout = std::chrono::seconds(300);
  std::uint8_t default_clearance = 1;  // granted to new agents and the nil agent
  std::shared_ptr<AgentLifecycleManager> lifecycle;
  std::shared_ptr<AccountabilityTracker> accountability;
  std::shared_ptr<ClearanceEnforcer> clearance;
  std::shared_ptr<CascadeManager> cascade;
  std::shared_ptr<BypassManager> bypass;
  std::shared_ptr<VacancyManager> vacancy;
  std::shared_ptr<DerelictionDetector> dereliction;
  std::shared_ptr<GovernanceBudgetTracker> budget;
  std::shared_ptr<GovernanceAuditTrail> audit;
  std::shared_ptr<planning::MessageOutbox> transport;
  std::shared_ptr<NodeEntryHook> node_entry;  // none from every builder here
};

struct GovernanceSnapshot {
  double budget_remaining_pct = 100.0;
  std::uint64_t budget_consumed_microdollars = 0;
  double plan_progress_pct = 0.0;
  std::uint64_t nodes_completed = 0;
  std::uint64_t nodes_total = 0;
  std::uint64_t held_actions_count = 0;
  std::uint64_t active_agents_count = 0;
  std::uint64_t cascade_events_count = 0;
  friend bool operator==(const GovernanceSnapshot&, const GovernanceSnapshot&) = default;
};

// The snapshot of `hooks`' components with the given plan progress
// (progress 0 when total is 0).
GovernanceSnapshot governance_snapshot(const GovernanceHooks& hooks, std::uint64_t nodes_completed,
                                       std::uint64_t nodes_total);

struct SupervisorResult {
  core::Value output;
  std::uint64_t audit_record_count = 0;
  std::uint64_t cascade_event_count = 0;
  double budget_remaining_pct = 0.0;
  std::uint64_t agents_spawned = 0;
  std::uint64_t dereliction_warning_count = 0;  // always 0: the detector keeps no history
  std::uint64_t bypass_approvals = 0;
};

struct SupervisorConfig {
  std::string model;
  double budget_usd = 0.0;
  std::size_t max_agents = 50;
  std::uint32_t max_recovery_cycles = 3;
  ClearanceLevel clearance = ClearanceLevel::Restricted;
};

// A dollar budget in microdollars; what the conversion refuses gives 0.
std::uint64_t budget_microdollars_or_zero(double usd);

class GovernedSupervisor {
 public:
  // Fresh components under the default configuration; a budget that is
  // not a bookable amount allocates 0. Never fails.
  GovernedSupervisor(std::string model, double budget_usd);

  // Sets the limit of the configuration and of the shared registry.
  GovernedSupervisor& with_max_agents(std::size_t max);
  GovernedSupervisor& with_max_recovery_cycles(std::uint32_t max);
  GovernedSupervisor& with_clearance(ClearanceLevel level);

  const SupervisorConfig& config() const noexcept { return config_; }
  // The run context: "D1-R1", 300 s, the shared components and the
  // supervisor's clearance level.
  GovernanceHooks governance_hooks() const;
  GovernanceSnapshot governance_snapshot() const;
  SupervisorResult build_result(core::Value output) const;

  // One governed run of the plan monitor (src/tamrix/supervisor): the
  // budget's consumption and events reset (the allocation stays), a fresh
  // monitor over `client` with this supervisor's recovery-cycle ceiling and
  // hooks, then build_result of the plan's node outputs or, for a stopped
  // plan, {"success": false, "error": reason, "recovery_cycles": n}. The
  // counters count every run since construction. Errors: the monitor's,
  // unchanged, with nothing summarised. Runs of one supervisor share its
  // components, budget reset included. `interceptor`, when given,
  // adjudicates every model call of the run first (a denial fails it).
  boost::asio::awaitable<Result<SupervisorResult, OrchestrationError>> run(
      std::shared_ptr<const llm::LlmClient> client, std::string objective, std::vector<std::string> context_keys,
      std::shared_ptr<orchestration::NodeDelegate> delegate,
      executor::InterceptorHandle interceptor = nullptr) const;

  const std::shared_ptr<AgentLifecycleManager>& lifecycle() const noexcept { return hooks_.lifecycle; }
  const std::shared_ptr<AccountabilityTracker>& accountability() const noexcept { return hooks_.accountability; }
  const std::shared_ptr<ClearanceEnforcer>& clearance() const noexcept { return hooks_.clearance; }
  const std::shared_ptr<CascadeManager>& cascade() const noexcept { return hooks_.cascade; }
  const std::shared_ptr<BypassManager>& bypass() const noexcept { return hooks_.bypass; }
  const std::shared_ptr<VacancyManager>& vacancy() const noexcept { return hooks_.vacancy; }
  const std::shared_ptr<DerelictionDetector>& dereliction() const noexcept { return hooks_.dereliction; }
  const std::shared_ptr<GovernanceBudgetTracker>& budget() const noexcept { return hooks_.budget; }
  const std::shared_ptr<GovernanceAuditTrail>& audit() const noexcept { return hooks_.audit; }
  const std::shared_ptr<planning::MessageOutbox>& transport() const noexcept { return hooks_.transport; }

 private:
  SupervisorConfig config_;
  GovernanceHooks hooks_;  // the ten components; address, timeout and level filled on hand-out
};

}  // namespace quorvel::tamrix::governance
