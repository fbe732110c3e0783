#include "tamrix/l3/plan.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/quote.hpp"
#include "common/uuid.hpp"
#include "tamrix/l3/topo_sort.hpp"

namespace quorvel::tamrix::l3 {
namespace {

using namespace std::string_view_literals;
using Kind = PlanState::Kind;

constexpr std::array kStateLabels = {"Draft"sv,  "Validated"sv, "Executing"sv, "Completed"sv,
                                     "Failed"sv, "Suspended"sv, "Cancelled"sv};

common::time::UtcDateTime now() { return common::time::UtcDateTime::from_system(std::chrono::system_clock::now()); }

bool allowed(Kind from, Kind to) {
  switch (from) {
    case Kind::Draft: return to == Kind::Draft || to == Kind::Validated;
    case Kind::Validated: return to == Kind::Draft || to == Kind::Executing;
    case Kind::Executing:
      return to == Kind::Completed || to == Kind::Failed || to == Kind::Suspended || to == Kind::Cancelled;
    case Kind::Suspended: return to == Kind::Executing || to == Kind::Cancelled;
    default: return false;
  }
}

// An ordered pair of node ids, for "is there a data or completion edge
// from a to b".
struct EdgeKey {
  std::string_view from, to;
  bool operator==(const EdgeKey&) const = default;
};
struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& k) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(k.from);
    return h ^ (std::hash<std::string_view>{}(k.to) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

bool every_node_in(const std::unordered_map<std::string, PlanNode>& nodes,
                   const std::unordered_set<std::string_view>& ends) {
  for (const auto& [id, node] : nodes) {
    if (!ends.contains(id)) return false;
  }
  return true;
}

}  // namespace

PlanNode PlanNode::of(std::string node_id, AgentSpec spec, bool optional) {
  PlanNode n;
  n.node_id = std::move(node_id);
  n.agent_spec = std::move(spec);
  n.optional = optional;
  return n;
}

std::string InvalidTransition::to_string() const {
  return "invalid plan state transition from " + from + " to " + to;
}

std::string_view PlanState::label() const noexcept { return kStateLabels[static_cast<std::size_t>(kind)]; }

bool PlanState::is_terminal() const noexcept {
  return kind == Kind::Completed || kind == Kind::Failed || kind == Kind::Cancelled;
}

Result<void, InvalidTransition> PlanState::validate_transition(const PlanState& from, const PlanState& to) {
  if (allowed(from.kind, to.kind)) return {};
  return Err(InvalidTransition{std::string(from.label()), std::string(to.label())});
}

std::string ValidationError::to_string() const { return "[" + invariant + "] " + message; }

PlanError PlanError::duplicate_node_id(std::string id) {
  PlanError e(Kind::DuplicateNodeId);
  e.a_ = std::move(id);
  return e;
}
PlanError PlanError::node_not_found(std::string id) {
  PlanError e(Kind::NodeNotFound);
  e.a_ = std::move(id);
  return e;
}
PlanError PlanError::edge_not_found(std::string from, std::string to) {
  PlanError e(Kind::EdgeNotFound);
  e.a_ = std::move(from);
  e.b_ = std::move(to);
  return e;
}
PlanError PlanError::validation_failed(std::vector<ValidationError> errors) {
  PlanError e(Kind::ValidationFailed);
  e.errors_ = std::move(errors);
  return e;
}
PlanError PlanError::invalid_state(std::string expected, std::string actual) {
  PlanError e(Kind::InvalidState);
  e.a_ = std::move(expected);
  e.b_ = std::move(actual);
  return e;
}
PlanError PlanError::state_transition(InvalidTransition t) {
  PlanError e(Kind::StateTransition);
  e.a_ = std::move(t.from);
  e.b_ = std::move(t.to);
  return e;
}
PlanError PlanError::running_node_protection(std::string id) {
  PlanError e(Kind::RunningNodeProtection);
  e.a_ = std::move(id);
  return e;
}
PlanError PlanError::would_create_cycle() { return PlanError(Kind::WouldCreateCycle); }
PlanError PlanError::envelope_violation(std::string text) {
  PlanError e(Kind::EnvelopeViolation);
  e.a_ = std::move(text);
  return e;
}
PlanError PlanError::batch_failed(std::uint64_t index, PlanError inner) {
  PlanError e(Kind::BatchFailed);
  e.index_ = index;
  e.inner_ = std::make_shared<const PlanError>(std::move(inner));
  return e;
}

std::string PlanError::to_string() const {
  switch (kind_) {
    case Kind::DuplicateNodeId: return "duplicate node ID: " + a_;
    case Kind::NodeNotFound: return "node not found: " + a_;
    case Kind::EdgeNotFound: return "edge not found: " + a_ + " -> " + b_;
    case Kind::ValidationFailed: {
      std::string out = "validation failed: [";
      for (std::size_t i = 0; i < errors_.size(); ++i) {
        if (i > 0) out += ", ";
        out += "ValidationError { invariant: ";
        common::append_quoted(out, errors_[i].invariant);
        out += ", message: ";
        common::append_quoted(out, errors_[i].message);
        out += " }";
      }
      return out + "]";
    }
    case Kind::InvalidState: return "invalid state: expected " + a_ + ", got " + b_;
    case Kind::StateTransition: return "state transition error: " + InvalidTransition{a_, b_}.to_string();
    case Kind::RunningNodeProtection: return "running node protection: node " + a_ + " is Running";
    case Kind::WouldCreateCycle: return "modification would create cycle";
    case Kind::EnvelopeViolation: return "envelope violation: " + a_;
    case Kind::BatchFailed:
      return "batch modification failed at index " + std::to_string(index_) + ": " + inner_->to_string();
  }
  return {};
}

Plan Plan::create(std::string name, ConstraintEnvelope envelope, PlanGradient gradient) {
  Plan p;
  p.plan_id = common::uuid_v4();
  p.name = std::move(name);
  p.envelope = std::move(envelope);
  p.gradient = std::move(gradient);
  p.created_at = now();
  p.modified_at = p.created_at;
  return p;
}

Result<void, PlanError> Plan::add_node(PlanNode node) {
  if (nodes.contains(node.node_id)) return Err(PlanError::duplicate_node_id(node.node_id));
  std::string id = node.node_id;
  nodes.emplace(std::move(id), std::move(node));
  modified_at = now();
  return {};
}

void Plan::add_edge(PlanEdge edge) {
  edges.push_back(std::move(edge));
  modified_at = now();
}

Result<void, std::vector<ValidationError>> Plan::validate() const {
  std::vector<ValidationError> errors;
  auto report = [&](const char* invariant, std::string message) {
    errors.push_back({invariant, std::move(message)});
  };
  if (nodes.empty()) {
    report("INV-PLAN-05", "plan must have at least one node");
    return Err(std::move(errors));
  }
  for (const PlanEdge& e : edges) {
    if (e.from == e.to) report("INV-PLAN-01", "self-edge detected: " + e.from + " -> " + e.to);
  }
  for (const PlanEdge& e : edges) {
    if (!nodes.contains(e.from)) report("INV-PLAN-02", "edge references non-existent source node: " + e.from);
    if (!nodes.contains(e.to)) report("INV-PLAN-02", "edge references non-existent target node: " + e.to);
  }

  std::unordered_set<EdgeKey, EdgeKeyHash> ordering_edges;  // data and completion edges
  std::unordered_set<std::string_view> targets, sources;
  ordering_edges.reserve(edges.size());
  for (const PlanEdge& e : edges) {
    if (e.edge_type == EdgeType::CoStart) continue;
    ordering_edges.insert({e.from, e.to});
    targets.insert(e.to);
    sources.insert(e.from);
  }
  for (const auto& [id, node] : nodes) {
    for (const auto& [key, output] : node.input_mapping) {
      const std::string& src = output.source_node;
      if (!nodes.contains(src)) {
        report("INV-PLAN-02",
               "node " + id + " input_mapping '" + key + "' references non-existent source node: " + src);
      } else if (!ordering_edges.contains({src, id})) {
        report("INV-PLAN-02",
               "node " + id + " input_mapping '" + key + "' from '" + src + "' has no Data/CompletionDependency edge");
      }
    }
  }

  // Cycles, over every edge whose two ends are nodes, co-start included.
  std::unordered_map<std::string_view, std::uint32_t> index;
  index.reserve(nodes.size());
  for (const auto& [id, node] : nodes) index.emplace(id, static_cast<std::uint32_t>(index.size()));
  std::vector<std::vector<std::uint32_t>> predecessors(nodes.size());
  for (const PlanEdge& e : edges) {
    const auto f = index.find(e.from);
    const auto t = index.find(e.to);
    if (f != index.end() && t != index.end()) predecessors[t->second].push_back(f->second);
  }
  if (!dependency_levels(predecessors)) report("INV-PLAN-01", "cycle detected in plan DAG");

  if (every_node_in(nodes, targets)) {
    report("INV-PLAN-03", "no root node found: every node has incoming Data/Completion edges");
  }
  if (every_node_in(nodes, sources)) {
    report("INV-PLAN-04", "no leaf node found: every node has outgoing Data/Completion edges");
  }
  if (errors.empty()) return {};
  return Err(std::move(errors));
}

}  // namespace quorvel::tamrix::l3
