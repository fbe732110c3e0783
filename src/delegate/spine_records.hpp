// The value records of the delegate runtime spine (identifiers, principals,
// roles and their scopes, role bindings, identities, messages, inbound
// intents, genesis and audit-chain records, constraint envelopes) with the
// one JSON reader and the one writer every spine record goes through:
//
//   auto role = read_spine_json<Role>(text);      // Result<Role, core::json::Error>
//   auto text = write_spine_json(*role);          // Result<std::string, OvexError>
//   auto shown = spine_debug_text(*role);         // Role { role_id: RoleId(...), ... }
//
// Member tables as record_fields.hpp declares them, in wire order, so the
// reader, the writer and the debug rendering walk the same fields. Reading
// is the trust records' reader (record_reader.hpp) over core's one codec:
// keys in any order, unknown keys skipped, a repeated key "duplicate field
// `k`", the first absent required key "missing field `k`", the array form of
// every record, 127 levels of nesting, UUIDs in their four forms,
// timestamps with "T", "t" or a space and any offset or "UTC",
// enumerations as a string or {"Name": null}; errors carry "at line L
// column C" with the column in bytes.
//
// Writing: no whitespace, members in table order, absent optional texts as
// null, UTF-8 written raw, payload objects in key order, payload doubles in
// the codec's shortest form (1.0, 0.1, 1e20, 1.5e-7), timestamps ending "Z",
// digests as 32 numbers, signatures as 128 hex digits.
//
// A DelegateConstraintEnvelope reads from {"parent": ..., "child": ...}: the
// child is kept once check_monotonic_tightening accepts it under the parent;
// a refusal is the check's own text with no position. It is written
// {"inner": ...}, which the reader does not take back.
//
// Plain values; every function is pure and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.hpp"
#include "core/value/json_reader.hpp"
#include "delegate/genesis_rooting.hpp"
#include "governance/model/address_wire.hpp"
#include "ovex/envelope/constraint_envelope.hpp"
#include "ovex/records/record_debug.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/record_reader.hpp"
#include "ovex/records/spellings.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::delegate {

using ovex::records::Capability;
using ovex::records::IntentSource;
using ovex::records::PostureLevel;
using ovex::records::RoleLifecycleState;
using SpineLifecycleState = ovex::records::LifecycleState;
using ovex::canonical::JsonValue;
using ReadError = core::json::Error;

// A spine record's member table: its array form refuses a surplus value
// as trailing characters.
template <class... F>
constexpr auto spine_table(std::string_view name, F... fields) {
  return ovex::records::record_table(name, fields...).surplus_elements_trailing();
}

// A 128-bit identifier held as its 36-character lowercase hyphenated text.
struct DelegateId {
  std::string uuid;
  friend bool operator==(const DelegateId&, const DelegateId&) = default;
};
struct RoleId {
  std::string uuid;
  friend bool operator==(const RoleId&, const RoleId&) = default;
};

// Read from any of the four UUID texts; written and shown hyphenated lower case.
Result<void, ReadError> read_custom(core::json::Reader& r, DelegateId& out);
Result<void, ReadError> read_custom(core::json::Reader& r, RoleId& out);
template <class Sink>
void write_custom(Sink& sink, const DelegateId& id) {
  sink.string(id.uuid);
}
template <class Sink>
void write_custom(Sink& sink, const RoleId& id) {
  sink.string(id.uuid);
}
void debug_custom(std::string& out, const DelegateId& id);
void debug_custom(std::string& out, const RoleId& id);

struct Principal {
  std::string agent_id;
  friend bool operator==(const Principal&, const Principal&) = default;
};
constexpr auto record_fields(std::type_identity<Principal>) {
  return spine_table("Principal", ovex::records::field("agent_id", &Principal::agent_id));
}

struct VoiceAttrs {
  std::optional<std::string> display_name;
  std::optional<std::string> attribution;
  friend bool operator==(const VoiceAttrs&, const VoiceAttrs&) = default;
};
constexpr auto record_fields(std::type_identity<VoiceAttrs>) {
  using R = VoiceAttrs;
  using ovex::records::Presence;
  return spine_table(
      "VoiceAttrs", ovex::records::field("display_name", &R::display_name, Presence::NullWhenAbsent),
      ovex::records::field("attribution", &R::attribution, Presence::NullWhenAbsent));
}

struct RoleBinding {
  RoleId role_ref;
  VoiceAttrs voice;
  friend bool operator==(const RoleBinding&, const RoleBinding&) = default;
};
constexpr auto record_fields(std::type_identity<RoleBinding>) {
  return spine_table("RoleBinding", ovex::records::field("role_ref", &RoleBinding::role_ref),
                                     ovex::records::field("voice", &RoleBinding::voice));
}

struct CapabilitySet {
  std::vector<Capability> capabilities;  // in the order given, repeats kept
  friend bool operator==(const CapabilitySet&, const CapabilitySet&) = default;
};
constexpr auto record_fields(std::type_identity<CapabilitySet>) {
  return spine_table("CapabilitySet",
                                     ovex::records::field("capabilities", &CapabilitySet::capabilities));
}

struct RoleScope {
  governance::Address domain;
  CapabilitySet capabilities;
  friend bool operator==(const RoleScope&, const RoleScope&) = default;
};
constexpr auto record_fields(std::type_identity<RoleScope>) {
  return spine_table("RoleScope", ovex::records::field("domain", &RoleScope::domain),
                                     ovex::records::field("capabilities", &RoleScope::capabilities));
}

struct Role {
  RoleId role_id;
  std::string display_name;
  RoleScope scope;
  RoleLifecycleState lifecycle = RoleLifecycleState::Draft;
  friend bool operator==(const Role&, const Role&) = default;
};
constexpr auto record_fields(std::type_identity<Role>) {
  using R = Role;
  return spine_table("Role", ovex::records::field("role_id", &R::role_id),
                                     ovex::records::field("display_name", &R::display_name),
                                     ovex::records::field("scope", &R::scope),
                                     ovex::records::field("lifecycle", &R::lifecycle));
}

struct DelegateIdentity {
  DelegateId delegate_id;
  std::string sovereign_ref;
  std::string role_binding_ref;
  std::string genesis_ref;
  friend bool operator==(const DelegateIdentity&, const DelegateIdentity&) = default;
};
constexpr auto record_fields(std::type_identity<DelegateIdentity>) {
  using R = DelegateIdentity;
  return spine_table("DelegateIdentity", ovex::records::field("delegate_id", &R::delegate_id),
                                     ovex::records::field("sovereign_ref", &R::sovereign_ref),
                                     ovex::records::field("role_binding_ref", &R::role_binding_ref),
                                     ovex::records::field("genesis_ref", &R::genesis_ref));
}

struct DelegateIdentityMetadata {
  std::string organization_id;
  RoleId role_id;
  std::string spec_version;
  friend bool operator==(const DelegateIdentityMetadata&, const DelegateIdentityMetadata&) = default;
};
constexpr auto record_fields(std::type_identity<DelegateIdentityMetadata>) {
  using R = DelegateIdentityMetadata;
  return spine_table("DelegateIdentityMetadata",
                                     ovex::records::field("organization_id", &R::organization_id),
                                     ovex::records::field("role_id", &R::role_id),
                                     ovex::records::field("spec_version", &R::spec_version));
}

struct DelegateMessage {
  Principal from;
  Principal to;
  JsonValue payload;
  std::string envelope_ref;
  std::string audit_ref;
  friend bool operator==(const DelegateMessage&, const DelegateMessage&) = default;
};
constexpr auto record_fields(std::type_identity<DelegateMessage>) {
  using R = DelegateMessage;
  return spine_table("DelegateMessage", ovex::records::field("from", &R::from),
                                     ovex::records::field("to", &R::to), ovex::records::field("payload", &R::payload),
                                     ovex::records::field("envelope_ref", &R::envelope_ref),
                                     ovex::records::field("audit_ref", &R::audit_ref));
}

struct InboundIntentEnvelope {
  std::string originator;
  IntentSource source = IntentSource::Human;
  JsonValue payload;
  common::time::UtcDateTime received_at;
  friend bool operator==(const InboundIntentEnvelope&, const InboundIntentEnvelope&) = default;
};
constexpr auto record_fields(std::type_identity<InboundIntentEnvelope>) {
  using R = InboundIntentEnvelope;
  return spine_table("InboundIntentEnvelope", ovex::records::field("originator", &R::originator),
                                     ovex::records::field("source", &R::source),
                                     ovex::records::field("payload", &R::payload),
                                     ovex::records::field("received_at", &R::received_at));
}

// The genesis record itself is genesis_rooting.hpp's DelegateGenesisRecord.
constexpr auto record_fields(std::type_identity<DelegateGenesisRecord>) {
  using R = DelegateGenesisRecord;
  return spine_table("GenesisRecord", ovex::records::field("block", &R::block),
                                     ovex::records::field("spec_version", &R::spec_version),
                                     ovex::records::field("capabilities", &R::capabilities));
}

// One entry of the hash-chained audit spine.
struct AuditChainRecord {
  ovex::records::LedgerEntry entry;
  friend bool operator==(const AuditChainRecord&, const AuditChainRecord&) = default;
};
constexpr auto record_fields(std::type_identity<AuditChainRecord>) {
  return spine_table("AuditChainRecord", ovex::records::field("entry", &AuditChainRecord::entry));
}

// A constraint envelope shown to tighten its parent.
struct DelegateConstraintEnvelope {
  ovex::envelope::ConstraintEnvelope inner;
  friend bool operator==(const DelegateConstraintEnvelope&, const DelegateConstraintEnvelope&) = default;
};
constexpr auto record_fields(std::type_identity<DelegateConstraintEnvelope>) {
  return spine_table("DelegateConstraintEnvelope",
                                     ovex::records::field("inner", &DelegateConstraintEnvelope::inner));
}

// What DelegateConstraintEnvelope reads: the pair the check compares.
struct DelegateConstraintEnvelopeWire {
  ovex::envelope::ConstraintEnvelope parent;
  ovex::envelope::ConstraintEnvelope child;
};
constexpr auto record_fields(std::type_identity<DelegateConstraintEnvelopeWire>) {
  using R = DelegateConstraintEnvelopeWire;
  return spine_table("DelegateConstraintEnvelopeWire", ovex::records::field("parent", &R::parent),
                                     ovex::records::field("child", &R::child));
}

// The governance posture level: the spine's posture enumeration under its
// own wrapper, so the two classes stay distinct. Read, written and shown
// as the bare level.
struct TrustPostureValue {
  ovex::records::TrustPostureLevel level = ovex::records::TrustPostureLevel::PseudoAgent;
  friend bool operator==(const TrustPostureValue&, const TrustPostureValue&) = default;
};
inline Result<void, ReadError> read_custom(core::json::Reader& r, TrustPostureValue& out) {
  return ovex::records::read_member(r, out.level);
}
template <class Sink>
void write_custom(Sink& sink, const TrustPostureValue& value) {
  ovex::records::write_value(sink, value.level);
}
inline void debug_custom(std::string& out, const TrustPostureValue& value) {
  ovex::records::debug_detail::debug_value(out, value.level, false, 0);
}

// A spine reading failure: the reader's error (with its position) or, for
// a constraint envelope, the tightening check's text alone.
struct SpineReadError {
  std::string text;
};

// All of `text` as one T; only whitespace may follow it.
template <class T>
Result<T, SpineReadError> read_spine_json(std::string_view text) {
  auto read = core::json::read_document<T>(
      text, [](core::json::Reader& r, T& out) { return ovex::records::read_member(r, out); });
  if (!read) return Err(SpineReadError{read.error().to_string()});
  return std::move(*read);
}
template <>
Result<DelegateConstraintEnvelope, SpineReadError> read_spine_json<DelegateConstraintEnvelope>(std::string_view text);

// The canonical text; Serialization for a text that is not UTF-8 or a
// payload nested past the writer's bound.
template <class T>
Result<std::string, ovex::OvexError> write_spine_json(const T& value) {
  ovex::records::TextWriter w(ovex::records::TextWriter::Floats::Codec);
  ovex::records::write_value(w, value);
  return w.take();
}

// {"inner":<the envelope as write_constraint_envelope writes it>}.
Result<std::string, ovex::OvexError> write_spine_json(const DelegateConstraintEnvelope& value);

// The debug rendering: a record's name and fields, an identifier as
// DelegateId(<uuid>), an enumeration as its variant name.
template <class T>
std::string spine_debug_text(const T& value) {
  std::string out;
  ovex::records::debug_detail::debug_value(out, value, false, 0);
  return out;
}

}  // namespace quorvel::delegate
