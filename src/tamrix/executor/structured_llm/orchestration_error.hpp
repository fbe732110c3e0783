// OrchestrationError: the error of the orchestration layer (plans, agent
// lifecycle, context projection, budget envelopes, clearance, governance
// hooks and the structured LLM request). Its text is what the orchestration
// bindings raise, so each kind prints one fixed wording.
//
//   OrchestrationError::structured_output_parse(2, "attempt 3: parse error: x").to_string()
//     -> "structured output parsing failed after 2 retries: attempt 3: parse error: x"
//   OrchestrationError::required_context_keys_missing({"a", "b"}).to_string()
//     -> "required context key(s) missing: a, b"
//   OrchestrationError::clearance_violation(0, 1).to_string()
//     -> "clearance violation: agent level 0 < required 1"
//
// UUIDs are carried as their 36-character hyphenated lower-case text. A
// plain value on common/error_skeleton.hpp; display never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"

namespace quorvel::tamrix::executor {

struct OrchestrationErrorKinds {
  enum class Kind : std::uint8_t {
    LlmCallFailed,
    StructuredOutputParse,
    EmptyResponse,
    PlanValidation,
    PlanModificationRejected,
    PlanState,
    AgentSpawnFailed,
    MaxAgentsExceeded,
    AgentInstanceNotFound,
    InvalidStateTransition,
    RequiredContextKeysMissing,
    ContextWriteDenied,
    ProjectionNotSubset,
    MessageRouting,
    Channel,
    InsufficientBudget,
    InvalidAllocation,
    Configuration,
    Timeout,
    Internal,
    ClearanceViolation,
    EnvelopeAdapter,
    CascadeFailed,
    BypassRequired,
    DerelictionDetected,
    VacancyDetected,
    GovernanceViolation,
  };
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct LlmCallFailed : Text {};
  struct StructuredOutputParse {
    std::uint32_t retries = 0;
    std::string message;
    friend bool operator==(const StructuredOutputParse&, const StructuredOutputParse&) = default;
  };
  struct EmptyResponse {
    friend bool operator==(const EmptyResponse&, const EmptyResponse&) = default;
  };
  struct PlanValidation : Text {};
  struct PlanModificationRejected : Text {};
  struct PlanState {
    std::string state;
    std::string expected;
    friend bool operator==(const PlanState&, const PlanState&) = default;
  };
  struct AgentSpawnFailed : Text {};
  struct MaxAgentsExceeded {
    std::size_t limit = 0;
    std::size_t active = 0;
    friend bool operator==(const MaxAgentsExceeded&, const MaxAgentsExceeded&) = default;
  };
  struct AgentInstanceNotFound : Text {};  // the instance id
  struct InvalidStateTransition : Text {};
  struct RequiredContextKeysMissing {
    std::vector<std::string> keys;
    friend bool operator==(const RequiredContextKeysMissing&, const RequiredContextKeysMissing&) = default;
  };
  struct ContextWriteDenied : Text {};  // the key
  struct ProjectionNotSubset : Text {};
  struct MessageRouting : Text {};
  struct Channel : Text {};
  struct InsufficientBudget {
    std::string dimension;
    std::string requested;
    std::string available;
    friend bool operator==(const InsufficientBudget&, const InsufficientBudget&) = default;
  };
  struct InvalidAllocation : Text {};
  struct Configuration : Text {};
  struct Timeout : Text {};
  struct Internal : Text {};
  struct ClearanceViolation {
    std::uint8_t agent_level = 0;
    std::uint8_t required = 0;
    friend bool operator==(const ClearanceViolation&, const ClearanceViolation&) = default;
  };
  struct EnvelopeAdapter : Text {};
  struct CascadeFailed : Text {};
  struct BypassRequired : Text {};  // the held action id
  struct DerelictionDetected {
    std::string agent;  // UUID
    std::string duty;
    friend bool operator==(const DerelictionDetected&, const DerelictionDetected&) = default;
  };
  struct VacancyDetected : Text {};  // the agent id
  struct GovernanceViolation : Text {};
  using Detail =
      std::variant<LlmCallFailed, StructuredOutputParse, EmptyResponse, PlanValidation, PlanModificationRejected,
                   PlanState, AgentSpawnFailed, MaxAgentsExceeded, AgentInstanceNotFound, InvalidStateTransition,
                   RequiredContextKeysMissing, ContextWriteDenied, ProjectionNotSubset, MessageRouting, Channel,
                   InsufficientBudget, InvalidAllocation, Configuration, Timeout, Internal, ClearanceViolation,
                   EnvelopeAdapter, CascadeFailed, BypassRequired, DerelictionDetected, VacancyDetected,
                   GovernanceViolation>;
  static constexpr std::string_view kKindNames[] = {
      "LlmCallFailed",       "StructuredOutputParse", "EmptyResponse",     "PlanValidation",
      "PlanModificationRejected", "PlanState",        "AgentSpawnFailed",  "MaxAgentsExceeded",
      "AgentInstanceNotFound", "InvalidStateTransition", "RequiredContextKeysMissing", "ContextWriteDenied",
      "ProjectionNotSubset", "MessageRouting",        "Channel",           "InsufficientBudget",
      "InvalidAllocation",   "Configuration",         "Timeout",           "Internal",
      "ClearanceViolation",  "EnvelopeAdapter",       "CascadeFailed",     "BypassRequired",
      "DerelictionDetected", "VacancyDetected",       "GovernanceViolation"};
};

class OrchestrationError : public common::ErrorBase<OrchestrationErrorKinds> {
 public:
  // "LLM call failed: <text>"
  static OrchestrationError llm_call_failed(std::string text) { return make<LlmCallFailed>(std::move(text)); }
  // "structured output parsing failed after <retries> retries: <message>"
  static OrchestrationError structured_output_parse(std::uint32_t retries, std::string message) {
    return OrchestrationError(StructuredOutputParse{retries, std::move(message)});
  }
  // "LLM returned empty response"
  static OrchestrationError empty_response() { return OrchestrationError(EmptyResponse{}); }
  // "plan validation failed: <text>"
  static OrchestrationError plan_validation(std::string text) { return make<PlanValidation>(std::move(text)); }
  // "plan modification rejected: <text>"
  static OrchestrationError plan_modification_rejected(std::string text) {
    return make<PlanModificationRejected>(std::move(text));
  }
  // "plan in state <state>, expected <expected>"
  static OrchestrationError plan_state(std::string state, std::string expected) {
    return OrchestrationError(PlanState{std::move(state), std::move(expected)});
  }
  // "agent spawn failed: <text>"
  static OrchestrationError agent_spawn_failed(std::string text) { return make<AgentSpawnFailed>(std::move(text)); }
  // "max agents exceeded: limit <limit>, currently active <active>"
  static OrchestrationError max_agents_exceeded(std::size_t limit, std::size_t active) {
    return OrchestrationError(MaxAgentsExceeded{limit, active});
  }
  // "agent instance not found: <id>"
  static OrchestrationError agent_instance_not_found(std::string id) {
    return make<AgentInstanceNotFound>(std::move(id));
  }
  // "invalid state transition: <text>"
  static OrchestrationError invalid_state_transition(std::string text) {
    return make<InvalidStateTransition>(std::move(text));
  }
  // "required context key(s) missing: <keys joined by ", ">"
  static OrchestrationError required_context_keys_missing(std::vector<std::string> keys) {
    return OrchestrationError(RequiredContextKeysMissing{std::move(keys)});
  }
  // "context write denied: key '<key>' not in write projection"
  static OrchestrationError context_write_denied(std::string key) { return make<ContextWriteDenied>(std::move(key)); }
  // "projection not subset of parent: <text>"
  static OrchestrationError projection_not_subset(std::string text) {
    return make<ProjectionNotSubset>(std::move(text));
  }
  // "message routing failed: <text>"
  static OrchestrationError message_routing(std::string text) { return make<MessageRouting>(std::move(text)); }
  // "channel error: <text>"
  static OrchestrationError channel(std::string text) { return make<Channel>(std::move(text)); }
  // "insufficient budget: <dimension> — requested <requested>, available <available>" (an em dash)
  static OrchestrationError insufficient_budget(std::string dimension, std::string requested, std::string available) {
    return OrchestrationError(InsufficientBudget{std::move(dimension), std::move(requested), std::move(available)});
  }
  // "invalid allocation: <text>"
  static OrchestrationError invalid_allocation(std::string text) { return make<InvalidAllocation>(std::move(text)); }
  // "configuration error: <text>"
  static OrchestrationError configuration(std::string text) { return make<Configuration>(std::move(text)); }
  // "operation timed out: <text>"
  static OrchestrationError timeout(std::string text) { return make<Timeout>(std::move(text)); }
  // "internal error: <text>"
  static OrchestrationError internal(std::string text) { return make<Internal>(std::move(text)); }
  // "clearance violation: agent level <agent_level> < required <required>"
  static OrchestrationError clearance_violation(std::uint8_t agent_level, std::uint8_t required) {
    return OrchestrationError(ClearanceViolation{agent_level, required});
  }
  // "envelope adapter error: <text>"
  static OrchestrationError envelope_adapter(std::string text) { return make<EnvelopeAdapter>(std::move(text)); }
  // "cascade failed: <text>"
  static OrchestrationError cascade_failed(std::string text) { return make<CascadeFailed>(std::move(text)); }
  // "bypass required for held action <id>"
  static OrchestrationError bypass_required(std::string held_action_id) {
    return make<BypassRequired>(std::move(held_action_id));
  }
  // "dereliction detected: agent <agent> failed duty '<duty>'"
  static OrchestrationError dereliction_detected(std::string agent, std::string duty) {
    return OrchestrationError(DerelictionDetected{std::move(agent), std::move(duty)});
  }
  // "vacancy detected: agent <id>"
  static OrchestrationError vacancy_detected(std::string agent_id) { return make<VacancyDetected>(std::move(agent_id)); }
  // "governance violation: <text>"
  static OrchestrationError governance_violation(std::string text) {
    return make<GovernanceViolation>(std::move(text));
  }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
  template <class K>
  static OrchestrationError make(std::string text) {
    K k;
    k.text = std::move(text);
    return OrchestrationError(std::move(k));
  }
};

}  // namespace quorvel::tamrix::executor
