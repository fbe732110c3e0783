/*
 * Converts raw byte strings into the fixed-size arrays the Ed25519 code takes, wiping each buffer
 * on the way, and turns missing or unusable inputs into node errors.
 */
#include "nodes/security/ed25519.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace quorvel::nodes::security::ed25519 {

namespace {

using core::NodeError;

template <std::size_t N>
Result<std::array<std::uint8_t, N>, NodeError> fixed(std::string bytes, std::string_view name,
                                                      std::string_view expected, std::string_view got) {
  std::array<std::uint8_t, N> out{};
  const bool fits = bytes.size() == N;
  if (fits) std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(out.data()));
  // The wipe comes before the length test returns, so a key of the wrong length is erased too. The
  // string is taken by value: only a caller that moves it in gives up its own buffer, a copied one
  // stays as it was.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!fits) return Err(NodeError::invalid_input(std::string(name), std::string(expected), std::string(got)));
  return out;
}

}  // namespace

Result<const core::Value*, NodeError> require_signature(const core::Value* signature) {
  if (signature == nullptr) return Err(NodeError::missing_input("signature"));
  return signature;
}

Result<SecretKey, NodeError> secret_key_array(std::string bytes) {
  return fixed<32>(std::move(bytes), "key", "32-byte Ed25519 secret key", "invalid key length");
}
Result<PublicKey, NodeError> public_key_array(std::string bytes) {
  return fixed<32>(std::move(bytes), "key", "32-byte Ed25519 public key", "invalid key length");
}
Result<Signature, NodeError> signature_array(std::string bytes) {
  return fixed<64>(std::move(bytes), "signature", "64-byte Ed25519 signature", "invalid signature length");
}

NodeError public_key_error(std::string description) {
  return NodeError::execution_failed("invalid Ed25519 public key: " + description);
}

bool verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  // Only the yes or no of the strict check is kept, so a failed check gives false, never an error.
  return static_cast<bool>(common::ed25519::verify_strict(key, signature, data));
}

}  // namespace quorvel::nodes::security::ed25519
