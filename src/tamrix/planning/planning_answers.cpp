/*
 * Gives the planning records their names, their JSON value form, their log text and the schemas
 * sent with each request. Enum names come from tables indexed by the enumerator's number, so table
 * order and enum order must change together. Each schema is a JSON literal parsed on the first
 * call, kept in a function-local static and copied out to the caller. The engines put these
 * schemas into their requests, while the readers of the answers do the checks a schema leaves
 * open, such as whether a dependency index is in range.
 */
#include "tamrix/planning/planning_answers.hpp"

#include "common/overloaded.hpp"
#include "core/value/json.hpp"
#include "tamrix/planning/answer_names.hpp"

namespace quorvel::tamrix::planning {

namespace {

// The rows follow the order of the enumerators in DiagnosisCategory and RecoveryStrategy. A new
// enumerator needs a row here as well as in the wire-name tables.
constexpr std::string_view kCategoryDisplay[] = {"Transient", "Permanent", "Resource", "Dependency", "Configuration"};
constexpr std::string_view kStrategyDisplay[] = {"Retry", "Replace", "Skip", "Restructure", "Abort"};

// An index past the end gives an empty view instead of an out-of-bounds read, so an enum made from
// an unknown number has an empty name.
template <class Table>
std::string_view row(const Table& table, std::size_t i) noexcept {
  return i < std::size(table) ? table[i] : std::string_view{};
}

// The schemas are written once as JSON; the codec's maps put the members in
// key order, and 0.0 stays a float where the schema wants one.
core::Value schema(std::string_view text) { return *core::json::read(text); }

}  // namespace

std::string_view wire_name(DiagnosisCategory c) noexcept { return row(detail::kCategoryNames, std::size_t(c)); }
std::string_view wire_name(RecoveryStrategy s) noexcept { return row(detail::kStrategyNames, std::size_t(s)); }
std::string_view display_name(DiagnosisCategory c) noexcept { return row(kCategoryDisplay, std::size_t(c)); }
std::string_view display_name(RecoveryStrategy s) noexcept { return row(kStrategyDisplay, std::size_t(s)); }

// Any value other than DataDependency reads as a completion dependency, so a third edge type would
// need its own branch here.
std::string_view edge_type_name(EdgeType type) noexcept {
  return type == EdgeType::DataDependency ? "data_dependency" : "completion_dependency";
}

// Builds the plan as a Value tree, with nodes and edges in plan order. Use composed_plan_text
// where the members must keep field order.
core::Value composed_plan_json(const ComposedPlan& plan) {
  core::Array nodes;
  for (const ComposedNode& n : plan.nodes) {
    core::ValueMap m;
    m.insert("node_id", core::Value(n.node_id));
    // The index is unsigned in the record but goes in as a signed 64-bit integer; positions in a
    // subtask list fit that range.
    m.insert("subtask_index", core::Value(static_cast<std::int64_t>(n.subtask_index)));
    m.insert("description", core::Value(n.description));
    m.insert("optional", core::Value(n.optional));
    nodes.push_back(core::Value(std::move(m)));
  }
  core::Array edges;
  for (const ComposedEdge& e : plan.edges) {
    core::ValueMap m;
    m.insert("from", core::Value(e.from));
    m.insert("to", core::Value(e.to));
    m.insert("edge_type", core::Value(edge_type_name(e.edge_type)));
    edges.push_back(core::Value(std::move(m)));
  }
  core::ValueMap out;
  out.insert("name", core::Value(plan.name));
  out.insert("nodes", core::Value(std::move(nodes)));
  out.insert("edges", core::Value(std::move(edges)));
  return core::Value(std::move(out));
}

std::string OrchestrationDecision::to_string() const {
  using D = OrchestrationDecision;
  // The visitor needs a lambda for each alternative, all returning std::string; a new kind of
  // decision without one does not compile.
  return std::visit(
      common::Overloaded{
          [](const D::Decomposition& d) {
            return "Decomposition: split objective into " + std::to_string(d.subtask_count) + " subtasks";
          },
          [](const D::Design& d) {
            // The std::string around the first literal is needed, because two character pointers
            // cannot be joined with +. A novel design for "parse CSV" prints as Design: novel
            // agent-spec for "parse CSV".
            return std::string("Design: ") + (d.is_novel ? "novel" : "matched") + " agent-spec for \"" +
                   d.subtask_description + "\"";
          },
          [](const D::Recomposition& d) {
            return "Recomposition: chose " + d.strategy + " strategy (" + std::to_string(d.action_count) + " actions)";
          },
          [](const D::ContextInjection& d) {
            return "ContextInjection: " + d.method + " selected " + std::to_string(d.selected_key_count) + " keys";
          },
          [](const D::Escalation& d) { return "Escalation: action=" + d.action; },
      },
      detail_);
}

core::Value decomposition_schema() {
  // Initialising a local static is thread-safe, so concurrent first calls parse once. schema()
  // dereferences the parse result unchecked, so the literal must stay valid JSON.
  static const core::Value s = schema(R"({
    "type": "object", "required": ["subtasks"],
    "properties": {"subtasks": {"type": "array", "items": {
      "type": "object",
      "required": ["description", "capabilities", "complexity", "dependencies", "required_context_keys"],
      "properties": {
        "description": {"type": "string"},
        "capabilities": {"type": "array", "items": {"type": "string"}},
        "complexity": {"type": "number", "minimum": 0.0, "maximum": 1.0},
        "dependencies": {"type": "array", "items": {"type": "integer", "minimum": 0}},
        "required_context_keys": {"type": "array", "items": {"type": "string"}}}}}}})");
  return s;
}

core::Value diagnosis_schema() {
  // The category and strategy lists repeat the wire names, so a renamed or added enumerator must
  // be changed here too, or the model is told to use a name the reader does not know.
  static const core::Value s = schema(R"({
    "type": "object",
    "required": ["category", "root_cause", "suggested_strategy", "retryable", "context"],
    "properties": {
      "category": {"type": "string", "enum": ["TRANSIENT", "PERMANENT", "RESOURCE", "DEPENDENCY", "CONFIGURATION"]},
      "root_cause": {"type": "string"},
      "suggested_strategy": {"type": "string", "enum": ["RETRY", "REPLACE", "SKIP", "RESTRUCTURE", "ABORT"]},
      "retryable": {"type": "boolean"},
      "context": {"type": "object"}}})");
  return s;
}

core::Value composition_schema() {
  // optional_nodes is not required: map_composition takes a missing list to mean that no node is
  // optional. The two edge types are the ones it compares against.
  static const core::Value s = schema(R"({
    "type": "object", "required": ["name", "edges"],
    "properties": {
      "name": {"type": "string"},
      "edges": {"type": "array", "items": {
        "type": "object", "required": ["from_index", "to_index", "edge_type"],
        "properties": {
          "from_index": {"type": "integer", "minimum": 0},
          "to_index": {"type": "integer", "minimum": 0},
          "edge_type": {"type": "string", "enum": ["data_dependency", "completion_dependency"]}}}},
      "optional_nodes": {"type": "array", "items": {"type": "integer", "minimum": 0}}}})");
  return s;
}

core::Value design_schema() {
  // is_novel is left out on purpose of the members asked for, since AgentDesigner::design sets it
  // itself. system_prompt is offered but not required.
  static const core::Value s = schema(R"({
    "type": "object", "required": ["name", "description", "capabilities", "tool_ids"],
    "properties": {
      "name": {"type": "string"},
      "description": {"type": "string"},
      "capabilities": {"type": "array", "items": {"type": "string"}},
      "tool_ids": {"type": "array", "items": {"type": "string"}},
      "system_prompt": {"type": "string"}}})");
  return s;
}

core::Value recomposition_schema() {
  // Only "type" is required of an action, because the fields differ by kind and share one flat
  // property list. The fields each kind needs are enforced by read_recomposition_result.
  static const core::Value s = schema(R"({
    "type": "object", "required": ["strategy", "description", "actions"],
    "properties": {
      "strategy": {"type": "string", "enum": ["RETRY", "REPLACE", "SKIP", "RESTRUCTURE", "ABORT"]},
      "description": {"type": "string"},
      "actions": {"type": "array", "items": {
        "type": "object", "required": ["type"],
        "properties": {
          "type": {"type": "string",
                   "enum": ["retry_node", "replace_node", "skip_node", "add_node", "remove_node", "abort_plan"]},
          "node_id": {"type": "string"},
          "old_node_id": {"type": "string"},
          "new_description": {"type": "string"},
          "new_capabilities": {"type": "array", "items": {"type": "string"}},
          "depends_on": {"type": "array", "items": {"type": "string"}},
          "reason": {"type": "string"},
          "description": {"type": "string"},
          "capabilities": {"type": "array", "items": {"type": "string"}}}}}}})");
  return s;
}

}  // namespace quorvel::tamrix::planning
