// The orchestration area's classes of governed tasks, tool calls, budgets
// and decisions, each made once per process by the frame (Class<Def>):
//
//   OrchVirnEngineConfig, OrchVirnEngine,
//   OrchDelegateResult              tasks run under governance with a
//                                   Python delegate (virn_engine_classes.cpp)
//   OrchVirnMcpBridge, OrchToolPolicy, OrchMcpVerdict,
//   OrchAgentContext                default-deny tool calls (mcp_bridge_classes.cpp)
//   OrchL3VerdictSource, OrchL3LayerResult,
//   OrchL3Verdict                   layered verdicts (mcp_bridge_classes.cpp)
//   OrchEnvelopeAllocator, OrchChildAllocation, OrchBudgetEvaluator,
//   OrchBudgetPolicy                envelope splits and grading (allocation_classes.cpp)
//   OrchDelegationMessage, OrchClarificationMessage, OrchEscalationMessage,
//   OrchDelegationPriority, OrchEscalationSeverity, OrchEscalationAction,
//   OrchDelegationResult            protocol messages (protocol_message_classes.cpp)
//   OrchReasoningStore, OrchTraceEmitter, OrchReasoningRecord,
//   OrchOrchestrationDecision       recorded decisions (reasoning_classes.cpp)
//
// Refusals: ValueError for text that does not parse (YAML, JSON, level and
// enumeration names; OrchDelegationResult: "invalid result JSON: <fault>",
// and "invalid context_updates JSON: <fault>" for anything but an object), for allocation and threshold checks and for a tool
// re-registration that would widen a policy; RuntimeError for a task the
// engine refused, with the engine's text after "virn engine execution
// failed: ".
//
// Thread safety: only OrchVirnEngine.run_task gives up the interpreter
// lock; it holds a shared borrow of its object meanwhile and the engine's
// state is shared by handle, so tasks of many threads run at once.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frame/frame.hpp"
#include "orchestration/orch_frame.hpp"
#include "ovex/canonical.hpp"
#include "tamrix/governance/virn_engine.hpp"
#include "tamrix/orchestration/l3_verdict.hpp"
#include "tamrix/orchestration/protocol_messages.hpp"
#include "tamrix/orchestration/reasoning_store.hpp"
#include "tamrix/planning/envelope_allocation.hpp"
#include "virn/mcp_bridge/mcp_governance_bridge.hpp"

namespace quorvel::python::orchestration {

// Settings Python code carries for envelope splits; nothing reads them.
struct BudgetPolicy {
  double default_reserve_pct = 0.05;
  double min_child_budget_dollars = 0.01;
  bool complexity_weight_enabled = true;
};

// A class without state of its own (static functions only).
struct Stateless {};

// The outcome of delegated work a child reports: the result as one JSON
// value and the context updates as an object, both held parsed. The
// updates are checked when the outcome is made and never read back: the
// class has no getter for them.
struct DelegationOutcome {
  bool success = false;
  ovex::canonical::JsonValue result;
  ovex::canonical::JsonValue::Object context_updates;
  std::optional<std::string> error;
};

QUORVEL_ORCH_CLASS(OrchVirnEngineConfig, tamrix::governance::VirnEngineConfig);
QUORVEL_ORCH_CLASS(OrchDelegateResult, tamrix::governance::DelegateResult);
QUORVEL_ORCH_CLASS(OrchVirnEngine, std::shared_ptr<tamrix::governance::VirnEngine>);

QUORVEL_ORCH_CLASS(OrchVirnMcpBridge, std::shared_ptr<virn::McpGovernanceBridge>);
QUORVEL_ORCH_CLASS(OrchToolPolicy, virn::ToolPolicy);
QUORVEL_ORCH_CLASS(OrchMcpVerdict, virn::McpVerdict);
QUORVEL_ORCH_CLASS(OrchAgentContext, virn::AgentSpendContext);

QUORVEL_ORCH_CLASS(OrchL3VerdictSource, tamrix::orchestration::L3VerdictSource);
QUORVEL_ORCH_CLASS(OrchL3LayerResult, tamrix::orchestration::L3LayerResult);
QUORVEL_ORCH_CLASS(OrchL3Verdict, tamrix::orchestration::L3Verdict);

QUORVEL_ORCH_CLASS(OrchEnvelopeAllocator, Stateless);
QUORVEL_ORCH_CLASS(OrchChildAllocation, tamrix::planning::ChildAllocation);
QUORVEL_ORCH_CLASS(OrchBudgetEvaluator, Stateless);
QUORVEL_ORCH_CLASS(OrchBudgetPolicy, BudgetPolicy);

QUORVEL_ORCH_CLASS(OrchDelegationMessage, tamrix::orchestration::DelegationMessage);
QUORVEL_ORCH_CLASS(OrchClarificationMessage, tamrix::orchestration::ClarificationMessage);
QUORVEL_ORCH_CLASS(OrchEscalationMessage, tamrix::orchestration::EscalationMessage);
QUORVEL_ORCH_CLASS(OrchDelegationPriority, tamrix::orchestration::DelegationPriority);
QUORVEL_ORCH_CLASS(OrchEscalationSeverity, tamrix::orchestration::EscalationSeverity);
QUORVEL_ORCH_CLASS(OrchEscalationAction, tamrix::orchestration::EscalationAction);
QUORVEL_ORCH_CLASS(OrchDelegationResult, DelegationOutcome);

QUORVEL_ORCH_CLASS(OrchReasoningStore, std::shared_ptr<tamrix::orchestration::ReasoningStore>);
QUORVEL_ORCH_CLASS(OrchTraceEmitter, std::shared_ptr<tamrix::orchestration::ReasoningStore>);
QUORVEL_ORCH_CLASS(OrchReasoningRecord, tamrix::orchestration::ReasoningRecord);
QUORVEL_ORCH_CLASS(OrchOrchestrationDecision, tamrix::orchestration::OrchestrationDecision);

// A zone name ("auto_approved", "flagged", "held", "blocked"), exactly.
std::optional<tamrix::orchestration::L3Zone> parse_l3_zone(std::string_view text);

}  // namespace quorvel::python::orchestration
