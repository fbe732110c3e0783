// The trust records: the genesis block of an organisational authority, the
// trust blocks of an agent's chain with their posture, delegation records
// with scope, limits and multi-signature material, capability
// rerozaations, and ledger entries. Every signing input and digest is
// computed from these JSON forms, so the member tables below (one per
// record, in wire order, see record_fields.hpp) are a wire contract.
//
//   JsonValue v = to_json_value(block);          // for canonicalize / hashing
//   auto text = ledger_export_text(entries);     // [{"entry_id":...},...]
//
// Encodings: identifiers are the 36-character lowercase UUID texts held as
// given; date-times RFC 3339 with "Z" and 0, 3, 6 or 9 fraction digits;
// digests and delegator_public_key 32 numbers; signatures 128 hex digits;
// multi-signature keys and payload hash 64 hex digits; tsa_response one
// number per byte. "null when absent" members are std::optional written as
// null, "omitted when absent" ones are left out.
//
// The ledger export text is not canonical: members in table order, the
// Evidence and PolicyDecision payloads with keys in byte order, strings
// escaped as canonical JSON escapes them except U+007F and non-ASCII,
// which are written raw in UTF-8.
//
// Plain values with owned members; the functions are pure.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/reasoning_trace.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/record_reader.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::ovex::records {

using common::time::UtcDateTime;

// The message form of a capability: "llm_call", ...
std::string_view display_text(Capability c) noexcept;

enum class SigningPayloadVersion : std::uint8_t { V1Legacy, V2Complete, V3Complete };
inline constexpr auto kSigningPayloadVersionSpellings = spelled_as_written(
    "SigningPayloadVersion",
    std::array{SigningPayloadVersion::V1Legacy, SigningPayloadVersion::V2Complete, SigningPayloadVersion::V3Complete},
    std::array<std::string_view, 3>{"v1-legacy", "v2-complete", "v3-complete"});
constexpr const auto& spellings(std::type_identity<SigningPayloadVersion>) { return kSigningPayloadVersionSpellings; }

// In the order a dimension set is written.
enum class ConstraintDimension : std::uint8_t { Financial, Operational, Temporal, DataAccess, Communication };
inline constexpr auto kConstraintDimensionSpellings = spelled_as_written(
    "ScopeDimension",
    std::array{ConstraintDimension::Financial, ConstraintDimension::Operational, ConstraintDimension::Temporal,
               ConstraintDimension::DataAccess, ConstraintDimension::Communication},
    std::array<std::string_view, 5>{"financial", "operational", "temporal", "data_access", "communication"});
constexpr const auto& spellings(std::type_identity<ConstraintDimension>) { return kConstraintDimensionSpellings; }

struct ResourceLimits {
  // The Python constructor's defaults.
  std::uint64_t max_llm_calls = 50;
  std::uint64_t max_tool_calls = 20;
  std::uint64_t max_total_tokens = 100000;
  std::uint64_t max_execution_secs = 300;
  friend bool operator==(const ResourceLimits&, const ResourceLimits&) = default;
};
constexpr auto record_fields(std::type_identity<ResourceLimits>) {
  using R = ResourceLimits;
  return record_table("ResourceLimits", field("max_llm_calls", &R::max_llm_calls), field("max_tool_calls", &R::max_tool_calls),
                    field("max_total_tokens", &R::max_total_tokens),
                    field("max_execution_secs", &R::max_execution_secs));
}

// The capability flags.
struct ConstraintDimensions {
  bool allow_network = false;
  bool allow_filesystem = false;
  bool allow_code_execution = false;
  bool allow_state_mutation = false;
  bool allow_delegation = false;
  std::uint64_t max_context_tokens = 0;
  std::optional<std::vector<std::string>> allowed_tools;  // absent differs from empty
  bool reasoning_required = false;
  friend bool operator==(const ConstraintDimensions&, const ConstraintDimensions&) = default;
};
constexpr auto record_fields(std::type_identity<ConstraintDimensions>) {
  using R = ConstraintDimensions;
  return record_table("ConstraintDimensions", field("allow_network", &R::allow_network),
                    field("allow_filesystem", &R::allow_filesystem),
                    field("allow_code_execution", &R::allow_code_execution),
                    field("allow_state_mutation", &R::allow_state_mutation),
                    field("allow_delegation", &R::allow_delegation),
                    field("max_context_tokens", &R::max_context_tokens),
                    field("allowed_tools", &R::allowed_tools, Presence::NullWhenAbsent),
                    field("reasoning_required", &R::reasoning_required).or_default());
}

struct TrustPosture {
  TrustLevel level = TrustLevel::Untrusted;
  ConstraintDimensions constraints;
  ResourceLimits resource_limits;
  std::vector<Capability> capabilities;
  friend bool operator==(const TrustPosture&, const TrustPosture&) = default;
};
constexpr auto record_fields(std::type_identity<TrustPosture>) {
  using R = TrustPosture;
  return record_table("TrustPosture", field("level", &R::level), field("constraints", &R::constraints),
                    field("resource_limits", &R::resource_limits), field("capabilities", &R::capabilities));
}

struct DelegationScope {
  std::string domain;
  std::vector<std::string> operations;
  std::optional<std::uint64_t> max_financial_cents;
  friend bool operator==(const DelegationScope&, const DelegationScope&) = default;
};
constexpr auto record_fields(std::type_identity<DelegationScope>) {
  using R = DelegationScope;
  return record_table("DelegationScope", field("domain", &R::domain), field("operations", &R::operations),
                    field("max_financial_cents", &R::max_financial_cents, Presence::NullWhenAbsent));
}

struct RawMultiSigPolicy {
  std::uint64_t threshold = 0;
  std::vector<PublicKey> authorized_signers;
  friend bool operator==(const RawMultiSigPolicy&, const RawMultiSigPolicy&) = default;
};
constexpr auto record_fields(std::type_identity<RawMultiSigPolicy>) {
  using R = RawMultiSigPolicy;
  return record_table("RawMultiSigPolicy", field("threshold", &R::threshold, Presence::Always, Form::Count),
                    field("authorized_signers", &R::authorized_signers, Presence::Always, Form::Hex));
}
// A read policy becomes a record only when the protocol's policy rules
// accept it: "multi-sig error: threshold must be at least 1", ... (the
// checks of delegation::MultiSigPolicy::create, in its order).
std::optional<std::string> check_after_read(const RawMultiSigPolicy& policy);

struct MultiSigEntry {
  PublicKey signer_public_key{};
  Signature signature;
  friend bool operator==(const MultiSigEntry&, const MultiSigEntry&) = default;
};
constexpr auto record_fields(std::type_identity<MultiSigEntry>) {
  using R = MultiSigEntry;
  return record_table("MultiSigEntry", field("signer_public_key", &R::signer_public_key, Presence::Always, Form::Hex),
                    field("signature", &R::signature));
}

struct MultiSigBundle {
  Digest payload_hash{};
  std::vector<MultiSigEntry> signatures;
  friend bool operator==(const MultiSigBundle&, const MultiSigBundle&) = default;
};
constexpr auto record_fields(std::type_identity<MultiSigBundle>) {
  using R = MultiSigBundle;
  return record_table("MultiSigBundle", field("payload_hash", &R::payload_hash, Presence::Always, Form::Hex),
                    field("signatures", &R::signatures));
}

struct Rfc3161Timestamp {
  std::vector<std::uint8_t> tsa_response;  // DER of the verified token
  std::string tsa_url;
  bool verified = false;
  friend bool operator==(const Rfc3161Timestamp&, const Rfc3161Timestamp&) = default;
};
constexpr auto record_fields(std::type_identity<Rfc3161Timestamp>) {
  using R = Rfc3161Timestamp;
  return record_table("Rfc3161Timestamp", field("tsa_response", &R::tsa_response), field("tsa_url", &R::tsa_url),
                    field("verified", &R::verified));
}

struct GenesisBlock {
  std::string org_id;
  std::string public_key_hex;
  UtcDateTime created_at;
  std::vector<Capability> capabilities;
  ConstraintDimensions constraints;
  std::map<std::string, std::string> metadata;
  friend bool operator==(const GenesisBlock&, const GenesisBlock&) = default;
};
constexpr auto record_fields(std::type_identity<GenesisBlock>) {
  using R = GenesisBlock;
  return record_table("GenesisBlock", field("org_id", &R::org_id),
                    field("public_key_hex", &R::public_key_hex),
                    field("created_at", &R::created_at),
                    field("capabilities", &R::capabilities),
                    field("constraints", &R::constraints),
                    field("metadata", &R::metadata));
}

struct TrustBlock {
  std::string block_id;
  Digest parent_hash{};
  std::string agent_id;
  TrustPosture posture;
  TrustLevel trust_level = TrustLevel::Untrusted;
  ConstraintDimensions constraints;
  std::string issued_by;
  UtcDateTime issued_at;
  std::optional<UtcDateTime> expires_at;
  Digest payload_hash{};
  Signature signature;
  std::optional<Rfc3161Timestamp> rfc3161_timestamp;
  std::optional<ReasoningTrace> reasoning_trace;
  std::optional<Digest> reasoning_trace_hash;
  std::optional<Signature> reasoning_signature;
  std::optional<Digest> posture_hash;
  friend bool operator==(const TrustBlock&, const TrustBlock&) = default;
};
constexpr auto record_fields(std::type_identity<TrustBlock>) {
  using R = TrustBlock;
  return record_table("TrustBlock", field("block_id", &R::block_id, Presence::Always, Form::Uuid),
                    field("parent_hash", &R::parent_hash),
                    field("agent_id", &R::agent_id),
                    field("posture", &R::posture),
                    field("trust_level", &R::trust_level),
                    field("constraints", &R::constraints),
                    field("issued_by", &R::issued_by),
                    field("issued_at", &R::issued_at),
                    field("expires_at", &R::expires_at, Presence::NullWhenAbsent),
                    field("payload_hash", &R::payload_hash),
                    field("signature", &R::signature),
                    field("rfc3161_timestamp", &R::rfc3161_timestamp, Presence::NullWhenAbsent),
                    field("reasoning_trace", &R::reasoning_trace, Presence::OmittedWhenAbsent).or_default(),
                    field("reasoning_trace_hash", &R::reasoning_trace_hash, Presence::OmittedWhenAbsent).or_default(),
                    field("reasoning_signature", &R::reasoning_signature, Presence::OmittedWhenAbsent).or_default(),
                    field("posture_hash", &R::posture_hash, Presence::OmittedWhenAbsent).or_default());
}

struct DelegationRecord {
  std::string delegation_id;
  std::string delegator;
  std::string delegate;
  std::vector<Capability> capabilities;
  ConstraintDimensions constraints;
  ResourceLimits resource_limits;
  DelegationScope scope;
  UtcDateTime created_at;
  std::optional<UtcDateTime> expires_at;
  bool revoked = false;
  Signature signature;
  std::optional<std::string> parent_delegation_id;
  std::optional<PublicKey> delegator_public_key;
  std::optional<ReasoningTrace> reasoning_trace;
  std::optional<Digest> reasoning_trace_hash;
  std::optional<Signature> reasoning_signature;
  std::optional<RawMultiSigPolicy> multi_sig_policy;
  std::optional<MultiSigBundle> multi_sig_bundle;
  std::optional<std::set<ConstraintDimension>> dimension_scope;  // written in dimension order
  SigningPayloadVersion signing_payload_version = SigningPayloadVersion::V1Legacy;
  friend bool operator==(const DelegationRecord&, const DelegationRecord&) = default;
};
constexpr auto record_fields(std::type_identity<DelegationRecord>) {
  using R = DelegationRecord;
  constexpr Presence kOmit = Presence::OmittedWhenAbsent;
  // Everything after parent_delegation_id may be left off the array form.
  return record_table("DelegationRecord", field("delegation_id", &R::delegation_id, Presence::Always, Form::Uuid),
                    field("delegator", &R::delegator),
                    field("delegate", &R::delegate),
                    field("capabilities", &R::capabilities),
                    field("constraints", &R::constraints),
                    field("resource_limits", &R::resource_limits),
                    field("scope", &R::scope),
                    field("created_at", &R::created_at),
                    field("expires_at", &R::expires_at, Presence::NullWhenAbsent),
                    field("revoked", &R::revoked),
                    field("signature", &R::signature),
                    field("parent_delegation_id", &R::parent_delegation_id, Presence::NullWhenAbsent, Form::Uuid),
                    field("delegator_public_key", &R::delegator_public_key, kOmit).or_default(),
                    field("reasoning_trace", &R::reasoning_trace, kOmit).or_default(),
                    field("reasoning_trace_hash", &R::reasoning_trace_hash, kOmit).or_default(),
                    field("reasoning_signature", &R::reasoning_signature, kOmit).or_default(),
                    field("multi_sig_policy", &R::multi_sig_policy, kOmit).or_default(),
                    field("multi_sig_bundle", &R::multi_sig_bundle, kOmit).or_default(),
                    field("dimension_scope", &R::dimension_scope, kOmit).or_default(),
                    // A record from before the versions were named reads as v1-legacy.
                    field("signing_payload_version", &R::signing_payload_version).or_default());
}

// The signed projection of a genesis block; signing and verification
// belong to the lineage code.
struct GenesisRecord {
  std::string alg_id{DEFAULT_ALG_ID};
  std::string org_id;
  std::string public_key_hex;
  UtcDateTime created_at;
  std::vector<Capability> capabilities;
  ConstraintDimensions constraints;
  std::map<std::string, std::string> metadata;
  std::string signer_public_key;
  Signature signature;
  friend bool operator==(const GenesisRecord&, const GenesisRecord&) = default;
};
constexpr auto record_fields(std::type_identity<GenesisRecord>) {
  using R = GenesisRecord;
  return record_table("GenesisRecord", field("alg_id", &R::alg_id, Presence::Always, Form::AlgorithmId),
                      field("org_id", &R::org_id),
                      field("public_key_hex", &R::public_key_hex),
                      field("created_at", &R::created_at),
                      field("capabilities", &R::capabilities),
                      field("constraints", &R::constraints),
                      field("metadata", &R::metadata),
                      field("signer_public_key", &R::signer_public_key),
                      field("signature", &R::signature));
}

// Signing and verification belong to the lineage code.
struct CapabilityRerozaation {
  std::string alg_id{DEFAULT_ALG_ID};
  std::string agent_id;
  std::vector<std::string> capabilities;
  std::map<std::string, JsonValue> constraints;
  std::string issuer;
  UtcDateTime valid_from;
  UtcDateTime valid_until;
  std::string signer_public_key;  // 64 hexadecimal digits
  Signature signature;
  friend bool operator==(const CapabilityRerozaation&, const CapabilityRerozaation&) = default;
};
constexpr auto record_fields(std::type_identity<CapabilityRerozaation>) {
  using R = CapabilityRerozaation;
  return record_table("CapabilityRerozaation", field("alg_id", &R::alg_id, Presence::Always, Form::AlgorithmId),
                    field("agent_id", &R::agent_id),
                    field("capabilities", &R::capabilities),
                    field("constraints", &R::constraints),
                    field("issuer", &R::issuer),
                    field("valid_from", &R::valid_from),
                    field("valid_until", &R::valid_until),
                    field("signer_public_key", &R::signer_public_key),
                    field("signature", &R::signature));
}

// A trust block held on the heap, with the value semantics of the block
// itself. A ledger entry holds one of three contents and is sized for the
// largest: a block held in place made every entry, mostly small evidence,
// about a kilobyte. A moved-from box reads as a default block.
class BoxedTrustBlock {
 public:
  BoxedTrustBlock() = default;
  BoxedTrustBlock(TrustBlock block) : block_(std::make_unique<TrustBlock>(std::move(block))) {}
  BoxedTrustBlock(const BoxedTrustBlock& other)
      : block_(other.block_ ? std::make_unique<TrustBlock>(*other.block_) : nullptr) {}
  BoxedTrustBlock(BoxedTrustBlock&&) noexcept = default;
  BoxedTrustBlock& operator=(const BoxedTrustBlock& other) {
    if (this != &other) block_ = other.block_ ? std::make_unique<TrustBlock>(*other.block_) : nullptr;
    return *this;
  }
  BoxedTrustBlock& operator=(BoxedTrustBlock&&) noexcept = default;

  const TrustBlock& get() const { return block_ ? *block_ : empty(); }
  TrustBlock& get() {
    if (!block_) block_ = std::make_unique<TrustBlock>();
    return *block_;
  }
  friend bool operator==(const BoxedTrustBlock& a, const BoxedTrustBlock& b) { return a.get() == b.get(); }

 private:
  static const TrustBlock& empty();
  std::unique_ptr<TrustBlock> block_;
};

// What a ledger entry holds, written {"<variant>": payload}.
struct LedgerContent {
  enum class Kind : std::uint8_t { Evidence, TrustBlock, PolicyDecision };
  static constexpr std::string_view kVariantNames[] = {"Evidence", "TrustBlock", "PolicyDecision"};
  struct Evidence {
    JsonValue value;
    friend bool operator==(const Evidence&, const Evidence&) = default;
  };
  struct PolicyDecision {
    JsonValue value;
    friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
  };
  std::variant<Evidence, BoxedTrustBlock, PolicyDecision> value;

  Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
  friend bool operator==(const LedgerContent&, const LedgerContent&) = default;
};

// Reads {"Evidence": any}, {"TrustBlock": {...}} or {"PolicyDecision": any}.
// A bare variant name is "invalid type: unit variant, expected newtype
// variant"; another name the unknown-variant error; a second key "expected
// value".
Result<void, ReadError> read_custom(Reader& r, LedgerContent& out);

template <class Sink>
void write_custom(Sink& sink, const LedgerContent& content) {
  sink.begin_object();
  sink.key(LedgerContent::kVariantNames[content.value.index()]);
  std::visit(
      [&](const auto& v) {
        if constexpr (std::same_as<std::remove_cvref_t<decltype(v)>, BoxedTrustBlock>) {
          write_value(sink, v.get());
        } else {
          sink.json(v.value);
        }
      },
      content.value);
  sink.end();
}

// Evidence(<payload>), TrustBlock(<block>), PolicyDecision(<payload>).
void debug_custom(std::string& out, const LedgerContent& content);

struct LedgerEntry {
  std::string entry_id;
  std::uint64_t sequence = 0;
  std::optional<Digest> prev_entry_hash;  // none for the first entry
  Digest entry_hash{};
  LedgerContent content;
  UtcDateTime timestamp;
  friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};
constexpr auto record_fields(std::type_identity<LedgerEntry>) {
  using R = LedgerEntry;
  return record_table("LedgerEntry", field("entry_id", &R::entry_id, Presence::Always, Form::Uuid),
                    field("sequence", &R::sequence),
                    field("prev_entry_hash", &R::prev_entry_hash, Presence::NullWhenAbsent),
                    field("entry_hash", &R::entry_hash),
                    field("content", &R::content),
                    field("timestamp", &R::timestamp));
}

JsonValue to_json_value(const ResourceLimits& record);
JsonValue to_json_value(const ConstraintDimensions& record);
JsonValue to_json_value(const TrustPosture& record);
JsonValue to_json_value(const DelegationScope& record);
JsonValue to_json_value(const RawMultiSigPolicy& record);
JsonValue to_json_value(const MultiSigBundle& record);
JsonValue to_json_value(const Rfc3161Timestamp& record);
JsonValue to_json_value(const GenesisBlock& record);
JsonValue to_json_value(const TrustBlock& record);
JsonValue to_json_value(const DelegationRecord& record);
JsonValue to_json_value(const CapabilityRerozaation& record);
JsonValue to_json_value(const LedgerContent& content);
JsonValue to_json_value(const LedgerEntry& record);

// The compact JSON texts (members in table order, no whitespace); a writer
// error (a text that is not UTF-8, a JSON payload nested past the writer's
// depth) is Serialization.
Result<std::string, OvexError> genesis_record_to_json(const GenesisRecord& record);
Result<std::string, OvexError> capability_rerozaation_to_json(const CapabilityRerozaation& record);
Result<std::string, OvexError> trust_block_to_json(const TrustBlock& record);
Result<std::string, OvexError> ledger_entry_to_json(const LedgerEntry& record);
Result<std::string, OvexError> genesis_block_to_json(const GenesisBlock& record);

// The `capabilities` member of a posture, genesis block or genesis record:
// the key and the spellings in list order, repeats kept, `[]` when empty.
void write_capabilities_field(TextWriter& out, const std::vector<Capability>& capabilities);

// The readers of JSON text (also a byte buffer holding UTF-8 JSON), as
// record_reader.hpp describes; each takes the object or the array form.
Result<TrustBlock, ReadError> read_trust_block(std::string_view text);
Result<TrustPosture, ReadError> read_trust_posture(std::string_view text);
Result<ConstraintDimensions, ReadError> read_constraint_dimensions(std::string_view text);
Result<ResourceLimits, ReadError> read_resource_limits(std::string_view text);
Result<Rfc3161Timestamp, ReadError> read_rfc3161_timestamp(std::string_view text);
Result<GenesisBlock, ReadError> deserialize_genesis_block(std::string_view text);
Result<LedgerEntry, ReadError> read_ledger_entry(std::string_view text);
Result<LedgerContent, ReadError> read_ledger_content(std::string_view text);

// The readers of parsed values (record_value_reader.hpp): the record, or
// the reader's message without a position. The records nested in these
// read alike through from_json_value<R>.
Result<DelegationRecord, std::string> delegation_record_from_value(const JsonValue& value);
Result<CapabilityRerozaation, std::string> capability_rerozaation_from_value(const JsonValue& value);

// The ledger's export: a whitespace-free array of the entries in member
// order; Serialization when a text is not UTF-8 or a payload is nested
// past the writer's depth.
Result<std::string, OvexError> ledger_export_text(std::span<const LedgerEntry> entries);
// That export read back: one array of entries, whitespace around it
// allowed, anything else after it "trailing characters".
Result<std::vector<LedgerEntry>, ReadError> read_ledger_export(std::string_view text);

}  // namespace quorvel::ovex::records
