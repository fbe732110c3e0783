// PlanMonitor: the whole loop of one objective: decompose it into subtasks,
// design an agent (or inline work) per subtask, compose the plan, run its
// nodes through the caller's delegate, and on a node's failure grade it
// against the default plan gradient and start a recovery cycle (diagnosis
// and recomposition, which are recorded but change nothing). With
// governance hooks installed every step is also reported to, and vetted
// by, the governance components.
//
//   PlanMonitor monitor(StructuredLlmContext{client, nullptr});
//   monitor.with_governance(std::make_shared<GovernanceHooks>(supervisor.governance_hooks()));
//   auto result = co_await monitor.run("Write a report", {"topic"}, delegate);
//   result->success, result->error, events_json(result->events)
//
// Nodes run in the plan's node order (the subtask order); edges are not
// consulted and no node sees another's output. A failed node is neither
// run again nor stored. Governance refusals are audited and never stop a
// run; only a "Blocked" grade, exhausted recovery cycles and a refused
// node-entry hook stop the plan (a MonitorResult with success false).
//
// Errors (OrchestrationError): the planning engines' errors, unchanged,
// which end the run and discard its events (the empty objective gives
// Configuration "objective cannot be empty").
//
// Thread safety: a monitor is read-only during runs and may serve several
// at once; the hooks' components are thread-safe and may be shared with
// other runs. The delegate is called synchronously from inside the run,
// one node at a time; the monitor takes no locks of its own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/governance/governed_supervisor.hpp"
#include "tamrix/l3/plan_gradient.hpp"
#include "tamrix/planning/planning_engines.hpp"

namespace quorvel::tamrix::orchestration {

using executor::OrchestrationError;

struct MonitorConfig {
  std::uint32_t max_recovery_cycles = 3;
  double budget_reserve_pct = 0.05;  // kept for callers; the run does not read it
};

// Executes one plan node for the monitor.
class NodeDelegate {
 public:
  virtual ~NodeDelegate() = default;
  // Given the node's description and its agent specification as JSON text
  // (none for an inline node): the node's output text, or the text the
  // node fails with. Called from inside a run; must not throw.
  virtual Result<std::string, std::string> execute_node(std::string_view description,
                                                        const std::optional<std::string>& spec_json) = 0;
};

// One entry of a run's event list.
struct MonitorEvent {
  struct DecompositionStarted {
    std::string objective;
  };
  struct SubtasksProduced {
    std::uint64_t count = 0;
  };
  struct SpecsDesigned {
    std::uint64_t spawn_count = 0;
    std::uint64_t inline_count = 0;
  };
  struct PlanComposed {
    std::uint64_t node_count = 0;
    std::uint64_t edge_count = 0;
  };
  struct GovernanceContextInjected {
    std::string node_id;
    governance::GovernanceSnapshot snapshot;
  };
  struct NodeStarted {
    std::string node_id;
  };
  struct NodeCompleted {
    std::string node_id;
  };
  struct NodeFailed {
    std::string node_id;
    std::string error;
  };
  struct GradientClassified {
    std::string node_id;
    l3::GradientZone action = l3::GradientZone::AutoApproved;
  };
  struct RecoveryStarted {
    std::uint32_t cycle = 0;
    std::string node_id;
  };
  struct RecoveryCompleted {
    std::uint32_t cycle = 0;
    std::uint64_t action_count = 0;
  };
  struct PlanCompleted {
    core::Value results;  // node id -> node output
  };
  struct PlanFailed {
    std::string reason;
  };
  struct BudgetWarning {
    std::string dimension;
    double usage_pct = 0.0;
    std::string zone;
  };
  struct GovernanceCascade {
    std::string source_agent;
    std::uint64_t affected_count = 0;
    std::string trigger;
  };
  struct GovernanceHold {  // part of the event vocabulary; the loop never emits it
    std::string held_id;
    std::string agent_id;
    std::string node_id;
  };
  using Kind = std::variant<DecompositionStarted, SubtasksProduced, SpecsDesigned, PlanComposed,
                            GovernanceContextInjected, NodeStarted, NodeCompleted, NodeFailed, GradientClassified,
                            RecoveryStarted, RecoveryCompleted, PlanCompleted, PlanFailed, BudgetWarning,
                            GovernanceCascade, GovernanceHold>;
  Kind event;

  // "decomposition_started", "subtasks_produced", ... "governance_hold".
  std::string_view type() const noexcept;
  // An object: "type" with the name above, and the event's fields.
  core::Value to_json() const;
};

// The events as one JSON array text.
std::string events_json(std::span<const MonitorEvent> events);

struct MonitorResult {
  planning::ComposedPlan plan;
  std::vector<MonitorEvent> events;
  std::optional<std::string> error;  // the stop reason
  std::uint32_t recovery_cycles = 0;
  bool success = false;
};

class PlanMonitor {
 public:
  using Hooks = std::shared_ptr<const governance::GovernanceHooks>;

  // The designer (empty registry, default spawn policy) and the four
  // engines share `context`; every engine retries twice. No governance.
  explicit PlanMonitor(planning::StructuredLlmContext context, MonitorConfig config = {});

  // Installs the hooks of later runs, replacing earlier ones; null removes
  // them.
  PlanMonitor& with_governance(Hooks hooks);
  const Hooks& governance() const noexcept { return hooks_; }
  const MonitorConfig& config() const noexcept { return config_; }

  // One run: a MonitorResult when the plan completed or was stopped, or an
  // engine's error. `delegate` must not be null.
  boost::asio::awaitable<Result<MonitorResult, OrchestrationError>> run(std::string objective,
                                                                        std::vector<std::string> context_keys,
                                                                        std::shared_ptr<NodeDelegate> delegate) const;

 private:
  MonitorConfig config_;
  Hooks hooks_;
  planning::AgentDesigner designer_;
  planning::TaskDecomposer decomposer_;
  planning::PlanComposer composer_;
  planning::FailureDiagnoser diagnoser_;
  planning::PlanRecomposer recomposer_;
};

// An agent specification as the delegate receives it: {"name", "description",
// "capabilities", "tool_ids", "system_prompt" (null when absent),
// "is_novel"} in that order, without white space.
std::string delegate_spec_json(const planning::DesignedAgentSpec& spec);

}  // namespace quorvel::tamrix::orchestration
