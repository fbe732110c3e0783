/*
 * Builds the canonical JSON text that a signature covers, signs it, and checks a stored signature
 * against it. Verification encodes the fields again instead of keeping the signed bytes, so it
 * shares signing_payload_json() with signing and both must agree on it byte for byte. Errors of
 * the encoder, the key and the algorithm check become a SignedArtifactError. For trust-clock
 * tokens only the text to be signed is produced here.
 */
#include "ovex/signed_artifact.hpp"

#include "common/overloaded.hpp"
#include "common/quote.hpp"
#include "ovex/canonical.hpp"

namespace quorvel::ovex {

namespace {

using canonical::JsonValue;

using E = SignedArtifactError;

}  // namespace

// Visits the stored detail with one lambda for each alternative, so a new error kind without a
// lambda here does not compile. The Algorithm case passes its inner message on without a prefix.
std::string SignedArtifactError::message() const {
  return std::visit(
      common::Overloaded{
          [](const UnsupportedVersion& p) {
            return "signed artifact version " + std::to_string(p.found) + " is not supported (expected " +
                   std::to_string(p.expected) + ")";
          },
          [](const Algorithm& p) { return p.error.message(); },
          [](const AlgorithmMismatch& p) {
            std::string out = "algorithm mismatch: artifact claims ";
            common::append_quoted(out, p.actual);
            out += ", caller expects ";
            common::append_quoted(out, p.expected);
            return out;
          },
          [](const Canonicalization& p) { return "canonical encoding failed: " + p.message; },
          [](const SignatureVerification& p) { return "signature verification failed: " + p.message; },
          [](const InvalidSignature& p) { return "signature has invalid shape: " + p.message; },
          [](const ResourceLimitExceeded& p) {
            return "resource-limit-exceeded: " + p.resource + " (limit: " + std::to_string(p.limit) +
                   ", used: " + std::to_string(p.used) + ")";
          },
      },
      detail());
}

// Leaves `signature` out, because it is computed from this very text. A changed member name,
// timestamp format or set of members changes the signed bytes, and signatures made before then no
// longer verify.
Result<std::string, SignedArtifactError> SignedArtifact::signing_payload_json() const {
  JsonValue::Object members;
  members.emplace("version", JsonValue(version));
  members.emplace("alg_id", JsonValue(alg_id));
  members.emplace("key_id", JsonValue(key_id));
  members.emplace("timestamp", JsonValue(timestamp.to_rfc3339_nanos()));
  members.emplace("payload", JsonValue(payload));
  auto text = canonical::canonicalize(JsonValue(std::move(members)));
  if (!text) return Err(E(E::Canonicalization{text.error().message()}));
  return std::move(*text);
}

Result<SignedArtifact, SignedArtifactError> SignedArtifact::sign(const KeyPair& key, std::string key_id,
                                                                 std::string payload,
                                                                 common::time::UtcDateTime timestamp,
                                                                 std::string alg_id) {
  // The version stays at its default of 1. Neither the status of `alg_id` nor the digest bounds
  // are checked at signing; verify() does both.
  SignedArtifact a;
  a.alg_id = std::move(alg_id);
  a.key_id = std::move(key_id);
  a.timestamp = timestamp;
  a.payload = std::move(payload);
  QV_TRY_ASSIGN(const std::string input, a.signing_payload_json());
  auto sig = key.sign(input);
  if (!sig) return Err(E(E::SignatureVerification{sig.error().message()}));
  a.signature = sig->to_hex();
  return a;
}

Result<void, SignedArtifactError> SignedArtifact::verify(const VerifyingKey& key,
                                                         std::optional<std::string_view> expected_alg_id) const {
  if (version != SIGNED_ARTIFACT_VERSION) return Err(E(E::UnsupportedVersion{version, SIGNED_ARTIFACT_VERSION}));
  if (auto active = require_active(alg_id); !active) return Err(E(E::Algorithm{std::move(active).error()}));
  // Without an expected token this step is skipped. An empty string_view is still a given value
  // and is compared.
  if (expected_alg_id && *expected_alg_id != alg_id) {
    return Err(E(E::AlgorithmMismatch{alg_id, std::string(*expected_alg_id)}));
  }
  {
    // Unlike the signing text, this object includes the signature, so the signature string is part
    // of what the bounds check sees. It serves this check alone; its timestamp text is not what is
    // signed.
    JsonValue::Object whole;
    whole.emplace("version", JsonValue(version));
    whole.emplace("alg_id", JsonValue(alg_id));
    whole.emplace("key_id", JsonValue(key_id));
    whole.emplace("timestamp", JsonValue(timestamp.to_rfc3339()));
    whole.emplace("payload", JsonValue(payload));
    whole.emplace("signature", JsonValue(signature));
    if (auto bounds = canonical::check_digest_bounds(JsonValue(std::move(whole))); !bounds) {
      // A limit error keeps its resource, limit and used figures as separate fields; other bounds
      // errors are reduced to their text.
      if (const auto* r = bounds.error().get<OvexError::ResourceLimitExceeded>()) {
        return Err(E(E::ResourceLimitExceeded{r->resource, r->limit, r->used}));
      }
      return Err(E(E::Canonicalization{bounds.error().message()}));
    }
  }
  QV_TRY_ASSIGN(const std::string input, signing_payload_json());
  auto sig = Signature::from_hex(signature);
  if (!sig) return Err(E(E::InvalidSignature{std::move(sig).error()}));
  if (auto ok = verify_strict(*sig, key.bytes(), input); !ok) {
    // The OvexError carries "signature error: <cause>"; the artifact's own
    // error puts its prefix before that text.
    return Err(E(E::SignatureVerification{ok.error().get<OvexError::SignatureVerification>()->value}));
  }
  return {};
}

Result<std::string, OvexError> trust_clock_signing_payload(const TrustClockToken& token) {
  JsonValue::Object members;
  // `token.signature` is not read, since this text is what it signs.
  members.emplace("instant", JsonValue(token.instant.to_rfc3339_nanos()));
  members.emplace("nonce", JsonValue(canonical::encode_hex(token.nonce)));
  auto text = canonical::canonicalize(JsonValue(std::move(members)));
  if (!text) return Err(OvexError(OvexError::TrustClockUnverifiable{"canonical encode: " + text.error().message()}));
  return std::move(*text);
}

}  // namespace quorvel::ovex
