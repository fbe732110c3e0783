// The layer-3 plan: a directed acyclic graph of agent tasks (nodes) joined
// by dependency edges, bounded by a constraint envelope and carrying a
// verification gradient; its validity check (invariants INV-PLAN-01 to
// INV-PLAN-05), node and edge insertion, and the plan-state transitions.
//
//   Plan plan = Plan::create("research");
//   plan.add_node(PlanNode::of("a", spec));        // Err: "duplicate node ID: a" on a second call
//   plan.add_edge(PlanEdge::data("a", "b"));       // never fails; validate() judges it
//   plan.validate()                                // Err: ["[INV-PLAN-02] edge references ..."]
//
// A plan is a plain value without locking: add_node and add_edge need it
// exclusively, validate only reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"
#include "tamrix/envelope/constraint_envelope.hpp"
#include "tamrix/l3/agent_spec.hpp"
#include "tamrix/l3/plan_gradient.hpp"

namespace quorvel::tamrix::l3 {

// Stored as one byte in this order.
enum class EdgeType : std::uint8_t { DataDependency, CompletionDependency, CoStart };

struct PlanEdge {
  std::string from;
  std::string to;
  EdgeType edge_type = EdgeType::DataDependency;

  static PlanEdge data(std::string from, std::string to) { return {std::move(from), std::move(to), EdgeType::DataDependency}; }
  static PlanEdge completion(std::string from, std::string to) {
    return {std::move(from), std::move(to), EdgeType::CompletionDependency};
  }
  static PlanEdge co_start(std::string from, std::string to) { return {std::move(from), std::move(to), EdgeType::CoStart}; }
  friend bool operator==(const PlanEdge&, const PlanEdge&) = default;
};

// One output of another node.
struct PlanNodeOutput {
  std::string source_node;
  std::string output_key;
  friend bool operator==(const PlanNodeOutput&, const PlanNodeOutput&) = default;
};

struct PlanNodeState {
  enum class Kind : std::uint8_t { Pending, Ready, Running, Completed, Failed, Skipped };
  Kind kind = Kind::Pending;
  core::Value output;  // Completed
  std::string text;    // Failed: the error; Skipped: the reason
  friend bool operator==(const PlanNodeState&, const PlanNodeState&) = default;
};

struct PlanNode {
  std::string node_id;
  AgentSpec agent_spec;
  std::unordered_map<std::string, PlanNodeOutput> input_mapping;  // input key -> source
  PlanNodeState state;
  std::optional<std::string> instance_id;
  bool optional = false;
  std::uint64_t retry_count = 0;

  static PlanNode of(std::string node_id, AgentSpec spec, bool optional = false);
  friend bool operator==(const PlanNode&, const PlanNode&) = default;
};

// Why a suspended plan stopped.
struct SuspensionReason {
  enum class Kind : std::uint8_t { HumanApprovalGate, CircuitBreakerTripped, BudgetExceeded, ExplicitCancellation };
  Kind kind = Kind::HumanApprovalGate;
  // HumanApprovalGate: held_node, reason; CircuitBreakerTripped: breaker_id,
  // triggering_node; BudgetExceeded: dimension, usage_pct, triggering_node;
  // ExplicitCancellation: reason, resume_hint.
  std::string first;
  std::string second;
  double usage_pct = 0.0;
  friend bool operator==(const SuspensionReason&, const SuspensionReason&) = default;
};

// Where a suspended plan stopped.
struct SuspensionRecord {
  SuspensionReason reason;
  common::time::UtcDateTime suspended_at;
  std::vector<std::string> running_nodes;
  std::vector<std::string> ready_nodes;
  std::vector<std::string> pending_nodes;
  std::optional<core::Value> resume_context;
  friend bool operator==(const SuspensionRecord&, const SuspensionRecord&) = default;
};

// "invalid plan state transition from <from> to <to>".
struct InvalidTransition {
  std::string from;
  std::string to;
  std::string to_string() const;
};

struct PlanState {
  enum class Kind : std::uint8_t { Draft, Validated, Executing, Completed, Failed, Suspended, Cancelled };
  Kind kind = Kind::Draft;
  std::unordered_map<std::string, core::Value> results;  // Completed
  std::vector<std::string> failed_nodes;                 // Failed

  // The variant name: "Draft", ..., "Cancelled".
  std::string_view label() const noexcept;
  bool is_terminal() const noexcept;
  // Allowed: Draft -> Draft | Validated; Validated -> Draft | Executing;
  // Executing -> Completed | Failed | Suspended | Cancelled; Suspended ->
  // Executing | Cancelled. Only the variants count.
  static Result<void, InvalidTransition> validate_transition(const PlanState& from, const PlanState& to);
  bool can_transition_to(const PlanState& to) const { return validate_transition(*this, to).ok(); }

  friend bool operator==(const PlanState&, const PlanState&) = default;
};

// One broken invariant; shown as "[<invariant>] <message>".
struct ValidationError {
  std::string invariant;  // "INV-PLAN-01" ... "INV-PLAN-05"
  std::string message;
  std::string to_string() const;
  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

class PlanError {
 public:
  enum class Kind : std::uint8_t {
    DuplicateNodeId,        // "duplicate node ID: {}"
    NodeNotFound,           // "node not found: {}"
    EdgeNotFound,           // "edge not found: {} -> {}"
    ValidationFailed,       // "validation failed: [ValidationError { invariant: \"..\", message: \"..\" }, ..]"
    InvalidState,           // "invalid state: expected {}, got {}"
    StateTransition,        // "state transition error: {}"
    RunningNodeProtection,  // "running node protection: node {} is Running"
    WouldCreateCycle,       // "modification would create cycle"
    EnvelopeViolation,      // "envelope violation: {}"
    BatchFailed,            // "batch modification failed at index {}: {}"
  };

  static PlanError duplicate_node_id(std::string id);
  static PlanError node_not_found(std::string id);
  static PlanError edge_not_found(std::string from, std::string to);
  static PlanError validation_failed(std::vector<ValidationError> errors);
  static PlanError invalid_state(std::string expected, std::string actual);
  static PlanError state_transition(InvalidTransition t);
  static PlanError running_node_protection(std::string id);
  static PlanError would_create_cycle();
  static PlanError envelope_violation(std::string text);
  static PlanError batch_failed(std::uint64_t index, PlanError inner);

  Kind kind() const noexcept { return kind_; }
  const std::vector<ValidationError>& validation_errors() const noexcept { return errors_; }
  std::string to_string() const;

 private:
  explicit PlanError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string a_, b_;
  std::vector<ValidationError> errors_;
  std::uint64_t index_ = 0;
  std::shared_ptr<const PlanError> inner_;
};

struct Plan {
  std::string plan_id;  // 36-character lowercase UUID text
  std::string name;
  ConstraintEnvelope envelope;
  PlanGradient gradient;
  std::unordered_map<std::string, PlanNode> nodes;  // keyed by node_id
  std::vector<PlanEdge> edges;                      // insertion order, duplicates kept
  PlanState state;
  common::time::UtcDateTime created_at;
  common::time::UtcDateTime modified_at;
  std::optional<SuspensionRecord> suspension;

  // Draft, empty, a fresh version-4 id, both timestamps from one reading.
  static Plan create(std::string name, ConstraintEnvelope envelope = {}, PlanGradient gradient = {});

  // DuplicateNodeId (plan unchanged) when the id is taken; else inserts
  // the node and stamps modified_at.
  Result<void, PlanError> add_node(PlanNode node);
  // Appends the edge and stamps modified_at; checks nothing.
  void add_edge(PlanEdge edge);

  // Every broken invariant in check order: no nodes (alone); self-edges;
  // dangling edge ends; input mappings without a source node or a
  // data/completion edge from it; a cycle (co-start edges included); no
  // root; no leaf (co-start edges ignored for both).
  Result<void, std::vector<ValidationError>> validate() const;
};

// The plan's execution frontier now, with `reason`: the ids of its Running,
// Ready and Pending nodes (map keys), each list in byte order, stamped with
// the system clock, no resume context. Reads the plan only: its state and
// suspension stay as they are.
SuspensionRecord capture_suspension(SuspensionReason reason, const Plan& plan);

}  // namespace quorvel::tamrix::l3
