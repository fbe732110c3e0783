/*
 * Builds the texts a record reader reports for a JSON value of the wrong kind or length, and keeps
 * a constant table of shapes. The error texts share one writer for the "struct ..." part. Lookup
 * goes the other way: it compares a given text with each table row piece by piece, so writer and
 * matcher must change together.
 */
#include "frame/expecting.hpp"

#include <array>

#include "core/value/json_record.hpp"

namespace quorvel::python::frame {

// Appends without clearing, which lets invalid_type() put its own prefix first. An empty enum name
// marks a plain record; PlanState with Failed gives "struct variant PlanState::Failed".
void RecordShape::write_expecting(std::string& out) const {
  if (enum_name_.empty()) {
    out += "struct ";
  } else {
    out += "struct variant ";
    out += enum_name_;
    out += "::";
  }
  out += name_;
}

std::string RecordShape::expecting() const {
  std::string out;
  write_expecting(out);
  return out;
}

std::string RecordShape::invalid_type(std::string_view found) const {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  write_expecting(out);
  return out;
}

std::string RecordShape::invalid_length(std::size_t found) const {
  return core::json::invalid_length(found, expecting(), fields_);  // the record readers' own text
}

namespace {

using S = RecordShape;

// The number is the field count, used for the length error and not for matching. The array size is
// deduced, so a new row needs no other edit here.
constexpr std::array kKnown = {
    S::record("WorkflowTemplate", 4),
    S::record("WorkflowCheckpoint", 9),
    S::record("SagaStepState", 3),
    S::record("RetryPolicy", 3),
    S::record("RetrieverLeaderboard", 1),
    S::record("ComplianceFinding", 5),
    S::record("ComplianceSection", 4),
    S::record("ComplianceReport", 7),
    S::record("McpToolPolicy", 8),
    S::record("PlanNode", 7),
    S::record("PlanNodeOutput", 2),
    S::record("PlanEdge", 3),
    S::record("PlanGradient", 7),
    S::record("DimensionGradient", 2),
    S::record("SuspensionRecord", 6),
    S::variant("SuspensionReason", "HumanApprovalGate", 2),
    S::variant("SuspensionReason", "BudgetExceeded", 3),
    S::variant("SuspensionReason", "ExplicitCancellation", 2),
    S::variant("SuspensionReason", "CircuitBreakerTripped", 2),
    S::variant("PlanState", "Completed", 1),
    S::variant("PlanState", "Failed", 1),
    S::variant("PlanEvent", "NodeReady", 1),
    S::variant("PlanEvent", "NodeStarted", 2),
    S::variant("PlanEvent", "NodeCompleted", 2),
    S::variant("PlanEvent", "NodeFailed", 3),
    S::variant("PlanEvent", "NodeRetrying", 3),
    S::variant("PlanEvent", "NodeHeld", 3),
    S::variant("PlanEvent", "NodeBlocked", 3),
    S::variant("PlanEvent", "NodeSkipped", 2),
    S::variant("PlanEvent", "NodeFlagged", 2),
    S::variant("PlanEvent", "PlanCompleted", 1),
    S::variant("PlanEvent", "PlanFailed", 2),
    S::variant("PlanEvent", "EnvelopeWarning", 4),
    S::variant("PlanEvent", "ModificationApplied", 2),
    S::record("AgentSpec", 12),
    S::record("AgentInstance", 9),
    S::record("ResourceSnapshot", 4),
    S::record("MessageEnvelope", 7),
};

// Matches "struct <name>" / "struct variant <enum>::<name>" without building it.
bool has_expecting(const RecordShape& s, std::string_view text) {
  if (s.enum_name().empty()) {
    constexpr std::string_view kPrefix = "struct ";
    return text.starts_with(kPrefix) && text.substr(kPrefix.size()) == s.name();
  }
  constexpr std::string_view kPrefix = "struct variant ";
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  if (!text.starts_with(s.enum_name())) return false;
  text.remove_prefix(s.enum_name().size());
  // The "::" test runs first, so substr(2) cannot throw on a short remainder. Full equality on the
  // name rejects trailing text.
  return text.starts_with("::") && text.substr(2) == s.name();
}

}  // namespace

// The span views static storage and stays valid for the whole program.
std::span<const RecordShape> known_record_shapes() { return kKnown; }

// Scans in table order and returns a pointer into the table, which the caller must not free. A
// text that already carries " with 3 elements" matches nothing.
const RecordShape* find_record_shape(std::string_view expecting) {
  for (const RecordShape& s : kKnown) {
    if (has_expecting(s, expecting)) return &s;
  }
  return nullptr;
}

}  // namespace quorvel::python::frame
