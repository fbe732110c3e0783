// The planning engines: five small LLM-backed components the plan monitor
// calls in turn. Each builds its fixed system prompt and a user prompt from
// its inputs, makes at most one structured request (structured_llm_request,
// without a model, with the engine's retry count) and validates or maps the
// answer.
//
//   TaskDecomposer decomposer(context, 2);
//   auto subtasks = co_await decomposer.decompose("Summarise the report", {"report"});
//   AgentDesigner designer(context, CapabilityMatcher{}, SpawnPolicyConfig{});
//   auto outcome = co_await designer.design(subtasks->at(0), 1.0);
//   PlanComposer composer(context, 2);
//   auto plan = co_await composer.compose(*subtasks, {*outcome});
//
// Errors (OrchestrationError): the structured request's own (LlmCallFailed,
// GovernanceViolation, StructuredOutputParse after the last attempt) pass
// through unchanged; the engines add Configuration "objective cannot be
// empty", PlanValidation for the composer's zero-subtask, out-of-bounds and
// self-edge cases, and StructuredOutputParse with 0 retries for every other
// shape problem of an answer. Prompts are plain formatting: inputs are
// neither truncated nor escaped.
//
// Thread safety: an engine holds no state between calls; one engine and
// its shared client may serve any number of concurrent calls. The engine
// and the arguments must outlive each await.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tamrix/executor/structured_llm/structured_llm_request.hpp"
#include "tamrix/planning/capability_matcher.hpp"
#include "tamrix/planning/planning_answers.hpp"

namespace quorvel::tamrix::planning {

using executor::StructuredLlmContext;

// The retry count the designer's request always uses.
inline constexpr std::uint32_t kDesignerRetries = 2;

struct SpawnPolicyConfig {
  double complexity_threshold = 0.5;
  std::uint64_t tool_count_threshold = 3;
  double min_budget_pct = 0.10;
  friend bool operator==(const SpawnPolicyConfig&, const SpawnPolicyConfig&) = default;
};

enum class SpawnDecision : std::uint8_t { Spawn, Inline };

// Inline when `budget_fraction` is not finite or below min_budget_pct;
// else spawn when a capability matched, or the complexity is above
// complexity_threshold, or the subtask has more capabilities than
// tool_count_threshold; else inline.
SpawnDecision decide_spawn(const Subtask& subtask, const SpawnPolicyConfig& config, double budget_fraction,
                           bool has_match) noexcept;

struct DesignOutcome {
  SpawnDecision decision = SpawnDecision::Inline;
  std::optional<DesignedAgentSpec> spec;  // present only for Spawn
  friend bool operator==(const DesignOutcome&, const DesignOutcome&) = default;
};

// What the decomposer, composer, diagnoser and recomposer each hold: the
// context of their requests and the retry count passed to every one.
class RetryingEngine {
 protected:
  RetryingEngine(StructuredLlmContext context, std::uint32_t max_retries)
      : context_(std::move(context)), max_retries_(max_retries) {}
  StructuredLlmContext context_;
  std::uint32_t max_retries_;
};

class TaskDecomposer : private RetryingEngine {
 public:
  TaskDecomposer(StructuredLlmContext context, std::uint32_t max_retries)
      : RetryingEngine(std::move(context), max_retries) {}
  // The subtasks of `objective` (sent untrimmed; blank fails with
  // Configuration "objective cannot be empty" before any request), the
  // context keys listed in the prompt. The answer is read by
  // read_decomposition_answer, with parse_decomposition's outcomes.
  boost::asio::awaitable<Result<std::vector<Subtask>, OrchestrationError>> decompose(
      std::string_view objective, const std::vector<std::string>& context_keys) const;

};

class AgentDesigner {
 public:
  AgentDesigner(StructuredLlmContext context, CapabilityMatcher registry, SpawnPolicyConfig policy)
      : context_(std::move(context)), registry_(std::move(registry)), policy_(policy) {}
  // Inline (no specification) when decide_spawn says so; else the first
  // registry match as a specification without a request (is_novel false);
  // else one design request whose answer comes back with is_novel true.
  boost::asio::awaitable<Result<DesignOutcome, OrchestrationError>> design(const Subtask& subtask,
                                                                           double budget_fraction) const;

 private:
  StructuredLlmContext context_;
  CapabilityMatcher registry_;
  SpawnPolicyConfig policy_;
};

class PlanComposer : private RetryingEngine {
 public:
  PlanComposer(StructuredLlmContext context, std::uint32_t max_retries)
      : RetryingEngine(std::move(context), max_retries) {}
  // A plan of one node per subtask ("node-<i>"), the outcome at index i
  // lending its specification to node i, and the answer's edges (or, when
  // it lists none, one data edge per dependency); a (from, to) pair is
  // kept once. Cycles are not looked for here.
  boost::asio::awaitable<Result<ComposedPlan, OrchestrationError>> compose(
      const std::vector<Subtask>& subtasks, const std::vector<DesignOutcome>& outcomes) const;

};

class FailureDiagnoser : private RetryingEngine {
 public:
  FailureDiagnoser(StructuredLlmContext context, std::uint32_t max_retries)
      : RetryingEngine(std::move(context), max_retries) {}
  // The answer read by parse_diagnosis.
  boost::asio::awaitable<Result<Diagnosis, OrchestrationError>> diagnose(
      std::string_view error, const std::optional<std::string>& node_id,
      const std::optional<std::string>& plan_context) const;

};

class PlanRecomposer : private RetryingEngine {
 public:
  PlanRecomposer(StructuredLlmContext context, std::uint32_t max_retries)
      : RetryingEngine(std::move(context), max_retries) {}
  // The answer read by read_recomposition_result; one without actions fails
  // with StructuredOutputParse (0 retries) "recomposition produced zero
  // actions".
  boost::asio::awaitable<Result<RecompositionResult, OrchestrationError>> recompose(
      const Diagnosis& diagnosis, std::string_view node_id, const std::optional<std::string>& topology) const;

};

// Texts the engines send, exact.
extern const std::string_view kDecomposerSystemPrompt;
extern const std::string_view kDesignerSystemPrompt;
extern const std::string_view kComposerSystemPrompt;
extern const std::string_view kDiagnoserSystemPrompt;
extern const std::string_view kRecomposerSystemPrompt;

}  // namespace quorvel::tamrix::planning
