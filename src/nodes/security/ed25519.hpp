// Ed25519 (RFC 8032, pure: no pre-hash, no context) for
// SignatureVerificationNode: the input conversions with their exact
// NodeErrors, the strict public-key decoding, and signing and verifying
// over OpenSSL.
//
// OpenSSL accepts any 32 bytes as a public key, so the key is first decoded
// as RFC 8032 section 5.1.3 says: a y coordinate not below the field prime
// (a non-canonical encoding), a y with no matching x on the curve, and x = 0
// with the sign bit set are refused. Verification is the cofactorless check
// and refuses an S not below the group order. All functions are pure and
// reentrant; seeds are wiped when released.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::security::ed25519 {

using SecretKey = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// The `signature` input, or MissingInput("signature").
Result<const core::Value*, core::NodeError> require_signature(const core::Value* signature);
// Exactly 32 / 32 / 64 bytes, else InvalidInput with the fixed texts
// ("invalid key length", "invalid signature length"). The buffer is wiped.
Result<SecretKey, core::NodeError> secret_key_array(std::string bytes);
Result<PublicKey, core::NodeError> public_key_array(std::string bytes);
Result<Signature, core::NodeError> signature_array(std::string bytes);

// Err: why the 32 bytes are no valid RFC 8032 point encoding.
Result<void, std::string> decode_public_key(const PublicKey& key);
// ExecutionFailed "invalid Ed25519 public key: <description>".
core::NodeError public_key_error(std::string description);

// The 64-byte signature of `data` under the seed.
Result<Signature, std::string> sign(const SecretKey& seed, std::string_view data);
// The public key of a seed.
Result<PublicKey, std::string> public_key_of(const SecretKey& seed);
// Whether `signature` is valid for `data` under `key` (already decoded).
bool verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace quorvel::nodes::security::ed25519
