/*
 * Turns audit events, anchors and tracker evidence into JSON values and text, and builds the exact
 * text that signatures cover. AuditAnchor::verify rebuilds that text through signing_payload, so
 * signer and verifier share one definition, and changing a member there invalidates existing
 * signatures.
 */
#include "ovex/records/audit.hpp"

#include "ovex/records/record_value_reader.hpp"

namespace quorvel::ovex::records {

// Success leaves the switch for the final return, and any text it carries is not shown.
std::string display_text(const ActionOutcome& outcome) {
  switch (outcome.kind) {
    case ActionOutcome::Kind::Failure: return "failure: " + outcome.text;
    case ActionOutcome::Kind::Partial: return "partial: " + outcome.text;
    case ActionOutcome::Kind::Success: break;
  }
  return "success";
}

JsonValue to_json_value(const AuditEvent& event) { return to_value(event); }
JsonValue to_json_value(const AuditAnchor& anchor) { return to_value(anchor); }

Result<std::string, OvexError> AuditAnchor::signing_payload() const {
  JsonValue signed_members = JsonValue::object();
  signed_members.set("alg_id", JsonValue(alg_id));
  signed_members.set("event", to_value(event));
  signed_members.set("reasoning_trace_hash", reasoning_trace_hash ? JsonValue(*reasoning_trace_hash) : JsonValue());
  // An absent subject_hash adds no key, while an absent trace hash above is written as null;
  // treating the two alike would change the signed text.
  if (subject_hash) signed_members.set("subject_hash", JsonValue(*subject_hash));
  signed_members.set("signer_public_key", JsonValue(signer_public_key));
  return canonical::canonicalize(signed_members);
}

Result<void, OvexError> AuditAnchor::verify() const {
  // Covers the whole anchor, including schema_version, which the signature does not cover.
  QV_TRY(canonical::check_digest_bounds(to_value(*this)));
  QV_TRY_ASSIGN(const PublicKey key, decode_public_key_hex(signer_public_key));
  auto payload = signing_payload();
  // When the signing input cannot be built, the key is checked before that error is returned, so
  // an anchor with both faults reports the key.
  if (!payload) {
    QV_TRY(check_signer_key(key));
    return Err(std::move(payload).error());
  }
  return verify_signer(signature, key, *payload);
}

Result<std::string, OvexError> audit_anchor_to_json(const AuditAnchor& anchor) { return to_text(anchor); }

void write_outcome_field(JsonValue& record, const ActionOutcome& outcome) {
  record.set("outcome", to_value(outcome));
}

void write_resource_consumed_field(JsonValue& record, const ResourceConsumption& consumed) {
  record.set("resource_consumed", to_value(consumed));
}

// Without an origin the record is left untouched, so a human_origin key already in it stays.
void write_human_origin_field(JsonValue& record, const std::optional<HumanOrigin>& origin) {
  if (origin) record.set("human_origin", to_value(*origin));
}

Result<std::string, OvexError> EvidenceRecord::signing_payload() const {
  // Written straight from the fields, with no tree built and walked for
  // each record signed; only a record whose text cannot be written takes
  // the tree, so that its error is the one canonicalize gives.
  auto text = to_canonical_text(*this);
  if (text) return text;
  return canonical::canonicalize(to_value(*this));
}

Result<AuditAnchor, std::string> audit_anchor_from_value(const JsonValue& value) {
  return from_json_value<AuditAnchor>(value);
}

}  // namespace quorvel::ovex::records
