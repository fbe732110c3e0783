/*
 * Turns an objective into a plan of nodes and works through it, reporting the steps as
 * MonitorEvents. PlanMonitor::run decomposes the objective, designs a spec per subtask, composes
 * the plan, then hands the nodes to the delegate in plan order; a failed node is skipped, stops
 * the plan or starts a recovery cycle. A Run object collects the events and takes the governance
 * steps, which do nothing without hooks. An engine error returns Err without events, while a
 * stopped plan returns a result with success false and the events so far. The other functions
 * render events and specs as JSON.
 */
#include "tamrix/orchestration/plan_monitor.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <unordered_map>

#include "common/time/utc_date_time.hpp"
#include "common/uuid.hpp"
#include "core/value/json.hpp"
#include "tamrix/planning/node_gradient.hpp"

namespace quorvel::tamrix::orchestration {

namespace {

using core::Value;
using core::ValueMap;
using governance::GovernanceAuditEventType;
using governance::GovernanceHooks;
using Audit = GovernanceAuditEventType;

constexpr std::uint32_t kEngineRetries = 2;
// Clearance is probed while the plan is still being designed, before a node has an agent, so the
// probes need a fixed subject.
constexpr std::string_view kNilAgent = "00000000-0000-0000-0000-000000000000";
// Allocation, consumption and the budget warning share this dimension name and must keep the same
// one to refer to the same budget.
constexpr std::string_view kFinancial = "financial";

// Merges one lambda per event kind into a single visitor; std::visit then refuses to compile if a
// kind has no handler.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Value number_or_null(double d) { return std::isfinite(d) ? Value(d) : Value(); }
// Counts as JSON integers; none comes near the signed range.
Value count(std::uint64_t n) { return Value(static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX))); }

Value snapshot_json(const governance::GovernanceSnapshot& s) {
  return Value(ValueMap{{"budget_remaining_pct", Value(s.budget_remaining_pct)},
                        {"budget_consumed_microdollars", count(s.budget_consumed_microdollars)},
                        {"plan_progress_pct", Value(s.plan_progress_pct)},
                        {"nodes_completed", count(s.nodes_completed)},
                        {"nodes_total", count(s.nodes_total)},
                        {"held_actions_count", count(s.held_actions_count)},
                        {"active_agents_count", count(s.active_agents_count)},
                        {"cascade_events_count", count(s.cascade_events_count)}});
}

// The duty and severity as the monitor's audit records spell them.
std::string_view duty_label(governance::DutyType duty) noexcept {
  // There is no default label, so compilers that warn about unhandled enumerators can point here
  // when a duty is added; the return after the switch covers values outside the enum.
  switch (duty) {
    case governance::DutyType::RespondToMessages: return "RespondToMessages";
    case governance::DutyType::ReportProgress: return "ReportProgress";
    case governance::DutyType::RespectBudget: return "RespectBudget";
    case governance::DutyType::CompleteAssignedTasks: return "CompleteAssignedTasks";
  }
  return "RespondToMessages";
}

std::string_view severity_label(governance::DerelictionSeverity s) noexcept {
  switch (s) {
    case governance::DerelictionSeverity::Warning: return "Warning";
    case governance::DerelictionSeverity::Serious: return "Serious";
    case governance::DerelictionSeverity::Critical: return "Critical";
  }
  return "Warning";
}

// One run's state and the governance steps it takes; the hooks may be
// absent, when every governance step is skipped.
class Run {
 public:
  // The pointer is borrowed, so the hooks must outlive this object; null means an ungoverned run.
  Run(const GovernanceHooks* hooks) : hooks_(hooks) {}

  std::vector<MonitorEvent> events;

  template <class E>
  void push(E e) {
    events.push_back(MonitorEvent{std::move(e)});
  }

  void audit(Audit type, std::optional<std::string> agent, std::string_view description, ValueMap details) {
    if (hooks_ == nullptr) return;
    hooks_->audit->record(type, std::move(agent), description, std::nullopt, Value(std::move(details)));
  }

  bool governed() const noexcept { return hooks_ != nullptr; }

  // Drawn on first need, for the lifecycle keys of repeated node ids.
  const std::string& run_id() {
    // An empty string means no id drawn yet. Once drawn it stays, so the fallback keys of one run
    // share a suffix.
    if (run_id_.empty()) run_id_ = common::uuid_v4();
    return run_id_;
  }
  // Dereferences without a test: callers check governed() first.
  const GovernanceHooks& hooks() const { return *hooks_; }

  double remaining_pct() const { return governance::budget_remaining_pct(hooks_->budget->allocated(), hooks_->budget->consumed()); }

  void sweep() {
    if (hooks_ == nullptr) return;
    governance::sweep_orphans(*hooks_->lifecycle, *hooks_->vacancy, *hooks_->audit);
  }

  // Every context key of a subtask is probed against the nil agent's
  // clearance; a denial is audited and the design goes on.
  void probe_clearance(const planning::Subtask& subtask) {
    if (hooks_ == nullptr) return;
    // One record per denied key: two keys with the nil agent at level 0 give two. An agent without
    // a level first gets the default clearance, so a denial here means that default, or an earlier
    // grant, is below 1.
    for (const std::string& key : subtask.required_context_keys) {
      if (!hooks_->clearance->level_of(kNilAgent)) hooks_->clearance->grant(kNilAgent, hooks_->default_clearance);
      const std::uint8_t level = hooks_->clearance->level_of(kNilAgent).value_or(0);
      if (level >= 1) continue;
      audit(Audit::ClearanceViolation, std::nullopt, "clearance denied for context key: " + key,
            ValueMap{{"key", Value(key)}, {"error", Value(OrchestrationError::clearance_violation(0, 1).to_string())}});
    }
  }

  // The agent of a node, when the lifecycle manager grants one.
  std::optional<std::string> spawn(const planning::ComposedNode& node, std::uint64_t nodes_total) {
    if (hooks_ == nullptr) return std::nullopt;
    const std::string spec_id = node.spec ? node.spec->name : std::string("inline");
    auto spawned = hooks_->lifecycle->spawn_for_node(node.node_id, spec_id, std::nullopt);
    // A refusal of this kind is taken as a node id already held, so node n1 is tried again as n1@
    // plus the run id. Other errors, and a second refusal, leave the node without an agent.
    if (!spawned && spawned.error().kind() == OrchestrationError::Kind::GovernanceViolation) {
      // The lifecycle keeps one agent per node id for good, and node ids
      // repeat from plan to plan: a node an earlier run over the same
      // components already holds is keyed by this run too, so that every
      // run's nodes get an agent, a budget share and their records.
      spawned = hooks_->lifecycle->spawn_for_node(node.node_id + "@" + run_id(), spec_id, std::nullopt);
    }
    if (!spawned) return std::nullopt;  // the agent limit: the node runs without an agent
    std::string agent = std::move(*spawned);
    if (auto r = hooks_->accountability->assign(hooks_->role_address, agent); !r) {
      audit(Audit::GovernanceDecision, agent, "accountability assign failed",
            ValueMap{{"error", Value(r.error().to_string())}, {"address", Value(hooks_->role_address)}});
    }
    hooks_->clearance->grant(agent, hooks_->default_clearance);
    hooks_->dereliction->record_activity(agent);
    audit(Audit::AgentSpawned, agent, "spawned for node: " + node.node_id,
          ValueMap{{"node_id", Value(node.node_id)}, {"spec_id", Value(spec_id)}});
    // Splits the remaining share evenly over the plan's nodes: 80 percent left and 4 nodes give
    // 0.8 * 0.25 = 0.2. nodes_total is at least 1, because the call comes from inside the node
    // loop.
    const double amount = remaining_pct() / 100.0 * (1.0 / static_cast<double>(nodes_total));
    if (auto r = hooks_->budget->record_allocation(kFinancial, amount, agent); !r) {
      audit(Audit::GovernanceDecision, agent, "budget allocation refused",
            ValueMap{{"error", Value(r.error().to_string())}, {"amount_usd", number_or_null(amount)}});
    }
    return agent;
  }

  void check_budget(const std::string& node_id, const std::optional<std::string>& agent) {
    if (hooks_ == nullptr) return;
    // Equality counts as exhausted, so a budget with nothing allocated and nothing consumed warns
    // as well. This step reports and does not stop the node, and the usage is a fixed 1.0 even
    // when consumption is above the allocation.
    if (hooks_->budget->consumed() < hooks_->budget->allocated()) return;
    push(MonitorEvent::BudgetWarning{std::string(kFinancial), 1.0, "blocked"});
    audit(Audit::BudgetWarning, agent, "budget exhausted before node execution", ValueMap{{"node_id", Value(node_id)}});
  }

  void node_succeeded(const std::string& node_id, const std::optional<std::string>& agent) {
    if (hooks_ == nullptr || !agent) return;
    // A refused transition or record is audited and the rest still happens, so one failing service
    // does not hide the node's outcome.
    if (auto r = hooks_->lifecycle->transition(*agent, governance::LifecycleState::completed()); !r) {
      audit(Audit::GovernanceDecision, agent, "lifecycle transition to Completed failed",
            ValueMap{{"error", Value(r.error().to_string())}});
    }
    hooks_->dereliction->record_activity(*agent);
    const std::string action = "completed node: " + node_id;
    if (auto r = hooks_->accountability->record_action(hooks_->role_address, *agent, action,
                                                       governance::AccountabilityOutcome::success());
        !r) {
      audit(Audit::GovernanceDecision, agent, "accountability record_action failed",
            ValueMap{{"error", Value(r.error().to_string())}});
    }
    audit(Audit::AgentTerminated, agent, action, ValueMap{{"node_id", Value(node_id)}, {"success", Value(true)}});
    sweep();
  }

  // Closes the agent's records, then checks its duties and charges the budget. run() works out the
  // budget usage for the classification after this returns, so a charge accepted here comes before
  // that reading.
  void node_failed(const std::string& node_id, const std::string& message, const std::optional<std::string>& agent) {
    if (hooks_ == nullptr || !agent) return;
    if (auto r = hooks_->lifecycle->transition(*agent, governance::LifecycleState::failed(message)); !r) {
      audit(Audit::GovernanceDecision, agent, "lifecycle transition to Failed failed",
            ValueMap{{"error", Value(r.error().to_string())}});
    }
    const std::string action = "failed node: " + node_id;
    if (auto r = hooks_->accountability->record_action(hooks_->role_address, *agent, action,
                                                       governance::AccountabilityOutcome::failure(message));
        !r) {
      audit(Audit::GovernanceDecision, agent, "accountability record_action failed",
            ValueMap{{"error", Value(r.error().to_string())}});
    }
    audit(Audit::AgentTerminated, agent, action, ValueMap{{"node_id", Value(node_id)}, {"error", Value(message)}});
    const auto now = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
    // Each finding is audited, and a critical one also triggers a cascade: a Warning and a
    // Critical give two dereliction records and, if the cascade succeeds, one cascade record and
    // one event. A cascade that fails leaves no record and the loop moves on.
    for (const auto& d : hooks_->dereliction->check_agent(*agent, now)) {
      audit(Audit::DerelictionDetected, agent, "dereliction: " + std::string(duty_label(d.duty)),
            ValueMap{{"severity", Value(severity_label(d.severity))}, {"evidence", Value(d.evidence)}});
      if (d.severity != governance::DerelictionSeverity::Critical) continue;
      auto cascade = hooks_->cascade->trigger_cascade(*agent, governance::CascadeTrigger::DerelictionCritical,
                                                      "critical dereliction: " + std::string(duty_label(d.duty)));
      if (!cascade) continue;
      const std::uint64_t affected = cascade->affected_agents.size();
      audit(Audit::CascadeTriggered, agent, "cascade triggered by critical dereliction",
            ValueMap{{"affected", count(affected)},
                     {"reclaimed_microdollars", count(cascade->budget_reclaimed_microdollars)}});
      push(MonitorEvent::GovernanceCascade{*agent, affected, "DerelictionCritical"});
    }
    // A failed node is charged a fixed amount, not a measured one; a refused charge is audited and
    // the failure handling goes on.
    if (auto r = hooks_->budget->record_consumption(kFinancial, 0.001, agent); !r) {
      audit(Audit::GovernanceDecision, agent, "budget consumption refused",
            ValueMap{{"error", Value(r.error().to_string())}});
    }
    sweep();
  }

 private:
  const GovernanceHooks* hooks_;
  std::string run_id_;
};

// A delegate's text as the node output: JSON as it parses, anything else
// wrapped as {"result": text}.
Value node_output(const std::string& text) {
  // Text that happens to be JSON loses its string form: 42 becomes a number, while done becomes
  // {"result": "done"}. A delegate that needs such text kept as a string must return it as a
  // quoted JSON string.
  auto parsed = core::json::read(text);
  if (parsed) return std::move(*parsed);
  return Value(ValueMap{{"result", Value(text)}});
}

}  // namespace

std::string_view MonitorEvent::type() const noexcept {
  // The names follow the order of the alternatives in Kind. The assertion below checks the number
  // of names, not their order, so a new kind needs its name at the same position.
  static constexpr std::string_view kNames[] = {
      "decomposition_started", "subtasks_produced", "specs_designed",  "plan_composed",
      "governance_context_injected", "node_started", "node_completed",  "node_failed",
      "gradient_classified",   "recovery_started",  "recovery_completed", "plan_completed",
      "plan_failed",           "budget_warning",    "governance_cascade", "governance_hold"};
  static_assert(std::size(kNames) == std::variant_size_v<Kind>);
  return kNames[event.index()];
}

core::Value MonitorEvent::to_json() const {
  using E = MonitorEvent;
  // Handlers return just their own fields, all as ValueMap because std::visit needs one return
  // type; the type key is added afterwards, so no event field may be called type.
  ValueMap m = std::visit(
      Overloaded{
          [](const E::DecompositionStarted& e) { return ValueMap{{"objective", Value(e.objective)}}; },
          [](const E::SubtasksProduced& e) { return ValueMap{{"count", count(e.count)}}; },
          [](const E::SpecsDesigned& e) {
            return ValueMap{{"spawn_count", count(e.spawn_count)}, {"inline_count", count(e.inline_count)}};
          },
          [](const E::PlanComposed& e) {
            return ValueMap{{"node_count", count(e.node_count)}, {"edge_count", count(e.edge_count)}};
          },
          [](const E::GovernanceContextInjected& e) {
            return ValueMap{{"node_id", Value(e.node_id)}, {"snapshot", snapshot_json(e.snapshot)}};
          },
          [](const E::NodeStarted& e) { return ValueMap{{"node_id", Value(e.node_id)}}; },
          [](const E::NodeCompleted& e) { return ValueMap{{"node_id", Value(e.node_id)}}; },
          [](const E::NodeFailed& e) { return ValueMap{{"node_id", Value(e.node_id)}, {"error", Value(e.error)}}; },
          [](const E::GradientClassified& e) {
            return ValueMap{{"node_id", Value(e.node_id)}, {"action", Value(l3::gradient_zone_name(e.action))}};
          },
          [](const E::RecoveryStarted& e) {
            return ValueMap{{"cycle", count(e.cycle)}, {"node_id", Value(e.node_id)}};
          },
          [](const E::RecoveryCompleted& e) {
            return ValueMap{{"cycle", count(e.cycle)}, {"action_count", count(e.action_count)}};
          },
          [](const E::PlanCompleted& e) { return ValueMap{{"results", e.results}}; },
          [](const E::PlanFailed& e) { return ValueMap{{"reason", Value(e.reason)}}; },
          [](const E::BudgetWarning& e) {
            return ValueMap{{"dimension", Value(e.dimension)}, {"usage_pct", Value(e.usage_pct)}, {"zone", Value(e.zone)}};
          },
          [](const E::GovernanceCascade& e) {
            return ValueMap{{"source_agent", Value(e.source_agent)},
                            {"affected_count", count(e.affected_count)},
                            {"trigger", Value(e.trigger)}};
          },
          [](const E::GovernanceHold& e) {
            return ValueMap{{"held_id", Value(e.held_id)}, {"agent_id", Value(e.agent_id)}, {"node_id", Value(e.node_id)}};
          },
      },
      event);
  m.insert("type", Value(type()));
  return Value(std::move(m));
}

std::string events_json(std::span<const MonitorEvent> events) {
  core::Array out;
  for (const MonitorEvent& e : events) out.push_back(e.to_json());
  return core::json::write(Value(std::move(out)));
}

std::string delegate_spec_json(const planning::DesignedAgentSpec& spec) {
  namespace json = core::json;
  // Writing the text by hand fixes the key order as it stands here; a ValueMap would sort the
  // keys. Strings go through write_string, which also supplies the quotes.
  std::string out = "{\"name\":";
  json::write_string(out, spec.name);
  out += ",\"description\":";
  json::write_string(out, spec.description);
  const auto list = [&out](const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      json::write_string(out, items[i]);
    }
    out += ']';
  };
  out += ",\"capabilities\":";
  list(spec.capabilities);
  out += ",\"tool_ids\":";
  list(spec.tool_ids);
  out += ",\"system_prompt\":";
  // A spec without a prompt gets an explicit null, which differs from an empty prompt written as
  // an empty string.
  if (spec.system_prompt) {
    json::write_string(out, *spec.system_prompt);
  } else {
    out += "null";
  }
  out += spec.is_novel ? ",\"is_novel\":true}" : ",\"is_novel\":false}";
  return out;
}

// The context is passed on to four engines and moved into the fifth. Members are initialised in
// the order the class declares them, so recomposer_ has to be declared after the others that take
// the context.
PlanMonitor::PlanMonitor(planning::StructuredLlmContext context, MonitorConfig config)
    : config_(config),
      designer_(context, planning::CapabilityMatcher{}, planning::SpawnPolicyConfig{}),
      decomposer_(context, kEngineRetries),
      composer_(context, kEngineRetries),
      diagnoser_(context, kEngineRetries),
      recomposer_(std::move(context), kEngineRetries) {}

// A run copies the hooks when it is first resumed, because an Asio awaitable starts suspended:
// hooks set between calling run() and awaiting it still apply to that run.
PlanMonitor& PlanMonitor::with_governance(Hooks hooks) {
  hooks_ = std::move(hooks);
  return *this;
}

// The coroutine uses the monitor's engines and config through this, so the monitor must outlive
// the await; the arguments are held by value in the frame.
boost::asio::awaitable<Result<MonitorResult, OrchestrationError>> PlanMonitor::run(
    std::string objective, std::vector<std::string> context_keys, std::shared_ptr<NodeDelegate> delegate) const {
  using E = MonitorEvent;
  // The hooks of this run stay alive and fixed whatever with_governance does meanwhile.
  const Hooks hooks = hooks_;
  Run run(hooks.get());

  run.push(E::DecompositionStarted{objective});
  {
    core::Array keys;
    for (const auto& k : context_keys) keys.push_back(Value(k));
    run.audit(Audit::PlanCreated, std::nullopt, "decomposing: " + objective,
              ValueMap{{"objective", Value(objective)}, {"context_keys", Value(std::move(keys))}});
  }

  // From here on an engine error returns Err, and the events collected so far are lost with the
  // Run object.
  auto subtasks = co_await decomposer_.decompose(objective, context_keys);
  if (!subtasks) co_return Err(std::move(subtasks).error());
  run.push(E::SubtasksProduced{subtasks->size()});

  std::vector<planning::DesignOutcome> outcomes;
  outcomes.reserve(subtasks->size());
  std::uint64_t spawn_count = 0;
  std::uint64_t inline_count = 0;
  for (const planning::Subtask& subtask : *subtasks) {
    run.probe_clearance(subtask);
    auto outcome = co_await designer_.design(subtask, 1.0);
    if (!outcome) co_return Err(std::move(outcome).error());
    // The conditional yields one of the two counters by reference. A decision other than Spawn
    // counts as inline: five subtasks with two spawns give 2 and 3.
    ++(outcome->decision == planning::SpawnDecision::Spawn ? spawn_count : inline_count);
    outcomes.push_back(std::move(*outcome));
  }
  run.push(E::SpecsDesigned{spawn_count, inline_count});

  auto composed = co_await composer_.compose(*subtasks, outcomes);
  if (!composed) co_return Err(std::move(composed).error());
  MonitorResult result;
  result.plan = std::move(*composed);
  // Refers into result, so plan must not be read once stop() has moved result out; its callers
  // return at once.
  const planning::ComposedPlan& plan = result.plan;
  run.push(E::PlanComposed{plan.nodes.size(), plan.edges.size()});
  run.audit(Audit::PlanCreated, std::nullopt, "plan composed",
            ValueMap{{"node_count", count(plan.nodes.size())},
                     {"edge_count", count(plan.edges.size())},
                     {"spawn_count", count(spawn_count)},
                     {"inline_count", count(inline_count)}});

  std::uint32_t cycles = 0;
  const std::uint64_t nodes_total = plan.nodes.size();
  // Counts nodes that succeeded and failed ones that were skipped, but not those that went through
  // recovery.
  std::uint64_t nodes_completed = 0;
  std::unordered_map<std::string, Value> results;
  const planning::PlanGradient gradient;

  // Ends the run early and may be called once, since it moves result and the events out.
  // PlanFailed is pushed before the events move, which makes it the last event; node outputs
  // gathered so far are not returned.
  const auto stop = [&](std::string reason) {
    run.push(E::PlanFailed{reason});
    result.events = std::move(run.events);
    result.error = std::move(reason);
    result.recovery_cycles = cycles;
    result.success = false;
    return std::move(result);
  };

  // The nodes run one after another as the composer listed them; the edges are not consulted here,
  // so a node must already come after those it depends on.
  for (const planning::ComposedNode& node : plan.nodes) {
    if (run.governed()) {
      run.push(E::GovernanceContextInjected{node.node_id,
                                            governance::governance_snapshot(run.hooks(), nodes_completed, nodes_total)});
      // The entry hook is optional even in a governed run; its refusal stops the whole plan, not
      // just this node.
      if (const auto& hook = run.hooks().node_entry) {
        if (auto r = hook->on_node_entry(node.node_id, node.description); !r) {
          const std::string error = r.error().to_string();
          run.audit(Audit::GovernanceDecision, std::nullopt, "node blocked by on_node_entry hook",
                    ValueMap{{"node_id", Value(node.node_id)}, {"error", Value(error)}});
          co_return stop("per-node governance blocked node '" + node.node_id + "': " + error);
        }
      }
    }
    run.push(E::NodeStarted{node.node_id});
    const std::optional<std::string> agent = run.spawn(node, nodes_total);
    run.check_budget(node.node_id, agent);

    const std::optional<std::string> spec_json =
        node.spec ? std::optional<std::string>(delegate_spec_json(*node.spec)) : std::nullopt;
    // The call is not awaited, so it holds the coroutine's thread until the delegate returns. A
    // node without a spec passes none.
    auto text = delegate->execute_node(node.description, spec_json);
    if (text) {
      ++nodes_completed;
      run.push(E::NodeCompleted{node.node_id});
      results.insert_or_assign(node.node_id, node_output(*text));
      run.node_succeeded(node.node_id, agent);
      continue;
    }
    const std::string message = std::move(text).error();
    run.push(E::NodeFailed{node.node_id, message});
    run.node_failed(node.node_id, message, agent);

    planning::NodeEvent failure;
    failure.message = message;
    failure.optional = node.optional;
    // Turns percent left into a fraction used: 75 percent left gives 0.25. Ungoverned runs keep
    // the default of NodeEvent.
    if (run.governed()) failure.budget_usage = 1.0 - run.remaining_pct() / 100.0;
    const planning::NodeVerdict verdict = planning::classify_node_event(failure, gradient);
    run.push(E::GradientClassified{node.node_id, verdict.zone()});

    // A skipped node gets NodeCompleted after its NodeFailed and counts as completed, but it has
    // no entry in the final results.
    if (std::holds_alternative<planning::NodeVerdict::Skip>(verdict.verdict)) {
      ++nodes_completed;
      run.push(E::NodeCompleted{node.node_id});
      continue;
    }
    if (const auto* block = std::get_if<planning::NodeVerdict::Block>(&verdict.verdict)) {
      run.audit(Audit::GovernanceDecision, std::nullopt, "plan blocked by gradient",
                ValueMap{{"reason", Value(block->reason)}, {"node_id", Value(node.node_id)}});
      co_return stop(block->reason);
    }
    // The hold is placed before the cycle limit is tested, so a plan that stops for want of cycles
    // has it on record too.
    if (run.governed() && agent) {
      const std::string held = run.hooks().bypass->hold(*agent, "recovery needed for node: " + node.node_id,
                                                        governance::HoldTimeout::of(run.hooks().hold_timeout));
      run.audit(Audit::GovernanceDecision, agent, "action held pending recovery",
                ValueMap{{"held_id", Value(held)}, {"node_id", Value(node.node_id)}});
    }
    // The cycle count belongs to the whole plan, not to a node. It is tested before it grows, so a
    // limit of 2 allows two recoveries and the third one stops the plan; a limit of 0 stops at the
    // first.
    if (cycles >= config_.max_recovery_cycles) {
      run.audit(Audit::GovernanceDecision, std::nullopt, "recovery cycles exhausted",
                ValueMap{{"node_id", Value(node.node_id)}, {"max_cycles", count(config_.max_recovery_cycles)}});
      co_return stop("max recovery cycles (" + std::to_string(config_.max_recovery_cycles) + ") exceeded for node '" +
                     node.node_id + "'");
    }
    ++cycles;
    run.push(E::RecoveryStarted{cycles, node.node_id});
    run.audit(Audit::PlanModified, std::nullopt, "recovery cycle " + std::to_string(cycles),
              ValueMap{{"node_id", Value(node.node_id)}, {"cycle", count(cycles)}});
    auto diagnosis = co_await diagnoser_.diagnose(message, node.node_id, std::nullopt);
    if (!diagnosis) co_return Err(std::move(diagnosis).error());
    auto recomposed = co_await recomposer_.recompose(*diagnosis, node.node_id, std::nullopt);
    if (!recomposed) co_return Err(std::move(recomposed).error());
    run.push(E::RecoveryCompleted{cycles, recomposed->actions.size()});
    run.sweep();
  }

  // The map keeps its keys sorted in one array: inserting in key order
  // appends, where the hash table's order would shift the array each time.
  std::vector<std::pair<std::string, Value>> sorted(std::make_move_iterator(results.begin()),
                                                    std::make_move_iterator(results.end()));
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ValueMap object;
  for (auto& [id, output] : sorted) object.insert(id, std::move(output));
  // Holds the outputs of nodes that succeeded; a node that failed and was skipped or went through
  // recovery is missing from it.
  run.push(E::PlanCompleted{Value(std::move(object))});
  if (run.governed()) {
    const auto snap = governance::governance_snapshot(run.hooks(), nodes_completed, nodes_total);
    run.audit(Audit::GovernanceDecision, std::nullopt, "plan completed successfully",
              ValueMap{{"nodes_completed", count(nodes_completed)},
                       {"nodes_total", count(nodes_total)},
                       {"budget_remaining_pct", number_or_null(snap.budget_remaining_pct)},
                       {"recovery_cycles", count(cycles)}});
  }
  result.events = std::move(run.events);
  result.recovery_cycles = cycles;
  // Reached even when nodes went through recovery, so nodes_completed may be below nodes_total:
  // one recovery among three nodes leaves 2 of 3.
  result.success = true;
  co_return std::move(result);
}

}  // namespace quorvel::tamrix::orchestration
