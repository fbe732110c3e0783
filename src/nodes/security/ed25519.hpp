// Ed25519 for SignatureVerificationNode: the input conversions with their
// exact NodeErrors and the node's own rules over the one Ed25519 code of
// common/ed25519.hpp.
//
// The node's rules: a public key that is no valid RFC 8032 point encoding
// (decode_public_key) is an error of the run; everything else that does not
// verify, a small-order key, a small-order R or an S not below the group
// order included, is the verdict false. All functions are pure and
// reentrant; seeds are wiped when released.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/ed25519.hpp"
#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::security::ed25519 {

using SecretKey = common::ed25519::Seed;
using PublicKey = common::ed25519::PublicKey;
using Signature = common::ed25519::SignatureBytes;

// The `signature` input, or MissingInput("signature").
Result<const core::Value*, core::NodeError> require_signature(const core::Value* signature);
// Exactly 32 / 32 / 64 bytes, else InvalidInput with the fixed texts
// ("invalid key length", "invalid signature length"). The buffer is wiped.
Result<SecretKey, core::NodeError> secret_key_array(std::string bytes);
Result<PublicKey, core::NodeError> public_key_array(std::string bytes);
Result<Signature, core::NodeError> signature_array(std::string bytes);

// Err: why the 32 bytes are no valid RFC 8032 point encoding.
inline Result<void, std::string> decode_public_key(const PublicKey& key) { return common::ed25519::decode_point(key); }
// ExecutionFailed "invalid Ed25519 public key: <description>".
core::NodeError public_key_error(std::string description);

// The 64-byte signature of `data` under the seed, and the public key of a
// seed (common/ed25519.hpp).
using common::ed25519::public_key_of;
using common::ed25519::sign;
// Whether `signature` is valid for `data` under `key` (already decoded).
// Strict: common::ed25519::verify_strict's verdict.
bool verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace quorvel::nodes::security::ed25519
