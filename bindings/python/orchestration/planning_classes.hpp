// The orchestration area's classes of planning vocabulary, each made once
// per process by the frame (Class<Def>):
//
//   OrchSubtask, OrchDesignedAgentSpec, OrchAgentCapability,
//   OrchCapabilityMatcher, OrchContextInjector, OrchInjectionMethod,
//   OrchInjectionResult, OrchResearchResult,
//   OrchStructuredRequest, OrchSummarizerConfig,
//   OrchSummarizedContext                        (design_classes.cpp)
//   OrchComposedPlan, OrchComposedNode, OrchComposedEdge,
//   OrchComposedEdgeType, OrchRecompositionAction,
//   OrchRecompositionResult, OrchRecoveryStrategy (plan_classes.cpp)
//   OrchDiagnosisCategory, OrchDiagnosis          (diagnosis_classes.cpp)
//   OrchCallerEventWire, OrchTaodResultWire       (wire_classes.cpp)
//   OrchMonitorConfig, OrchMonitorResult,
//   OrchPlanMonitor                               (monitor_classes.cpp)
//   OrchSupervisorConfig, OrchSupervisorResult,
//   OrchGovernedSupervisor                        (monitor_classes.cpp)
//
// All are values holding a copy of their record, fixed at creation (no
// setters); getters give fresh Python values or new instances holding
// copies. Refusals:
//   from_json (every class that has it)  ValueError "JSON error: <reader's
//                                 fault> at line L column C"; no graph check
//                                 on a plan
//   OrchSubtask                   ValueError "complexity must be in [0.0, 1.0]"
//   OrchStructuredRequest         ValueError "invalid schema JSON: <fault>"
//   OrchSummarizerConfig          OverflowError for a size below 0 or past 2^64-1
//   OrchComposedEdge(Type)        ValueError "unknown edge type: '<text>'"
//   OrchRecoveryStrategy,
//   OrchRecompositionResult       ValueError "unknown recovery strategy: '<text>'"
//   OrchDiagnosisCategory,
//   OrchDiagnosis                 ValueError "unknown diagnosis category: '<text>'",
//                                 then the strategy's, then "invalid JSON: <fault>"
//   OrchCallerEventWire           ValueError "invalid JSON: <fault>" for the
//                                 JSON text of tool arguments and results;
//                                 OverflowError for an iteration past u32
//   OrchContextInjector.inject_deterministic
//                                 RuntimeError "required context key(s)
//                                 missing: <keys>"
//   OrchPlanMonitor               ValueError for half a governance pair and
//                                 from the governance-required posture;
//                                 RuntimeError "orchestration failed: ..."
//                                 when the loop stops with an error (a plan
//                                 that runs without success is a result)
//   OrchGovernedSupervisor        ValueError "unknown clearance level: ..."
//                                 and "invalid JSON: ..." (build_result),
//                                 the posture's ValueError (run);
//                                 RuntimeError "orchestration failed: ..."
// A list argument given as a str is refused with TypeError. Nothing here
// checks a node identifier against a plan (recomposition actions, composed
// edges and subtask dependencies hold them as given); OrchStructuredRequest,
// OrchSummarizerConfig and OrchSummarizedContext are values no call of the
// module reads.
//
// Thread safety: every call holds the interpreter lock for its length and
// never releases it, except OrchPlanMonitor.run: it holds a shared borrow of
// the monitor (OrchGovernedSupervisor.run: of the supervisor) and runs with
// the lock released, taking it back for each call
// of the node executor (so with_governance from there is "Already
// borrowed"). The monitor is held behind a shared handle that
// with_governance replaces, so a run keeps the monitor it started with.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/frame.hpp"
#include "orchestration/orch_frame.hpp"
#include "ovex/canonical.hpp"
#include "tamrix/executor/caller_event_wire.hpp"
#include "tamrix/orchestration/plan_monitor.hpp"
#include "tamrix/planning/capability_matcher.hpp"
#include "tamrix/planning/context_injection.hpp"
#include "tamrix/planning/planning_answers.hpp"

namespace quorvel::python::orchestration {

namespace planning = tamrix::planning;

// OrchContextInjector holds nothing.
struct NoState {};

// An injection result as Python reads it: the keys as exact str objects
// (a result of the engine's texts gets them made once), so a choice made
// where the caller's keys are needs no copy of their texts. Released with
// the interpreter lock held, as every object's value is.
struct InjectionKeys {
  std::vector<frame::Ref> selected_keys;
  std::vector<frame::Ref> excluded_keys;
  planning::InjectionMethod method = planning::InjectionMethod::Deterministic;
};

// The settings of one structured model request as Python code carries
// them; no call of the module reads them. The schema is held parsed.
struct StructuredRequest {
  std::string user_message;
  std::optional<std::string> system_prompt;
  std::optional<std::string> model;
  ovex::canonical::JsonValue response_schema;
  std::uint32_t max_retries = 2;
};

// Size limits of a context summary, in characters; values only, no
// summary is made from them here.
struct SummarizerConfig {
  std::uint64_t max_total_chars = 10000;
  std::uint64_t max_value_chars = 2000;
};

// A summarised context: which keys were kept, shortened and left out, and
// the resulting context. Nothing in the module makes one.
struct SummarizedContext {
  std::vector<std::string> preserved_keys;
  std::vector<std::string> summarized_keys;
  std::vector<std::string> dropped_keys;
  ovex::canonical::JsonValue::Object context;
};

QUORVEL_ORCH_CLASS(OrchSubtask, planning::Subtask);
QUORVEL_ORCH_CLASS(OrchDesignedAgentSpec, planning::DesignedAgentSpec);
QUORVEL_ORCH_CLASS(OrchAgentCapability, planning::AgentCapability);
QUORVEL_ORCH_CLASS(OrchCapabilityMatcher, planning::CapabilityMatcher);
QUORVEL_ORCH_CLASS(OrchContextInjector, NoState);
QUORVEL_ORCH_CLASS(OrchInjectionMethod, planning::InjectionMethod);
QUORVEL_ORCH_CLASS(OrchInjectionResult, InjectionKeys);
QUORVEL_ORCH_CLASS(OrchResearchResult, planning::ResearchResult);
QUORVEL_ORCH_CLASS(OrchStructuredRequest, StructuredRequest);
QUORVEL_ORCH_CLASS(OrchSummarizerConfig, SummarizerConfig);
QUORVEL_ORCH_CLASS(OrchSummarizedContext, SummarizedContext);
QUORVEL_ORCH_CLASS(OrchComposedPlan, planning::ComposedPlan);
QUORVEL_ORCH_CLASS(OrchComposedNode, planning::ComposedNode);
QUORVEL_ORCH_CLASS(OrchComposedEdge, planning::ComposedEdge);
QUORVEL_ORCH_CLASS(OrchComposedEdgeType, planning::EdgeType);
QUORVEL_ORCH_CLASS(OrchRecompositionAction, planning::RecompositionAction);
QUORVEL_ORCH_CLASS(OrchRecompositionResult, planning::RecompositionResult);
QUORVEL_ORCH_CLASS(OrchRecoveryStrategy, planning::RecoveryStrategy);
QUORVEL_ORCH_CLASS(OrchDiagnosisCategory, planning::DiagnosisCategory);
QUORVEL_ORCH_CLASS(OrchDiagnosis, planning::Diagnosis);

// A recovery strategy named in any case ("Abort"), as its value; refusal:
// ValueError "unknown recovery strategy: '<text>'" with the text as passed.
bool read_strategy(std::string_view text, planning::RecoveryStrategy& out);
// "retry", "replace", "skip", "restructure", "abort".
std::string strategy_name(planning::RecoveryStrategy s);
QUORVEL_ORCH_CLASS(OrchCallerEventWire, tamrix::executor::CallerEventWire);
QUORVEL_ORCH_CLASS(OrchTaodResultWire, tamrix::executor::TaodResultWire);
QUORVEL_ORCH_CLASS(OrchMonitorConfig, tamrix::orchestration::MonitorConfig);
QUORVEL_ORCH_CLASS(OrchMonitorResult, tamrix::orchestration::MonitorResult);
QUORVEL_ORCH_CLASS(OrchPlanMonitor, std::shared_ptr<const tamrix::orchestration::PlanMonitor>);

// A supervisor and the outbound gate with_outbound_governance installed on
// the model calls of its runs (none: the client's own, if any).
struct SupervisorState {
  tamrix::governance::GovernedSupervisor supervisor;
  tamrix::executor::InterceptorHandle outbound;
};
QUORVEL_ORCH_CLASS(OrchSupervisorConfig, tamrix::governance::SupervisorConfig);
QUORVEL_ORCH_CLASS(OrchSupervisorResult, tamrix::governance::SupervisorResult);
QUORVEL_ORCH_CLASS(OrchGovernedSupervisor, SupervisorState);

// The node executor of both run methods over a Python callable
// `execute_node(node, spec_json or None)`: the lock taken for each call
// alone; an exception is the node's failure "Python callback failed:
// <type>: <message>"; a return that is not a str counts as "{}". Needs the
// lock (it keeps a reference).
std::shared_ptr<tamrix::orchestration::NodeDelegate> python_node_executor(PyObject* execute_node);


// A new str list of `items`, in order.
PyObject* str_list(const std::vector<std::string>& items);

// JSON text read into a value by `read`, or ValueError "JSON error: <text>".
template <class T, class Read>
bool read_json_arg(std::string_view text, Read&& read, T& out) {
  auto r = read(text);
  if (!r) {
    frame::raise(PyExc_ValueError, "JSON error: " + r.error());
    return false;
  }
  out = std::move(*r);
  return true;
}

}  // namespace quorvel::python::orchestration
