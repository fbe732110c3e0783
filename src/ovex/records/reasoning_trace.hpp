// Reasoning traces: why a trust decision was taken. A trace may ride on a
// trust block or a delegation together with its digest (hash() below) and
// a signature over that digest.
//
//   ReasoningTrace t{.decision = "grant", .rationale = "audited", .confidence_bps = 9000, .timestamp = now};
//   t.validate();   // the bounds below, in their order
//   t.hash();       // SHA-256 of the canonical JSON of to_value(t)
//
// JSON form, members in this order: decision, rationale, confidentiality
// ("Public" ... "TopSecret"), alternatives_considered and evidence (both
// omitted when empty), methodology (omitted when absent), confidence_bps,
// timestamp (RFC 3339, "Z"). An evidence reference is evidence_type,
// reference, summary (omitted when absent).
//
// Plain values; the functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/error.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/record_reader.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::ovex::records {

struct EvidenceReference {
  std::string evidence_type;
  std::string reference;
  std::optional<std::string> summary;

  friend bool operator==(const EvidenceReference&, const EvidenceReference&) = default;
};

constexpr auto record_fields(std::type_identity<EvidenceReference>) {
  using R = EvidenceReference;
  return record_table("EvidenceReference", field("evidence_type", &R::evidence_type), field("reference", &R::reference),
                    field("summary", &R::summary, Presence::OmittedWhenAbsent).or_default());
}

inline constexpr std::uint16_t kMaxConfidenceBps = 10000;
inline constexpr std::size_t kMaxAlternatives = 50;
inline constexpr std::size_t kMaxEvidenceReferences = 100;
inline constexpr std::size_t kMaxTraceTextBytes = 10240;

struct ReasoningTrace {
  std::string decision;
  std::string rationale;
  ConfidentialityLevel confidentiality = ConfidentialityLevel::Public;
  std::vector<std::string> alternatives_considered;
  std::vector<EvidenceReference> evidence;
  std::optional<std::string> methodology;
  std::uint16_t confidence_bps = 0;  // basis points: 10000 is certainty
  common::time::UtcDateTime timestamp;

  // InvalidReasoning, the first of: "decision must not be empty",
  // "rationale must not be empty", "confidence_bps N exceeds maximum
  // 10000", "too many alternatives: N (max 50)", "too many evidence
  // references: N (max 100)", "serialization failed: <why>", "serialized
  // size N bytes exceeds 10KB limit" (the member-order text, at most 10240
  // bytes).
  Result<void, OvexError> validate() const;
  // SHA-256 of the canonical JSON; ResourceLimitExceeded past the digest
  // bounds, Serialization when the text cannot be written.
  Result<Digest, OvexError> hash() const;

  friend bool operator==(const ReasoningTrace&, const ReasoningTrace&) = default;
};

constexpr auto record_fields(std::type_identity<ReasoningTrace>) {
  using R = ReasoningTrace;
  return record_table("ReasoningTrace", field("decision", &R::decision),
                    field("rationale", &R::rationale),
                    field("confidentiality", &R::confidentiality),
                    field("alternatives_considered", &R::alternatives_considered, Presence::OmittedWhenEmpty).or_default(),
                    field("evidence", &R::evidence, Presence::OmittedWhenEmpty).or_default(),
                    field("methodology", &R::methodology, Presence::OmittedWhenAbsent).or_default(),
                    field("confidence_bps", &R::confidence_bps),
                    field("timestamp", &R::timestamp));
}

JsonValue to_json_value(const EvidenceReference& reference);
JsonValue to_json_value(const ReasoningTrace& trace);

// The compact text, and the readers of JSON text (object or array form, as
// record_reader.hpp describes). Reading checks form only: validate() is
// the caller's.
Result<std::string, OvexError> reasoning_trace_to_json(const ReasoningTrace& trace);
Result<ReasoningTrace, ReadError> read_reasoning_trace(std::string_view text);
Result<EvidenceReference, ReadError> read_evidence_reference(std::string_view text);
// From a parsed value (record_value_reader.hpp): null gives none.
Result<std::optional<ReasoningTrace>, std::string> reasoning_trace_from_value(const JsonValue& value);

}  // namespace quorvel::ovex::records
