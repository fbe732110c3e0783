// Offline verification of an RFC 3161 time-stamp token: does it prove that
// `payload_hash` (SHA-256, 32 bytes) existed at about `issued_at`?
//
//   auto gen_time = verify_timestamp_token(token_der, hash, issued_at, nonce, tsa);
//
// check_timestamp_token checks, in order, stopping at the first failure (each an
// OvexError::Rfc3161 with its own text): ContentInfo of id-signedData with
// an id-ct-TSTInfo eContent; the imprint (SHA-256, all 32 bytes); genTime
// not before 1970 and within gen_time_tolerance_secs of issued_at (equal
// passes); the nonce echoed when one was sent; exactly one SignerInfo; the
// signer certificate, pinned or the first embedded one matching the
// SignerInfo (issuer and serial, or subject key identifier); a critical
// Extended Key Usage holding id-kp-timeStamping; signed attributes
// (required) whose content-type is id-ct-TSTInfo and whose message-digest
// matches the eContent; the token's one encoding (the path to the
// SignerInfo in DER, signedAttrs tagged [0] in their DER form, the
// signature a primitive OCTET STRING: "token encoding: ..."); and the
// signature over the DER of the signed attributes: RSA PKCS#1 v1.5, or
// ECDSA on P-256 or P-384, each over SHA-256, SHA-384 or SHA-512.
//
// The certificate is not validated any further (no chain, validity period
// or revocation): it is the caller's pinned one or the one the token
// carries, and a token signed by any certificate, a self-made one
// included, that holds the time-stamping usage passes the checks. So
// verify_timestamp_token, for a token from anywhere, trusts a pinned
// certificate alone: without one it fails with "no pinned TSA certificate:
// the timestamp's signer is not trusted", logged at WARN (target
// ovex::rfc3161), before reading the token. request_timestamp checks the
// reply of the TSA it just asked with check_timestamp_token.
//
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/error.hpp"
#include "ovex/timestamp/tsa_client.hpp"

namespace quorvel::ovex::timestamp {

// The token's genTime in whole seconds.
Result<common::time::UtcDateTime, OvexError> check_timestamp_token(std::string_view token_der,
                                                                   std::string_view payload_hash,
                                                                   const common::time::UtcDateTime& issued_at,
                                                                   std::optional<std::uint64_t> nonce,
                                                                   const TsaConfig& config);
// The same, for a pinned signer only.
Result<common::time::UtcDateTime, OvexError> verify_timestamp_token(std::string_view token_der,
                                                                    std::string_view payload_hash,
                                                                    const common::time::UtcDateTime& issued_at,
                                                                    std::optional<std::uint64_t> nonce,
                                                                    const TsaConfig& config);

}  // namespace quorvel::ovex::timestamp
