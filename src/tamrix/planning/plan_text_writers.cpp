// The record texts of planning_answers.hpp, written straight into one
// string: members in field order, no whitespace.
#include "common/overloaded.hpp"
#include "core/value/json_writer.hpp"
#include "tamrix/planning/answer_names.hpp"
#include "tamrix/planning/planning_answers.hpp"

namespace quorvel::tamrix::planning {

namespace {

namespace json = core::json;

// Starts with a comma, so it can only follow a member already written; the first member of an
// object is written by hand. The key goes out unescaped and must be plain text, while the value
// passes through write_string.
void member(std::string& out, std::string_view key, std::string_view text) {
  out += ",\"";
  out += key;
  out += "\":";
  json::write_string(out, text);
}

// Has the same leading comma as the text overload. An empty list still writes the member, with []
// as its value.
void member(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  out += ",\"";
  out += key;
  out += "\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, items[i]);
  }
  out += ']';
}

// Appends to the caller's string, so recomposition_result_text can write actions straight into its
// array. The tag goes first, which lets the fields after it use member(). A SkipNode with node "a"
// and reason "late" gives {"type":"skip_node","node_id":"a","reason":"late"}.
void write_action(std::string& out, const RecompositionAction& action) {
  using A = RecompositionAction;
  out += "{\"type\":";
  json::write_string(out, action_tag(action));
  std::visit(common::Overloaded{
                 [&](const A::RetryNode& a) { member(out, "node_id", a.node_id); },
                 [&](const A::ReplaceNode& a) {
                   member(out, "old_node_id", a.old_node_id);
                   member(out, "new_description", a.new_description);
                   member(out, "new_capabilities", a.new_capabilities);
                 },
                 [&](const A::SkipNode& a) {
                   member(out, "node_id", a.node_id);
                   member(out, "reason", a.reason);
                 },
                 [&](const A::AddNode& a) {
                   member(out, "description", a.description);
                   member(out, "capabilities", a.capabilities);
                   member(out, "depends_on", a.depends_on);
                 },
                 [&](const A::RemoveNode& a) { member(out, "node_id", a.node_id); },
                 [&](const A::AbortPlan& a) { member(out, "reason", a.reason); },
             },
             action.action);
  out += '}';
}

}  // namespace

// Looks the tag up by variant position, so kActionNames must list the tags in the order of the
// variant's alternatives.
std::string_view action_tag(const RecompositionAction& action) noexcept {
  return detail::kActionNames[action.action.index()];
}

std::string composed_plan_text(const ComposedPlan& plan) {
  // About 100 bytes a node and 70 an edge: one allocation for most plans.
  std::string out;
  // An estimate, not a limit: a 4-byte name, 3 nodes and 2 edges reserve 32 + 4 + 300 + 140 = 476
  // bytes, and longer descriptions simply make the string grow.
  out.reserve(32 + plan.name.size() + plan.nodes.size() * 100 + plan.edges.size() * 70);
  out += "{\"name\":";
  json::write_string(out, plan.name);
  out += ",\"nodes\":[";
  for (std::size_t i = 0; i < plan.nodes.size(); ++i) {
    const ComposedNode& n = plan.nodes[i];
    // The separator is part of the opening text, so the first node gets no comma.
    out += i > 0 ? ",{\"node_id\":" : "{\"node_id\":";
    json::write_string(out, n.node_id);
    out += ",\"subtask_index\":";
    out += std::to_string(n.subtask_index);
    member(out, "description", n.description);
    // Writes the last member and also closes the node object.
    out += n.optional ? ",\"optional\":true}" : ",\"optional\":false}";
  }
  out += "],\"edges\":[";
  for (std::size_t i = 0; i < plan.edges.size(); ++i) {
    const ComposedEdge& e = plan.edges[i];
    out += i > 0 ? ",{\"from\":" : "{\"from\":";
    json::write_string(out, e.from);
    member(out, "to", e.to);
    member(out, "edge_type", edge_type_name(e.edge_type));
    out += '}';
  }
  out += "]}";
  return out;
}

std::string recomposition_action_text(const RecompositionAction& action) {
  std::string out;
  write_action(out, action);
  return out;
}

std::string recomposition_result_text(const RecompositionResult& result) {
  std::string out = "{\"strategy\":";
  // Uses the wire name, such as "RETRY", because that is the form read_recomposition_result takes
  // back; the display name would not match.
  json::write_string(out, wire_name(result.strategy));
  member(out, "description", result.description);
  out += ",\"actions\":[";
  for (std::size_t i = 0; i < result.actions.size(); ++i) {
    if (i > 0) out += ',';
    write_action(out, result.actions[i]);
  }
  out += "]}";
  return out;
}

std::string research_result_text(const ResearchResult& result) {
  // This array is written by hand because it is the first member: member() would put a comma right
  // after the opening brace.
  std::string out = "{\"sources\":[";
  for (std::size_t i = 0; i < result.sources.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, result.sources[i]);
  }
  out += ']';
  member(out, "findings", result.findings);
  member(out, "synthesis", result.synthesis);
  out += '}';
  return out;
}

}  // namespace quorvel::tamrix::planning
