// What a delegation record's signature covers, and the checks of a single
// record: its standalone verification with the key it embeds and the
// binding of its reasoning trace.
//
//   auto preimage = signing_payload(record);    // canonical JSON bytes
//   auto ok = verify_standalone(record);        // with delegator_public_key
//
// The pre-image is a canonical JSON object: delegation_id, delegator,
// delegate, capabilities (variant names), created_at and expires_at
// (RFC 3339 "+00:00" or null), parent_delegation_id (or null), "multi_sig":
// true and dimension_scope only when the record has them. V1Legacy stops
// there (constraints, limits and scope are not covered; every verifier
// refuses it). V2Complete adds signing_payload_version, constraints,
// resource_limits, scope and reasoning_trace_hash ("sha256:<hex>" or null);
// V3Complete also the multi-signature threshold and the authorized signer
// keys as hex in ascending order, so the order signers were listed in does
// not matter.
//
// A reasoning triple (trace, its hash, a signature over "OVEX-REASONING-v1:"
// and the hash) is all present or all absent.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ovex/error.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::ovex::delegation {

inline constexpr std::string_view kReasoningTag = "OVEX-REASONING-v1:";

// The canonical pre-image; Serialization "V3Complete signing pre-image
// requires a multi_sig_policy; none supplied", or a text that is not UTF-8.
Result<std::string, OvexError> signing_payload(const records::DelegationRecord& record);

// SignatureVerification, before any cryptography for the first two:
// "legacy signing-payload version (V1Legacy) rejected — ...", "record
// carries no delegator_public_key; cannot re-verify standalone", "invalid
// delegator public key: <why>"; then the digest bounds and pre-image errors
// as they are, "signature error: ..." and the reasoning binding's text.
Result<void, OvexError> verify_standalone(const records::DelegationRecord& record);

// The failure text, if any: a legacy record carrying a reasoning triple,
// an incomplete triple, a trace whose hash is not the signed one ("reasoning
// trace content does not match its signed hash"), "reasoning signature
// invalid".
Result<void, std::string> check_reasoning_binding(const records::DelegationRecord& record, const PublicKey& key);

}  // namespace quorvel::ovex::delegation
