/*
 * Builds plan graphs and judges them, and gives their errors a text form. Plan::create starts an
 * empty draft. add_node refuses a taken id, while add_edge accepts whatever it is given, so a plan
 * may be broken until validate has run over it. validate numbers the nodes, resolves edge ends to
 * those numbers and gathers the broken invariants into one list, without touching the plan's
 * state. Moving between states is a separate question, answered by PlanState::validate_transition
 * from the two kinds alone.
 */
#include "tamrix/l3/plan.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "common/quote.hpp"
#include "common/uuid.hpp"
#include "tamrix/l3/topo_sort.hpp"

namespace quorvel::tamrix::l3 {
namespace {

using namespace std::string_view_literals;
using Kind = PlanState::Kind;

// Indexed by the numeric value of PlanState::Kind, so the order must follow the enum; a kind added
// there needs its label at the same position here.
constexpr std::array kStateLabels = {"Draft"sv,  "Validated"sv, "Executing"sv, "Completed"sv,
                                     "Failed"sv, "Suspended"sv, "Cancelled"sv};

// A wall-clock reading, which can step backwards: a later modified_at is not guaranteed to compare
// greater than an earlier one.
common::time::UtcDateTime now() { return common::time::UtcDateTime::from_system(std::chrono::system_clock::now()); }

// Draft is the one kind that may follow itself. Completed, Failed and Cancelled land in the
// default branch, so nothing leaves them; a new kind without a case would be just as final.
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

// Returns the verdict only; neither state is changed, so the caller assigns the new state itself.
// On refusal the labels are copied into strings, which lets the error outlive both arguments.
Result<void, InvalidTransition> PlanState::validate_transition(const PlanState& from, const PlanState& to) {
  if (allowed(from.kind, to.kind)) return {};
  return Err(InvalidTransition{std::string(from.label()), std::string(to.label())});
}

std::string ValidationError::to_string() const { return "[" + invariant + "] " + message; }

// The factories share the slots a_ and b_, whose meaning depends on the kind: an id, an edge's
// ends, expected and actual, or a free text. to_string reads them back by the same convention, so
// a change here needs its match there.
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
// The transition is flattened into a_ and b_; to_string rebuilds an InvalidTransition from them so
// that the wording stays in one place.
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
// A PlanError cannot hold another by value, hence the pointer. Copies of the error share the inner
// one, which is const and so cannot change under them.
PlanError PlanError::batch_failed(std::uint64_t index, PlanError inner) {
  PlanError e(Kind::BatchFailed);
  e.index_ = index;
  e.inner_ = std::make_shared<const PlanError>(std::move(inner));
  return e;
}

// Recurses for a failed batch: index 2 around node_not_found("x") gives "batch modification failed
// at index 2: node not found: x". inner_ is set by batch_failed alone and is dereferenced only for
// that kind.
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
        // The quoting keeps a message that itself holds commas or braces apart from the list's own
        // punctuation.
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
  // Copied rather than read again, so an untouched plan has equal timestamps.
  p.modified_at = p.created_at;
  return p;
}

Result<void, PlanError> Plan::add_node(PlanNode node) {
  if (nodes.contains(node.node_id)) return Err(PlanError::duplicate_node_id(node.node_id));
  // The key is a copy taken first, because the node and its node_id are moved into the map.
  // validate and capture_suspension go by the key, so the two must stay equal.
  std::string id = node.node_id;
  nodes.emplace(std::move(id), std::move(node));
  modified_at = now();
  return {};
}

void Plan::add_edge(PlanEdge edge) {
  edges.push_back(std::move(edge));
  modified_at = now();
}

// Collects errors rather than stopping at the first, and one edge can break several rules. A lone
// node "a" with a data edge a -> a is reported as a self-edge, and also as having no root and no
// leaf, since that edge both enters and leaves it.
Result<void, std::vector<ValidationError>> Plan::validate() const {
  std::vector<ValidationError> errors;
  auto report = [&](const char* invariant, std::string message) {
    errors.push_back({invariant, std::move(message)});
  };
  if (nodes.empty()) {
    report("INV-PLAN-05", "plan must have at least one node");
    // Must return here: with no nodes the searches for a root and a leaf below would find nothing
    // and add two misleading errors.
    return Err(std::move(errors));
  }
  // Node ids by index, and each edge end's index (kNone: not a node).
  constexpr std::uint32_t kNone = UINT32_MAX;
  // The keys are views into the plan's own map keys, valid because the plan is not modified during
  // the check. The numbers follow the map's iteration order and mean nothing outside this call.
  boost::unordered_flat_map<std::string_view, std::uint32_t> index;
  index.reserve(nodes.size());
  for (const auto& [id, node] : nodes) index.emplace(id, static_cast<std::uint32_t>(index.size()));
  auto index_of = [&](const std::string& id) {
    const auto it = index.find(std::string_view(id));
    return it == index.end() ? kNone : it->second;
  };
  std::vector<std::uint32_t> from(edges.size()), to(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    from[i] = index_of(edges[i].from);
    to[i] = index_of(edges[i].to);
  }

  for (std::size_t i = 0; i < edges.size(); ++i) {
    const PlanEdge& e = edges[i];
    // Two node ends are the same text exactly when they are the same node.
    const bool same = from[i] != kNone && to[i] != kNone ? from[i] == to[i] : e.from == e.to;
    if (same) report("INV-PLAN-01", "self-edge detected: " + e.from + " -> " + e.to);
  }
  // A second pass, so that all self-edge errors come before the dangling ones. An edge x -> x with
  // x unknown gets one of the former and two of the latter.
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (from[i] == kNone) report("INV-PLAN-02", "edge references non-existent source node: " + edges[i].from);
    if (to[i] == kNone) report("INV-PLAN-02", "edge references non-existent target node: " + edges[i].to);
  }

  // Data and completion edges between nodes, as (from << 32 | to); which
  // nodes such an edge enters and leaves (an end that is no node never
  // matches one).
  boost::unordered_flat_set<std::uint64_t> ordering_edges;
  ordering_edges.reserve(edges.size());
  std::vector<char> entered(nodes.size(), 0), left(nodes.size(), 0);
  std::vector<DependencyEdge> dependencies;
  dependencies.reserve(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    // A dangling edge has been reported already, and kNone must not be used as an index into
    // entered and left.
    if (from[i] == kNone || to[i] == kNone) continue;
    dependencies.push_back({from[i], to[i]});  // every type counts for cycles
    if (edges[i].edge_type == EdgeType::CoStart) continue;
    // Packing both numbers into one key makes the lookup below a single probe: 1 -> 2 becomes
    // 4294967298. Repeated edges collapse into one entry.
    ordering_edges.insert(std::uint64_t{from[i]} << 32 | to[i]);
    entered[to[i]] = 1;
    left[from[i]] = 1;
  }
  for (const auto& [id, node] : nodes) {
    for (const auto& [key, output] : node.input_mapping) {
      const std::string& src = output.source_node;
      const std::uint32_t s = index_of(src);
      if (s == kNone) {
        report("INV-PLAN-02",
               "node " + id + " input_mapping '" + key + "' references non-existent source node: " + src);
      } else if (!ordering_edges.contains(std::uint64_t{s} << 32 | index_of(id))) {
        // An input needs its source to have finished, so a co-start edge alone does not satisfy
        // the mapping; the edge must also run directly from source to this node, not through
        // others.
        report("INV-PLAN-02",
               "node " + id + " input_mapping '" + key + "' from '" + src + "' has no Data/CompletionDependency edge");
      }
    }
  }

  // An empty result is taken as a cycle. Co-start edges were passed in too, so a -> b as data and
  // b -> a as co-start is rejected, although a still counts as a root and b as a leaf.
  if (!dependency_levels(nodes.size(), dependencies)) report("INV-PLAN-01", "cycle detected in plan DAG");
  if (std::find(entered.begin(), entered.end(), 0) == entered.end()) {
    report("INV-PLAN-03", "no root node found: every node has incoming Data/Completion edges");
  }
  if (std::find(left.begin(), left.end(), 0) == left.end()) {
    report("INV-PLAN-04", "no leaf node found: every node has outgoing Data/Completion edges");
  }
  if (errors.empty()) return {};
  return Err(std::move(errors));
}

// Nodes that are Completed, Failed or Skipped are left out. Storing the record in the plan is left
// to the caller.
SuspensionRecord capture_suspension(SuspensionReason reason, const Plan& plan) {
  SuspensionRecord r;
  r.reason = std::move(reason);
  for (const auto& [id, node] : plan.nodes) {
    switch (node.state.kind) {
      case PlanNodeState::Kind::Running: r.running_nodes.push_back(id); break;
      case PlanNodeState::Kind::Ready: r.ready_nodes.push_back(id); break;
      case PlanNodeState::Kind::Pending: r.pending_nodes.push_back(id); break;
      default: break;
    }
  }
  // The map yields its nodes in no fixed order; sorting makes records of equal plans list their
  // nodes identically.
  std::sort(r.running_nodes.begin(), r.running_nodes.end());
  std::sort(r.ready_nodes.begin(), r.ready_nodes.end());
  std::sort(r.pending_nodes.begin(), r.pending_nodes.end());
  r.suspended_at = now();
  return r;
}

}  // namespace quorvel::tamrix::l3
