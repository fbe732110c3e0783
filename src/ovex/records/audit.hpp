// Audit events sealed into signed audit anchors, and the signing input of
// the action tracker's evidence records.
//
//   AuditAnchor a{.event = e, .signer_public_key = key.public_key_hex()};
//   a.signature = *key.sign(*a.signing_payload());
//   a.verify();
//
// An anchor signs the canonical JSON of alg_id, event, reasoning_trace_hash
// (null when absent), subject_hash (only when present) and
// signer_public_key; schema_version and the signature are not signed, so
// changing schema_version alone keeps an anchor valid. verify() checks, the
// first failure ending it: the digest bounds of the whole anchor, the key
// text, that the key is a curve point ("invalid signer key: signature
// error: Cannot decompress Edwards point"), the signing input, then the
// strict signature. It does not look at alg_id: the anchor's reader refuses
// an inactive token before calling it.
//
// An evidence record's signing input writes its time with "+00:00", its
// outcome as "Success", {"Failure": reason} or {"Partial": detail}, and an
// origin digest, when there is one, as "sha256:" and 64 hexadecimal digits.
//
// Plain values; the functions are pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/error.hpp"
#include "ovex/identifiers.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::ovex {
// The word the evidence forms write ("LlmCall", ...), found by the member
// writer through the enumeration's namespace.
inline std::string_view word(ActionType type) noexcept { return variant_name(type); }
}  // namespace quorvel::ovex

namespace quorvel::ovex::records {

using common::time::UtcDateTime;

enum class AuditOutcome : std::uint8_t { Success, Failure, Held, Blocked, Unknown };
inline constexpr auto kAuditOutcomeSpellings = spelled_as_written(
    "AuditEventOutcome",
    std::array{AuditOutcome::Success, AuditOutcome::Failure, AuditOutcome::Held, AuditOutcome::Blocked,
               AuditOutcome::Unknown},
    std::array<std::string_view, 5>{"success", "failure", "held", "blocked", "unknown"});
constexpr const auto& spellings(std::type_identity<AuditOutcome>) { return kAuditOutcomeSpellings; }

struct AuditEvent {
  std::string event_id;
  UtcDateTime timestamp;
  std::string actor;
  std::string action;
  std::string resource;
  AuditOutcome outcome = AuditOutcome::Success;
  std::optional<std::string> prev_hash;
  std::optional<std::string> parent_anchor_id;
  std::optional<double> duration_ms;  // fractions allowed; a non-finite value is written as null
  std::map<std::string, JsonValue> metadata;
  friend bool operator==(const AuditEvent&, const AuditEvent&) = default;
};
constexpr auto record_fields(std::type_identity<AuditEvent>) {
  using R = AuditEvent;
  constexpr Presence kOmit = Presence::OmittedWhenAbsent;
  return record_table("AuditEvent", field("event_id", &R::event_id),
                    field("timestamp", &R::timestamp),
                    field("actor", &R::actor),
                    field("action", &R::action),
                    field("resource", &R::resource),
                    field("outcome", &R::outcome),
                    field("prev_hash", &R::prev_hash, kOmit),
                    field("parent_anchor_id", &R::parent_anchor_id, kOmit),
                    field("duration_ms", &R::duration_ms, kOmit),
                    field("metadata", &R::metadata).or_default())
      .refusing_unknown_keys();
}

struct AuditAnchor {
  std::string alg_id{DEFAULT_ALG_ID};
  AuditEvent event;
  std::optional<std::string> reasoning_trace_hash;
  std::optional<std::string> subject_hash;
  std::optional<std::string> schema_version;
  std::string signer_public_key;  // 64 hexadecimal digits
  Signature signature;

  // The canonical signing input described above.
  Result<std::string, OvexError> signing_payload() const;
  Result<void, OvexError> verify() const;

  friend bool operator==(const AuditAnchor&, const AuditAnchor&) = default;
};
constexpr auto record_fields(std::type_identity<AuditAnchor>) {
  using R = AuditAnchor;
  return record_table("AuditAnchor", field("alg_id", &R::alg_id, Presence::Always, Form::AlgorithmId),
                    field("event", &R::event),
                    field("reasoning_trace_hash", &R::reasoning_trace_hash, Presence::NullWhenAbsent).or_default(),
                    field("subject_hash", &R::subject_hash, Presence::OmittedWhenAbsent).or_default(),
                    field("schema_version", &R::schema_version, Presence::OmittedWhenAbsent).or_default(),
                    field("signer_public_key", &R::signer_public_key),
                    field("signature", &R::signature));
}

// How an agent action ended: Success, or Failure / Partial with a text.
struct ActionOutcome {
  enum class Kind : std::uint8_t { Success, Failure, Partial };
  Kind kind = Kind::Success;
  std::string text;  // the failure reason or the partial detail
  friend bool operator==(const ActionOutcome&, const ActionOutcome&) = default;
};

// The display text: "success", "failure: <reason>", "partial: <detail>".
std::string display_text(const ActionOutcome& outcome);

template <class Sink>
void write_custom(Sink& sink, const ActionOutcome& outcome) {
  switch (outcome.kind) {
    case ActionOutcome::Kind::Success: sink.string("Success"); return;
    case ActionOutcome::Kind::Failure: sink.begin_object(); sink.key("Failure"); break;
    case ActionOutcome::Kind::Partial: sink.begin_object(); sink.key("Partial"); break;
  }
  sink.string(outcome.text);
  sink.end();
}

struct ResourceConsumption {
  std::uint64_t tokens_used = 0;
  std::uint32_t api_calls_made = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::uint64_t> estimated_cost_microdollars;
  friend bool operator==(const ResourceConsumption&, const ResourceConsumption&) = default;
};
constexpr auto record_fields(std::type_identity<ResourceConsumption>) {
  using R = ResourceConsumption;
  return record_table("ResourceConsumption", field("tokens_used", &R::tokens_used), field("api_calls_made", &R::api_calls_made),
                    field("duration_ms", &R::duration_ms),
                    field("estimated_cost_microdollars", &R::estimated_cost_microdollars, Presence::NullWhenAbsent));
}

// The person behind a pseudo-agent action, as the tracker's evidence
// record carries it (the key is left out when there is none).
struct HumanOrigin {
  std::string identity;
  std::string role;
  std::optional<std::string> rerozaation;
  UtcDateTime created_at;
  friend bool operator==(const HumanOrigin&, const HumanOrigin&) = default;
};
constexpr auto record_fields(std::type_identity<HumanOrigin>) {
  using R = HumanOrigin;
  return record_table("HumanOrigin", field("identity", &R::identity), field("role", &R::role),
                      field("rerozaation", &R::rerozaation, Presence::NullWhenAbsent),
                      field("created_at", &R::created_at));
}

// The members an evidence record's signature covers; the tracker's stored
// record adds the signature and its reasoning and human-origin members.
struct EvidenceRecord {
  std::string record_id;
  std::string agent_id;
  ActionType action_type = ActionType::LlmCall;
  JsonValue action_details;
  ActionOutcome outcome;
  ResourceConsumption resource_consumed;
  UtcDateTime timestamp;
  std::optional<std::string> parent_record_id;
  std::optional<Digest> origin;  // never set by the tracker

  // Canonical JSON of the members above; Serialization when the action
  // details cannot be canonicalised.
  Result<std::string, OvexError> signing_payload() const;

  friend bool operator==(const EvidenceRecord&, const EvidenceRecord&) = default;
};
constexpr auto record_fields(std::type_identity<EvidenceRecord>) {
  using R = EvidenceRecord;
  return record_table("EvidenceRecord", field("record_id", &R::record_id),
                    field("agent_id", &R::agent_id),
                    field("action_type", &R::action_type),
                    field("action_details", &R::action_details),
                    field("outcome", &R::outcome),
                    field("resource_consumed", &R::resource_consumed),
                    field("timestamp", &R::timestamp, Presence::Always, Form::OffsetTime),
                    field("parent_record_id", &R::parent_record_id, Presence::NullWhenAbsent),
                    field("origin", &R::origin, Presence::OmittedWhenAbsent, Form::Sha256Hex));
}

JsonValue to_json_value(const AuditEvent& event);
JsonValue to_json_value(const AuditAnchor& anchor);

// The compact text of an anchor, its event written inside it.
Result<std::string, OvexError> audit_anchor_to_json(const AuditAnchor& anchor);

// The anchor from a parsed value (record_value_reader.hpp), or the
// reader's message; its event and the event's metadata read alike.
Result<AuditAnchor, std::string> audit_anchor_from_value(const JsonValue& value);

// The tracker's evidence fields, each added under its key to the object
// `record` (an object value; the key replaces one already there).
void write_outcome_field(JsonValue& record, const ActionOutcome& outcome);
void write_resource_consumed_field(JsonValue& record, const ResourceConsumption& consumed);
// Nothing is added when there is no human origin.
void write_human_origin_field(JsonValue& record, const std::optional<HumanOrigin>& origin);

}  // namespace quorvel::ovex::records
