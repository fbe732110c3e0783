// Signed artifacts: the protocol's versioned, algorithm-labelled wrapper
// for signing an opaque payload, and the signing input of trust-clock
// tokens.
//
// The signed bytes are the canonical JSON of the five members
//   {"alg_id":…,"key_id":…,"payload":…,"timestamp":…,"version":1}
// with the timestamp in RFC 3339, exactly nine fraction digits and "Z"
// (2025-03-01T12:00:00.000000000Z). verify() checks, in this order and
// stopping at the first failure: the version, the token's status (only an
// active token, no fall-back), the caller's expected token, the digest
// bounds of the whole artifact, the signing input, the signature's shape
// and finally the strict Ed25519 signature. An unsupported version or
// token is therefore reported before any cryptography.
//
// Pure functions over plain values; safe to run concurrently.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/error.hpp"
#include "ovex/keys.hpp"

namespace quorvel::ovex {

inline constexpr std::uint32_t SIGNED_ARTIFACT_VERSION = 1;

struct SignedArtifactErrorKinds {
  enum class Kind : std::uint8_t {
    UnsupportedVersion,
    Algorithm,
    AlgorithmMismatch,
    Canonicalization,
    SignatureVerification,
    InvalidSignature,
    ResourceLimitExceeded,
  };
  struct UnsupportedVersion {
    std::uint32_t found = 0;
    std::uint32_t expected = SIGNED_ARTIFACT_VERSION;
    friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
  };
  struct Algorithm {
    AlgorithmIdError error;
    friend bool operator==(const Algorithm&, const Algorithm&) = default;
  };
  struct AlgorithmMismatch {
    std::string actual;
    std::string expected;
    friend bool operator==(const AlgorithmMismatch&, const AlgorithmMismatch&) = default;
  };
  struct Canonicalization {
    std::string message;
    friend bool operator==(const Canonicalization&, const Canonicalization&) = default;
  };
  struct SignatureVerification {
    std::string message;
    friend bool operator==(const SignatureVerification&, const SignatureVerification&) = default;
  };
  struct InvalidSignature {
    std::string message;
    friend bool operator==(const InvalidSignature&, const InvalidSignature&) = default;
  };
  struct ResourceLimitExceeded {
    std::string resource;
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    friend bool operator==(const ResourceLimitExceeded&, const ResourceLimitExceeded&) = default;
  };
  using Detail = std::variant<UnsupportedVersion, Algorithm, AlgorithmMismatch, Canonicalization, SignatureVerification,
                              InvalidSignature, ResourceLimitExceeded>;
  static constexpr std::string_view kKindNames[] = {"UnsupportedVersion",    "Algorithm",        "AlgorithmMismatch",
                                                    "Canonicalization",      "SignatureVerification",
                                                    "InvalidSignature",      "ResourceLimitExceeded"};
};

// Why an artifact does not verify. Messages:
//   UnsupportedVersion     "signed artifact version 2 is not supported (expected 1)"
//   Algorithm              the AlgorithmIdError's message
//   AlgorithmMismatch      "algorithm mismatch: artifact claims "ovex-v1", caller expects "ovex-v1.1""
//   Canonicalization       "canonical encoding failed: <text>"
//   SignatureVerification  "signature verification failed: <text>"
//   InvalidSignature       "signature has invalid shape: <text>"
//   ResourceLimitExceeded  "resource-limit-exceeded: <resource> (limit: <n>, used: <n>)"
class SignedArtifactError : public common::ErrorBase<SignedArtifactErrorKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  SignedArtifactError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}

  std::string message() const;
  std::string to_string() const { return message(); }
};

struct SignedArtifact {
  std::uint32_t version = SIGNED_ARTIFACT_VERSION;
  std::string alg_id{DEFAULT_ALG_ID};
  std::string key_id;                    // chosen by the signer; opaque here
  common::time::UtcDateTime timestamp;   // signing time, to the nanosecond
  std::string payload;                   // the signed content
  std::string signature;                 // 128 lowercase hexadecimal digits

  // Version 1, `alg_id`, the key identifier, `timestamp` and the payload,
  // signed with `key`. Err: Canonicalization, or SignatureVerification
  // carrying the signing failure's text.
  static Result<SignedArtifact, SignedArtifactError> sign(const KeyPair& key, std::string key_id,
                                                          std::string payload, common::time::UtcDateTime timestamp,
                                                          std::string alg_id = std::string(DEFAULT_ALG_ID));

  // The canonical text of the five signed members; Err is Canonicalization
  // carrying the OvexError's display text.
  Result<std::string, SignedArtifactError> signing_payload_json() const;

  // The checks in the order above. `expected_alg_id`, when given, must
  // equal `alg_id` byte for byte. Never modifies the artifact.
  Result<void, SignedArtifactError> verify(const VerifyingKey& key,
                                           std::optional<std::string_view> expected_alg_id = std::nullopt) const;
};

// A signed statement of time from an attested clock.
struct TrustClockToken {
  common::time::UtcDateTime instant;
  std::array<std::uint8_t, 32> nonce{};
  Signature signature;
};

// The canonical JSON {"instant":…,"nonce":…}: the instant with nine
// fraction digits and "Z", the nonce as 64 hexadecimal digits. Err is
// TrustClockUnverifiable carrying "canonical encode: <text>".
Result<std::string, OvexError> trust_clock_signing_payload(const TrustClockToken& token);

}  // namespace quorvel::ovex
