#include "ovex/delegation/signing.hpp"

#include <algorithm>
#include <vector>

#include "ovex/canonical.hpp"

namespace quorvel::ovex::delegation {

namespace {

using records::JsonValue;
using records::SigningPayloadVersion;

std::string_view digest_bytes(const records::Digest& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

OvexError verification_error(std::string text) { return OvexError::SignatureVerification{std::move(text)}; }

}  // namespace

Result<std::string, OvexError> signing_payload(const records::DelegationRecord& record) {
  JsonValue v = JsonValue::object();
  v.set("delegation_id", record.delegation_id);
  v.set("delegator", record.delegator);
  v.set("delegate", record.delegate);
  JsonValue capabilities = JsonValue::array();
  for (auto c : record.capabilities) capabilities.push(std::string(records::word(c)));
  v.set("capabilities", std::move(capabilities));
  v.set("created_at", record.created_at.to_rfc3339_offset());
  v.set("expires_at", record.expires_at ? JsonValue(record.expires_at->to_rfc3339_offset()) : JsonValue());
  v.set("parent_delegation_id", record.parent_delegation_id ? JsonValue(*record.parent_delegation_id) : JsonValue());
  if (record.multi_sig_policy) v.set("multi_sig", true);
  if (record.dimension_scope) {
    JsonValue names = JsonValue::array();
    for (auto d : *record.dimension_scope) names.push(std::string(records::word(d)));
    v.set("dimension_scope", std::move(names));
  }
  if (record.signing_payload_version != SigningPayloadVersion::V1Legacy) {
    v.set("signing_payload_version", std::string(records::word(record.signing_payload_version)));
    v.set("constraints", records::to_json_value(record.constraints));
    v.set("resource_limits", records::to_json_value(record.resource_limits));
    v.set("scope", records::to_json_value(record.scope));
    v.set("reasoning_trace_hash", record.reasoning_trace_hash
                                      ? JsonValue("sha256:" + canonical::encode_hex(*record.reasoning_trace_hash))
                                      : JsonValue());
  }
  if (record.signing_payload_version == SigningPayloadVersion::V3Complete) {
    if (!record.multi_sig_policy) {
      return Err(OvexError(
          OvexError::Serialization{"V3Complete signing pre-image requires a multi_sig_policy; none supplied"}));
    }
    v.set("multi_sig_threshold", record.multi_sig_policy->threshold);
    std::vector<std::string> signers;
    for (const auto& k : record.multi_sig_policy->authorized_signers) signers.push_back(canonical::encode_hex(k));
    std::sort(signers.begin(), signers.end());
    JsonValue list = JsonValue::array();
    for (auto& s : signers) list.push(std::move(s));
    v.set("multi_sig_authorized_signers", std::move(list));
  }
  return canonical::canonicalize(v);
}

Result<void, std::string> check_reasoning_binding(const records::DelegationRecord& record, const PublicKey& key) {
  const bool trace = record.reasoning_trace.has_value(), hash = record.reasoning_trace_hash.has_value(),
             signature = record.reasoning_signature.has_value();
  if (record.signing_payload_version == SigningPayloadVersion::V1Legacy) {
    if (!trace && !hash && !signature) return {};
    return Err(std::string(
        "legacy (V1Legacy) record carries a reasoning triple, which the legacy pre-image cannot bind to the "
        "delegation identity; reject"));
  }
  if (!trace && !hash && !signature) return {};
  if (!(trace && hash && signature)) {
    return Err(std::string("incomplete reasoning binding (trace/hash/signature must be all-present or all-absent)"));
  }
  auto computed = record.reasoning_trace->hash();
  if (!computed) return Err(computed.error().message());
  if (*computed != *record.reasoning_trace_hash) {
    return Err(std::string("reasoning trace content does not match its signed hash"));
  }
  std::string message(kReasoningTag);
  message += digest_bytes(*computed);
  if (!verify_strict(*record.reasoning_signature, key, message)) return Err(std::string("reasoning signature invalid"));
  return {};
}

Result<void, OvexError> verify_standalone(const records::DelegationRecord& record) {
  if (record.signing_payload_version == SigningPayloadVersion::V1Legacy) {
    return Err(verification_error(
        "legacy signing-payload version (V1Legacy) rejected — constraints/resource_limits/scope are not "
        "signature-covered; re-sign as V2Complete required"));
  }
  if (!record.delegator_public_key) {
    return Err(verification_error("record carries no delegator_public_key; cannot re-verify standalone"));
  }
  const PublicKey& key = *record.delegator_public_key;
  auto verified = [&]() -> Result<void, OvexError> {
    QV_TRY(canonical::check_digest_bounds(records::to_json_value(record)));
    QV_TRY_ASSIGN(std::string payload, signing_payload(record));
    return verify_strict(record.signature, key, payload);
  }();
  if (!verified) {
    // The key's own fault comes first, as when it was decoded up front.
    if (auto point = VerifyingKey::from_bytes(key); !point) {
      return Err(verification_error("invalid delegator public key: " + point.error()));
    }
    return verified;
  }
  auto binding = check_reasoning_binding(record, key);
  if (!binding) return Err(verification_error(std::move(binding.error())));
  return {};
}

}  // namespace quorvel::ovex::delegation
