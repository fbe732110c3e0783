/*
 * Writing, reading and hashing of traces all walk the same member tables, so changing a table
 * changes the JSON, the size check and the digest together. validate() measures the member-order
 * text, while hash() digests the canonical one. Neither calls the other, so a trace that
 * validate() refuses can still get a digest.
 */
#include "ovex/records/reasoning_trace.hpp"

#include "common/hash.hpp"
#include "ovex/records/record_value_reader.hpp"

namespace quorvel::ovex::records {

JsonValue to_json_value(const EvidenceReference& reference) { return to_value(reference); }
JsonValue to_json_value(const ReasoningTrace& trace) { return to_value(trace); }

Result<std::string, OvexError> reasoning_trace_to_json(const ReasoningTrace& trace) { return to_text(trace); }
Result<ReasoningTrace, ReadError> read_reasoning_trace(std::string_view text) {
  return read_json_text<ReasoningTrace>(text);
}
Result<EvidenceReference, ReadError> read_evidence_reference(std::string_view text) {
  return read_json_text<EvidenceReference>(text);
}

Result<std::optional<ReasoningTrace>, std::string> reasoning_trace_from_value(const JsonValue& value) {
  return from_json_value<std::optional<ReasoningTrace>>(value);
}

Result<void, OvexError> ReasoningTrace::validate() const {
  auto invalid = [](std::string text) { return Err(OvexError(OvexError::InvalidReasoning{std::move(text)})); };
  if (decision.empty()) return invalid("decision must not be empty");
  if (rationale.empty()) return invalid("rationale must not be empty");
  if (confidence_bps > kMaxConfidenceBps) {
    return invalid("confidence_bps " + std::to_string(confidence_bps) + " exceeds maximum 10000");
  }
  if (alternatives_considered.size() > kMaxAlternatives) {
    return invalid("too many alternatives: " + std::to_string(alternatives_considered.size()) + " (max 50)");
  }
  if (evidence.size() > kMaxEvidenceReferences) {
    return invalid("too many evidence references: " + std::to_string(evidence.size()) + " (max 100)");
  }
  auto text = to_text(*this);
  if (!text) {
    const auto* cause = text.error().get<OvexError::Serialization>();
    return invalid("serialization failed: " + (cause ? cause->value : text.error().message()));
  }
  if (text->size() > kMaxTraceTextBytes) {
    return invalid("serialized size " + std::to_string(text->size()) + " bytes exceeds 10KB limit");
  }
  return {};
}

Result<Digest, OvexError> ReasoningTrace::hash() const {
  // Must precede the canonical text, so that a trace past the bounds fails before that text is
  // built and hashed.
  QV_TRY(check_digest_bounds_of(*this));
  QV_TRY_ASSIGN(auto text, to_canonical_text(*this));
  return common::sha256(text);
}

}  // namespace quorvel::ovex::records
