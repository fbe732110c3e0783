/*
 * Builds the exact bytes a delegation record's signature covers and checks one record against the
 * key it embeds. signing_payload writes the JSON object key by key straight from the fields, and
 * verify_standalone passes that text to verify_strict. Only when that holds does it hand the same
 * key to check_reasoning_binding, so the trace is accepted under the record's own key and no
 * other. The order of the writer calls is part of the signed bytes, and the functions share no
 * state.
 */
#include "ovex/delegation/signing.hpp"

#include <algorithm>
#include <vector>

#include "ovex/canonical.hpp"

namespace quorvel::ovex::delegation {

namespace {

using records::SigningPayloadVersion;

// The raw digest bytes, not their hex text. The view borrows from `d` and must not outlive it.
std::string_view digest_bytes(const records::Digest& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

OvexError verification_error(std::string text) { return OvexError::SignatureVerification{std::move(text)}; }

}  // namespace

Result<std::string, OvexError> signing_payload(const records::DelegationRecord& record) {
  // Any version other than V1Legacy counts as complete, so a version added to the enum gets the
  // full member set unless it is excluded here.
  const bool complete = record.signing_payload_version != SigningPayloadVersion::V1Legacy;
  const bool v3 = record.signing_payload_version == SigningPayloadVersion::V3Complete;
  // The V3 block further down dereferences the policy without another test, so its absence has to
  // end the call here.
  if (v3 && !record.multi_sig_policy) {
    return Err(OvexError(
        OvexError::Serialization{"V3Complete signing pre-image requires a multi_sig_policy; none supplied"}));
  }
  // Written from the fields, the members in the byte order of their keys,
  // as the canonical form puts them.
  records::CanonicalTextWriter w;
  // A missing expiry still gets its key, with null as the value, so the member is present in every
  // version's pre-image.
  const auto time_or_null = [&w](const std::optional<records::UtcDateTime>& t) {
    if (t) {
      w.string(t->to_rfc3339_offset());
    } else {
      w.null();
    }
  };
  w.begin_object();
  w.key("capabilities");
  records::write_value(w, record.capabilities);
  if (complete) {
    w.key("constraints");
    records::write_value(w, record.constraints);
  }
  w.key("created_at");
  w.string(record.created_at.to_rfc3339_offset());
  w.key("delegate");
  w.string(record.delegate);
  w.key("delegation_id");
  w.string(record.delegation_id);
  w.key("delegator");
  w.string(record.delegator);
  // Unlike the nullable members, an absent dimension_scope leaves out its key as well. Writing
  // null instead would change the bytes of records without a scope and break their signatures.
  if (record.dimension_scope) {
    w.key("dimension_scope");
    records::write_value(w, *record.dimension_scope);
  }
  w.key("expires_at");
  time_or_null(record.expires_at);
  if (record.multi_sig_policy) {
    w.key("multi_sig");
    w.boolean(true);
  }
  if (v3) {
    // The hex texts are sorted in a copy, so the record's own signer list keeps its order while
    // listings {k2, k1} and {k1, k2} give the same bytes.
    std::vector<std::string> signers;
    for (const auto& k : record.multi_sig_policy->authorized_signers) signers.push_back(canonical::encode_hex(k));
    std::sort(signers.begin(), signers.end());
    w.key("multi_sig_authorized_signers");
    records::write_value(w, signers);
    w.key("multi_sig_threshold");
    w.number(record.multi_sig_policy->threshold);
  }
  w.key("parent_delegation_id");
  if (record.parent_delegation_id) {
    w.string(*record.parent_delegation_id);
  } else {
    w.null();
  }
  if (complete) {
    w.key("reasoning_trace_hash");
    if (record.reasoning_trace_hash) {
      w.string("sha256:" + canonical::encode_hex(*record.reasoning_trace_hash));
    } else {
      w.null();
    }
    w.key("resource_limits");
    records::write_value(w, record.resource_limits);
    w.key("scope");
    records::write_value(w, record.scope);
    // The version is inside the signed text, so relabelling a signed record changes its pre-image
    // and the signature no longer fits.
    w.key("signing_payload_version");
    w.string(records::word(record.signing_payload_version));
  }
  w.end();
  return w.take();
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
  // At least one part is present by now, so a failure here means a partial triple. The
  // dereferences below rely on all three being set.
  if (!(trace && hash && signature)) {
    return Err(std::string("incomplete reasoning binding (trace/hash/signature must be all-present or all-absent)"));
  }
  // The hash is computed again from the trace itself. Checking the signature over the stored hash
  // alone would say nothing about the trace's content.
  auto computed = record.reasoning_trace->hash();
  if (!computed) return Err(computed.error().message());
  if (*computed != *record.reasoning_trace_hash) {
    return Err(std::string("reasoning trace content does not match its signed hash"));
  }
  // The signed message is the tag followed by the raw digest bytes, without the "sha256:" prefix
  // or the hex that the record's pre-image uses for the same hash.
  std::string message(kReasoningTag);
  message += digest_bytes(*computed);
  if (!verify_strict(*record.reasoning_signature, key, message)) return Err(std::string("reasoning signature invalid"));
  return {};
}

// Success means the record agrees with the key it carries. Whether that key belongs to the named
// delegator is not decided here.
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
  // The three steps run inside a lambda so that an early return from QV_TRY lands in `verified`
  // and not in the caller, which leaves room to look at the key before reporting.
  auto verified = [&]() -> Result<void, OvexError> {
    QV_TRY(records::check_digest_bounds_of(record));
    QV_TRY_ASSIGN(std::string payload, signing_payload(record));
    return verify_strict(record.signature, key, payload);
  }();
  // A record with both a malformed key and a failed digest bound reports the key. On success this
  // second decoding is skipped.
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
