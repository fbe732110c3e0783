/*
 * Runs the planning steps that consult a language model: splitting an objective, designing agents,
 * composing a plan, diagnosing a failure and choosing recovery actions. Each method builds a
 * prompt, packs it with a system prompt, schema and retry limit through inputs(), and awaits
 * structured_llm_request with a reader for the reply. What the reader rejects can be asked again;
 * checks made after the await end the call with an error. The outputs chain by position: subtask
 * i, design outcome i and node-i belong together. A diagnosis feeds the recomposer in the same
 * way.
 */
#include "tamrix/planning/planning_engines.hpp"

#include <cmath>
#include <set>
#include <utility>

#include "common/float_text.hpp"
#include "common/quote.hpp"
#include "common/white_space.hpp"

namespace quorvel::tamrix::planning {

// Asks for 0-based dependency indices and scores from 0.0 to 1.0, the ranges parse_decomposition
// enforces.
const std::string_view kDecomposerSystemPrompt =
    "You are a task decomposition engine. Break down the given objective into concrete, actionable subtasks. "
    "Each subtask should be independently executable by a specialized agent. Assign complexity scores (0.0-1.0) "
    "based on estimated difficulty. List dependencies by subtask index (0-based). Specify which context keys each "
    "subtask needs from the available set.";
const std::string_view kDesignerSystemPrompt =
    "You are an agent design engine. Given a task description, design an agent specification with appropriate "
    "name, description, capabilities, and tool list. Keep the design minimal -- only include what's needed for the "
    "specific task.";
// The two edge type names must match the strings map_composition compares with.
const std::string_view kComposerSystemPrompt =
    "You are a plan composition engine. Given subtasks with their dependencies, create an execution plan by "
    "specifying edges between nodes. Use data_dependency for output-to-input data flow, and completion_dependency "
    "when ordering matters but no data flows. Mark nodes as optional if their failure should not block the plan.";
// The category and strategy words are the wire names the diagnosis schema lists, so keep them in
// step.
const std::string_view kDiagnoserSystemPrompt =
    "You are a failure diagnosis engine. Analyze the error and classify it into one of 5 categories: TRANSIENT "
    "(retry may help), PERMANENT (will not succeed), RESOURCE (budget/quota hit), DEPENDENCY (upstream failure), "
    "CONFIGURATION (setup issue). Suggest a recovery strategy: RETRY, REPLACE, SKIP, RESTRUCTURE, or ABORT.";
// The action names are the type tags of the recomposition schema and must change with them.
const std::string_view kRecomposerSystemPrompt =
    "You are a plan recovery engine. Given a failure diagnosis and plan state, produce specific recovery actions. "
    "Choose from: retry_node, replace_node, skip_node, add_node, remove_node, abort_plan. Prefer minimal "
    "modifications that preserve the existing plan structure.";

namespace {

using core::Value;
using executor::StructuredLlmInputs;

// Copies the system prompt and takes over the prompt and schema, so the request inputs own their
// text while the coroutine is suspended.
StructuredLlmInputs inputs(std::string prompt, std::string_view system_prompt, core::Value schema,
                           std::uint32_t max_retries) {
  StructuredLlmInputs in;
  in.prompt = std::move(prompt);
  in.system_prompt = std::string(system_prompt);
  in.response_schema = std::move(schema);
  in.max_retries = max_retries;
  return in;
}

// Reports 0 retries, since these checks run after the request has finished and do not ask again.
OrchestrationError shape_error(std::string message) {
  return OrchestrationError::structured_output_parse(0, std::move(message));
}

std::string index_list(const std::vector<std::uint64_t>& indices) {
  std::string out = "[";
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(indices[i]);
  }
  return out + "]";
}

// Gives nothing for a missing member, a value that is not an integer, or a negative one. Rejecting
// negatives before the cast matters: -1 would otherwise become a huge unsigned index.
std::optional<std::uint64_t> non_negative_integer(const Value* v) {
  if (v == nullptr) return std::nullopt;
  const auto* i = v->as_integer();
  if (i == nullptr || *i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*i);
}

// The one place that spells node ids, so the ends of an edge match the ids of the nodes: index 2
// is "node-2" in both.
std::string node_id(std::uint64_t index) { return "node-" + std::to_string(index); }

// The reply mapping of the composer, once the request has given a value.
Result<ComposedPlan, OrchestrationError> map_composition(const Value& reply, const std::vector<Subtask>& subtasks,
                                                         const std::vector<DesignOutcome>& outcomes) {
  // A reply that is not an object ends with the missing name error. Past that check, object is
  // known to be non-null and is used without further tests.
  const auto* object = reply.as_object();
  const Value* name = object != nullptr ? object->get("name") : nullptr;
  if (name == nullptr || name->as_string() == nullptr) {
    return Err(shape_error("missing 'name' string in composition output"));
  }
  const std::size_t n = subtasks.size();
  std::vector<bool> optional(n, false);
  // Marks are hints: a missing list, an entry that is no index, or one past the last subtask is
  // ignored rather than refused. With 3 subtasks, [1, 7] marks only node-1.
  if (const Value* marks = object->get("optional_nodes"); marks != nullptr && marks->as_array() != nullptr) {
    for (const Value& mark : *marks->as_array()) {
      if (auto i = non_negative_integer(&mark); i && *i < n) optional[*i] = true;
    }
  }
  ComposedPlan plan;
  plan.name.assign(name->as_string()->view());
  plan.nodes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ComposedNode node;
    node.node_id = node_id(i);
    node.description = subtasks[i].description;
    // Outcomes pair with subtasks by position. A shorter list leaves the remaining nodes without a
    // specification, as does an inline outcome.
    if (i < outcomes.size()) node.spec = outcomes[i].spec;
    node.subtask_index = i;
    node.optional = optional[i];
    plan.nodes.push_back(std::move(node));
  }
  const Value* edges = object->get("edges");
  if (edges == nullptr || edges->as_array() == nullptr) {
    return Err(shape_error("missing 'edges' array in composition output"));
  }
  // Keyed on the two ends without the edge type, so the first edge between a pair wins and a later
  // one of another type is dropped.
  std::set<std::pair<std::uint64_t, std::uint64_t>> added;
  auto add = [&](std::uint64_t from, std::uint64_t to, EdgeType type) {
    if (!added.emplace(from, to).second) return;
    plan.edges.push_back(ComposedEdge{node_id(from), node_id(to), type});
  };
  // An empty edge list falls back on the subtasks' own dependencies, as data edges from the
  // dependency to the dependent. If subtask 2 depends on [0, 1], this gives node-0 -> node-2 and
  // node-1 -> node-2.
  if (edges->as_array()->empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      for (const std::uint64_t d : subtasks[i].dependencies) add(d, i, EdgeType::DataDependency);
    }
    return plan;
  }
  for (const Value& edge : *edges->as_array()) {
    const auto* e = edge.as_object();
    const auto from = non_negative_integer(e != nullptr ? e->get("from_index") : nullptr);
    if (!from) return Err(shape_error("edge missing 'from_index'"));
    // Using e without a null test is valid here, because a from index was found and that needs an
    // object.
    const auto to = non_negative_integer(e->get("to_index"));
    if (!to) return Err(shape_error("edge missing 'to_index'"));
    // compose() refuses an empty subtask list, so n is at least 1 and n - 1 in the message does
    // not wrap.
    if (*from >= n || *to >= n) {
      return Err(OrchestrationError::plan_validation("edge index out of bounds: " + std::to_string(*from) + " -> " +
                                                     std::to_string(*to) + ", max " + std::to_string(n - 1)));
    }
    if (*from == *to) {
      return Err(OrchestrationError::plan_validation("self-edge not allowed: " + std::to_string(*from) + " -> " +
                                                     std::to_string(*to)));
    }
    const Value* type = e->get("edge_type");
    if (type == nullptr || type->as_string() == nullptr) return Err(shape_error("edge missing 'edge_type'"));
    const std::string_view type_name = type->as_string()->view();
    EdgeType kind;
    if (type_name == "data_dependency") kind = EdgeType::DataDependency;
    else if (type_name == "completion_dependency") kind = EdgeType::CompletionDependency;
    else return Err(shape_error("unknown edge_type: '" + std::string(type_name) + "'"));
    add(*from, *to, kind);
  }
  return plan;
}

}  // namespace

// Budget outranks the other tests: even a matched agent runs inline when too little is left. After
// that a match, a high complexity or a long capability list is each enough to spawn.
SpawnDecision decide_spawn(const Subtask& subtask, const SpawnPolicyConfig& config, double budget_fraction,
                           bool has_match) noexcept {
  // NaN compares false with everything and would pass the minimum test, hence the separate finite
  // check. The minimum is compared unscaled, so it is a fraction like the budget: 0.05 stands for
  // 5%.
  if (!std::isfinite(budget_fraction) || budget_fraction < config.min_budget_pct) return SpawnDecision::Inline;
  if (has_match) return SpawnDecision::Spawn;
  // Both limits are strict: with a threshold of 0.5, complexity 0.5 does not spawn by itself and
  // 0.51 does.
  if (subtask.complexity > config.complexity_threshold) return SpawnDecision::Spawn;
  if (subtask.capabilities.size() > config.tool_count_threshold) return SpawnDecision::Spawn;
  return SpawnDecision::Inline;
}

// The awaitable starts only when awaited and takes its arguments by view and reference, so the
// caller must keep them alive until it completes. This holds for the other engines too.
boost::asio::awaitable<Result<std::vector<Subtask>, OrchestrationError>> TaskDecomposer::decompose(
    std::string_view objective, const std::vector<std::string>& context_keys) const {
  // Trimming serves only this test; the objective goes into the prompt as given. A blank one costs
  // no request.
  if (common::trim_white_space(objective).empty()) {
    co_return Err(OrchestrationError::configuration("objective cannot be empty"));
  }
  std::string prompt = "Decompose this objective into subtasks:\n\n";
  prompt += objective;
  if (!context_keys.empty()) prompt += "\n\nAvailable context keys: " + common::join(context_keys, ", ");
  const auto in = inputs(std::move(prompt), kDecomposerSystemPrompt, decomposition_schema(), max_retries_);
  // A text that is not JSON is asked again; a JSON answer of the wrong
  // shape ends the call with its own error.
  auto answer = co_await executor::structured_llm_request(context_, in, &read_decomposition_answer);
  if (!answer) co_return Err(std::move(answer.error()));
  // The reader's value is itself a Result, so this hands on either the subtasks or the shape error
  // from parsing them.
  co_return std::move(*answer);
}

// Three ways out: inline without a specification, a specification built from a registered agent,
// or one designed by the model. Only the last sends a request.
boost::asio::awaitable<Result<DesignOutcome, OrchestrationError>> AgentDesigner::design(const Subtask& subtask,
                                                                                        double budget_fraction) const {
  std::optional<CapabilityMatch> first;
  // Stops at the first capability with an exact match, so the order of the subtask's capabilities
  // decides which agent is reused.
  for (const std::string& capability : subtask.capabilities) {
    if ((first = registry_.find_exact_match(capability))) break;
  }
  if (decide_spawn(subtask, policy_, budget_fraction, first.has_value()) == SpawnDecision::Inline) {
    co_return DesignOutcome{SpawnDecision::Inline, std::nullopt};
  }
  if (first) {
    DesignedAgentSpec spec;
    // Name and capabilities come from the matched agent, but the description is the subtask's.
    // tool_ids and system_prompt stay empty and is_novel stays false.
    spec.name = std::move(first->name);
    spec.description = subtask.description;
    spec.capabilities = std::move(first->capabilities);
    co_return DesignOutcome{SpawnDecision::Spawn, std::move(spec)};
  }
  std::string prompt = "Design an agent for this task:\n\nDescription: " + subtask.description +
                       "\nRequired capabilities: ";
  common::append_quoted_list(prompt, subtask.capabilities);
  prompt += "\nComplexity: " + common::shortest_float(subtask.complexity);
  const auto in = inputs(std::move(prompt), kDesignerSystemPrompt, design_schema(), kDesignerRetries);
  auto spec = co_await executor::structured_llm_request(context_, in, &read_designed_agent_spec);
  if (!spec) co_return Err(std::move(spec.error()));
  // Set after reading because the reader accepts an is_novel member, or false when absent;
  // whatever the reply said, this agent was newly designed.
  spec->is_novel = true;
  co_return DesignOutcome{SpawnDecision::Spawn, std::move(*spec)};
}

boost::asio::awaitable<Result<ComposedPlan, OrchestrationError>> PlanComposer::compose(
    const std::vector<Subtask>& subtasks, const std::vector<DesignOutcome>& outcomes) const {
  if (subtasks.empty()) co_return Err(OrchestrationError::plan_validation("cannot compose plan from zero subtasks"));
  std::string prompt = "Compose an execution plan from these subtasks:\n\n";
  for (std::size_t i = 0; i < subtasks.size(); ++i) {
    if (i > 0) prompt += '\n';
    // One line per subtask, numbered by the index the reply must use in its edges, such as "  1:
    // parse CSV (complexity: 0.5, deps: [0])".
    prompt += "  " + std::to_string(i) + ": " + subtasks[i].description + " (complexity: " +
              common::fixed_float(subtasks[i].complexity, 1) + ", deps: " + index_list(subtasks[i].dependencies) +
              ")";
  }
  prompt += "\n\nCreate edges and identify optional nodes. Use subtask indices (0-based).";
  const auto in = inputs(std::move(prompt), kComposerSystemPrompt, composition_schema(), max_retries_);
  // Reads the reply only as JSON. Its shape and its edge indices are checked in map_composition,
  // whose errors end the call.
  auto reply = co_await executor::structured_llm_request(context_, in, &executor::read_json_answer);
  if (!reply) co_return Err(std::move(reply.error()));
  co_return map_composition(*reply, subtasks, outcomes);
}

boost::asio::awaitable<Result<Diagnosis, OrchestrationError>> FailureDiagnoser::diagnose(
    std::string_view error, const std::optional<std::string>& node_id,
    const std::optional<std::string>& plan_context) const {
  std::string prompt = "Diagnose this failure:\n\nError: ";
  prompt += error;
  // Node and plan context are optional, and an absent one leaves out its whole line rather than
  // showing an empty label.
  if (node_id) prompt += "\nFailed node: " + *node_id;
  if (plan_context) prompt += "\nPlan context: " + *plan_context;
  const auto in = inputs(std::move(prompt), kDiagnoserSystemPrompt, diagnosis_schema(), max_retries_);
  auto answer = co_await executor::structured_llm_request(context_, in, &executor::read_json_answer);
  if (!answer) co_return Err(std::move(answer.error()));
  co_return parse_diagnosis(*answer);
}

boost::asio::awaitable<Result<RecompositionResult, OrchestrationError>> PlanRecomposer::recompose(
    const Diagnosis& diagnosis, std::string_view node_id, const std::optional<std::string>& topology) const {
  std::string prompt = "Recover from this failure:\n\nFailed node: ";
  prompt += node_id;
  prompt += "\nCategory: ";
  // The prompt shows display names such as "Transient", while the reply must use the upper-case
  // wire names of the schema.
  prompt += display_name(diagnosis.category);
  prompt += "\nRoot cause: " + diagnosis.root_cause + "\nSuggested strategy: ";
  prompt += display_name(diagnosis.suggested_strategy);
  prompt += diagnosis.retryable ? "\nRetryable: true" : "\nRetryable: false";
  if (topology) prompt += "\n\nCurrent plan topology:\n" + *topology;
  const auto in = inputs(std::move(prompt), kRecomposerSystemPrompt, recomposition_schema(), max_retries_);
  // Here the reader checks the full shape, so a missing field or an unknown action tag can lead to
  // another attempt.
  auto result = co_await executor::structured_llm_request(context_, in, &read_recomposition_result);
  if (!result) co_return Err(std::move(result.error()));
  // The reader accepts an empty action list, but a recovery without actions is of no use to the
  // caller, so it becomes an error here and is not asked again.
  if (result->actions.empty()) co_return Err(shape_error("recomposition produced zero actions"));
  co_return std::move(*result);
}

}  // namespace quorvel::tamrix::planning
