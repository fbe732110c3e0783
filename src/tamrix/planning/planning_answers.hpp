// The planning vocabulary the engines ask an LLM for, and the readers of
// its answers: subtasks of a decomposition, a failure diagnosis, a designed
// agent specification, a recomposition (recovery actions), the composed
// plan the composer builds, and the kind of an orchestration decision as
// reasoning records print it. Each answer has a JSON Schema that goes into
// the structured request's prompt.
//
//   auto subtasks = parse_decomposition(answer);   // answer: a JSON value
//   // {"subtasks": []} -> Err "structured output parsing failed after 0 retries: subtasks array is empty"
//   auto spec = read_designed_agent_spec(R"({"name": "a", ...})");
//   OrchestrationDecision::design(false, "parse CSV").to_string()
//     -> "Design: matched agent-spec for \"parse CSV\""
//
// The value readers (parse_decomposition, parse_diagnosis) fail with
// StructuredOutputParse carrying 0 retries; the text readers
// (read_designed_agent_spec, read_recomposition_result) give the JSON
// reader's "<reason> at line L column C", which the structured request
// quotes on its next attempt. All functions are pure and thread-safe;
// the records are plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/executor/structured_llm/orchestration_error.hpp"

namespace quorvel::tamrix::planning {

using executor::OrchestrationError;

struct Subtask {
  std::string description;
  std::vector<std::string> capabilities;
  double complexity = 0.0;  // within [0.0, 1.0] once read
  std::vector<std::uint64_t> dependencies;  // 0-based subtask indices
  std::vector<std::string> required_context_keys;
  friend bool operator==(const Subtask&, const Subtask&) = default;
};

enum class DiagnosisCategory : std::uint8_t { Transient, Permanent, Resource, Dependency, Configuration };
enum class RecoveryStrategy : std::uint8_t { Retry, Replace, Skip, Restructure, Abort };

// "TRANSIENT" ... "CONFIGURATION" / "RETRY" ... "ABORT": the answer's names.
std::string_view wire_name(DiagnosisCategory category) noexcept;
std::string_view wire_name(RecoveryStrategy strategy) noexcept;
// "Transient" ... / "Retry" ...: the names prompts and logs show.
std::string_view display_name(DiagnosisCategory category) noexcept;
std::string_view display_name(RecoveryStrategy strategy) noexcept;

struct Diagnosis {
  DiagnosisCategory category = DiagnosisCategory::Transient;
  std::string root_cause;
  RecoveryStrategy suggested_strategy = RecoveryStrategy::Retry;
  bool retryable = false;
  core::Value context;  // as the answer gave it, null included
  friend bool operator==(const Diagnosis&, const Diagnosis&) = default;
};

struct DesignedAgentSpec {
  std::string name;
  std::string description;
  std::vector<std::string> capabilities;
  std::vector<std::string> tool_ids;
  std::optional<std::string> system_prompt;
  bool is_novel = false;  // designed anew (true) or matched to a known agent
  friend bool operator==(const DesignedAgentSpec&, const DesignedAgentSpec&) = default;
};

// One recovery action, tagged in JSON by "type".
struct RecompositionAction {
  struct RetryNode {  // "retry_node"
    std::string node_id;
    friend bool operator==(const RetryNode&, const RetryNode&) = default;
  };
  struct ReplaceNode {  // "replace_node"
    std::string old_node_id;
    std::string new_description;
    std::vector<std::string> new_capabilities;
    friend bool operator==(const ReplaceNode&, const ReplaceNode&) = default;
  };
  struct SkipNode {  // "skip_node"
    std::string node_id;
    std::string reason;
    friend bool operator==(const SkipNode&, const SkipNode&) = default;
  };
  struct AddNode {  // "add_node"
    std::string description;
    std::vector<std::string> capabilities;
    std::vector<std::string> depends_on;
    friend bool operator==(const AddNode&, const AddNode&) = default;
  };
  struct RemoveNode {  // "remove_node"
    std::string node_id;
    friend bool operator==(const RemoveNode&, const RemoveNode&) = default;
  };
  struct AbortPlan {  // "abort_plan"
    std::string reason;
    friend bool operator==(const AbortPlan&, const AbortPlan&) = default;
  };
  std::variant<RetryNode, ReplaceNode, SkipNode, AddNode, RemoveNode, AbortPlan> action;
  friend bool operator==(const RecompositionAction&, const RecompositionAction&) = default;
};

struct RecompositionResult {
  RecoveryStrategy strategy = RecoveryStrategy::Retry;
  std::string description;
  std::vector<RecompositionAction> actions;
  friend bool operator==(const RecompositionResult&, const RecompositionResult&) = default;
};

enum class EdgeType : std::uint8_t { DataDependency, CompletionDependency };
// "data_dependency", "completion_dependency".
std::string_view edge_type_name(EdgeType type) noexcept;

struct ComposedNode {
  std::string node_id;  // "node-<index>"
  std::string description;
  std::optional<DesignedAgentSpec> spec;  // carried in memory, not in the JSON form
  std::uint64_t subtask_index = 0;
  bool optional = false;
  friend bool operator==(const ComposedNode&, const ComposedNode&) = default;
};

struct ComposedEdge {
  std::string from;
  std::string to;
  EdgeType edge_type = EdgeType::DataDependency;
  friend bool operator==(const ComposedEdge&, const ComposedEdge&) = default;
};

struct ComposedPlan {
  std::string name;
  std::vector<ComposedNode> nodes;
  std::vector<ComposedEdge> edges;
  friend bool operator==(const ComposedPlan&, const ComposedPlan&) = default;
};

// {"edges": [{"edge_type", "from", "to"}], "name", "nodes": [{"description",
// "node_id", "optional", "subtask_index"}]}; the specifications stay out.
core::Value composed_plan_json(const ComposedPlan& plan);

// What a research agent answers with.
struct ResearchResult {
  std::vector<std::string> sources;
  std::vector<std::string> findings;
  std::string synthesis;
  friend bool operator==(const ResearchResult&, const ResearchResult&) = default;
};

// The record texts, without whitespace and with the members in field order
// (the Value writer would sort them): {"name","nodes":[{"node_id",
// "subtask_index","description","optional"}],"edges":[{"from","to",
// "edge_type"}]} without the specifications; an action as {"type":<tag>,
// <its fields>}; a result as {"strategy":<wire name>,"description",
// "actions"}; {"sources","findings","synthesis"}. Never fail.
std::string composed_plan_text(const ComposedPlan& plan);
std::string recomposition_action_text(const RecompositionAction& action);
std::string recomposition_result_text(const RecompositionResult& result);
std::string research_result_text(const ResearchResult& result);
// The tag of an action: "retry_node" ... "abort_plan".
std::string_view action_tag(const RecompositionAction& action) noexcept;

// The kind of an LLM-driven orchestration decision.
class OrchestrationDecision {
 public:
  struct Decomposition {
    std::size_t subtask_count = 0;
    friend bool operator==(const Decomposition&, const Decomposition&) = default;
  };
  struct Design {
    bool is_novel = false;
    std::string subtask_description;
    friend bool operator==(const Design&, const Design&) = default;
  };
  struct Recomposition {
    std::string strategy;
    std::size_t action_count = 0;
    friend bool operator==(const Recomposition&, const Recomposition&) = default;
  };
  struct ContextInjection {
    std::string method;
    std::size_t selected_key_count = 0;
    friend bool operator==(const ContextInjection&, const ContextInjection&) = default;
  };
  struct Escalation {
    std::string action;
    friend bool operator==(const Escalation&, const Escalation&) = default;
  };
  using Detail = std::variant<Decomposition, Design, Recomposition, ContextInjection, Escalation>;

  static OrchestrationDecision decomposition(std::size_t subtask_count) { return {Decomposition{subtask_count}}; }
  static OrchestrationDecision design(bool is_novel, std::string description) {
    return {Design{is_novel, std::move(description)}};
  }
  static OrchestrationDecision recomposition(std::string strategy, std::size_t action_count) {
    return {Recomposition{std::move(strategy), action_count}};
  }
  static OrchestrationDecision context_injection(std::string method, std::size_t selected_key_count) {
    return {ContextInjection{std::move(method), selected_key_count}};
  }
  static OrchestrationDecision escalation(std::string action) { return {Escalation{std::move(action)}}; }

  const Detail& detail() const noexcept { return detail_; }
  // "Decomposition: split objective into <n> subtasks",
  // "Design: novel|matched agent-spec for \"<description>\"",
  // "Recomposition: chose <strategy> strategy (<n> actions)",
  // "ContextInjection: <method> selected <n> keys", "Escalation: action=<action>".
  std::string to_string() const;
  friend bool operator==(const OrchestrationDecision&, const OrchestrationDecision&) = default;

 private:
  OrchestrationDecision(Detail detail) : detail_(std::move(detail)) {}
  Detail detail_;
};

// The answer schemas (JSON Schema objects; members serialise in key order).
core::Value decomposition_schema();
core::Value diagnosis_schema();
core::Value composition_schema();
core::Value design_schema();
core::Value recomposition_schema();

// The subtasks of a decomposition answer, in answer order. Errors
// (StructuredOutputParse, 0 retries), the first one ends the read:
// "missing or invalid 'subtasks' array", "subtasks array is empty",
// "subtask[i]: <reader text>" (missing field `x`, invalid type: ...,
// invalid length n, expected struct Subtask with 5 elements), then per
// subtask in this order "subtask[i]: complexity <c> not in [0.0, 1.0]",
// "subtask[i]: empty description" (blank counts as empty),
// "subtask[i]: dependency index <d> out of bounds (max <n - 1>)".
// Self, forward and repeated dependencies are accepted.
Result<std::vector<Subtask>, OrchestrationError> parse_decomposition(const core::Value& answer);

// The decomposer's reader of the reply text, in one pass without building
// a JSON value: a text that is not JSON gives the codec's error text (the
// structured request asks again); a JSON text gives what
// parse_decomposition gives for its value.
Result<Result<std::vector<Subtask>, OrchestrationError>, std::string> read_decomposition_answer(std::string_view text);

// A diagnosis answer: an object with the five members (others ignored) or
// an array of five; category and strategy as a wire name or a one-member
// object keyed by one. Error: StructuredOutputParse (0 retries)
// "diagnosis: <reader text>".
Result<Diagnosis, OrchestrationError> parse_diagnosis(const core::Value& answer);

// A designed agent specification from JSON text: an object (name,
// description, capabilities and tool_ids required; system_prompt absent or
// null; is_novel absent is false; other keys ignored; a key twice is
// "duplicate field `k`") or an array in field order whose is_novel may be
// left off. Only white space may follow. Error: the reader's text.
Result<DesignedAgentSpec, std::string> read_designed_agent_spec(std::string_view text);

// A recomposition from JSON text: strategy (a wire name of
// RecoveryStrategy), description and actions, each action an object
// tagged by "type" with the fields its kind needs, or an array of its type
// and then exactly those fields in order (["skip_node", "a"]: "invalid
// length 1, expected struct variant RecompositionAction::SkipNode with 2
// elements"). Error: the reader's text (missing or duplicate field, wrong
// type, unknown variant, trailing characters).
Result<RecompositionResult, std::string> read_recomposition_result(std::string_view text);

// One action of that form, alone.
Result<RecompositionAction, std::string> read_recomposition_action(std::string_view text);

// A composed plan in the form composed_plan_text writes (or its records as
// arrays in field order); every key required, a key twice refused, others
// skipped; "edge_type" exactly a name of edge_type_name (or a one-member
// object of it with null). Nodes come without specification; no graph
// check. Error: the reader's text.
Result<ComposedPlan, std::string> read_composed_plan(std::string_view text);

// {"sources": [...], "findings": [...], "synthesis": "..."}, all required,
// or [sources, findings, synthesis]. Error: the reader's text.
Result<ResearchResult, std::string> read_research_result(std::string_view text);

}  // namespace quorvel::tamrix::planning
