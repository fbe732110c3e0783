// SignatureVerificationNode: Ed25519 signing with a 32-byte seed and strict
// verification against a 32-byte public key (ed25519.hpp). Keys, data and
// signatures are raw bytes (a String gives its UTF-8 bytes). An invalid
// signature is `valid` false, never an error.
#include <openssl/crypto.h>

#include <string>

#include "nodes/security/ed25519.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"

namespace quorvel::nodes::security {

namespace signature_verification_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// Holds the seed while it is in use and wipes it on every way out of the sign branch, including
// the early return when signing fails. OPENSSL_cleanse is used since a compiler may drop a plain
// memset on memory about to die.
struct WipedKey {
  ed25519::SecretKey seed{};
  ~WipedKey() { OPENSSL_cleanse(seed.data(), seed.size()); }
};

// Presence is checked in the order operation, data, key, and the values of algorithm and operation
// only after that, so a call with no key and an unknown operation reports the missing key.
Result<ValueMap, NodeError> compute(const ValueMap& inputs) {
  const core::SharedText* operation = string_input(inputs, "operation");
  if (operation == nullptr) return Err(NodeError::missing_input("operation"));
  const Value* data_in = inputs.get("data");
  if (data_in == nullptr) return Err(NodeError::missing_input("data"));
  auto data = read_bytes_input(*data_in, "data");
  if (!data) return Err(std::move(data).error());
  const Value* key_in = inputs.get("key");
  if (key_in == nullptr) return Err(NodeError::missing_input("key"));
  auto key = read_secret_bytes_input(*key_in, "key");
  if (!key) return Err(std::move(key).error());
  // The view may point into `inputs`, which outlives this call, so no copy is needed until the
  // error message is built.
  const std::string_view algorithm =
      string_input(inputs, "algorithm") != nullptr ? string_input(inputs, "algorithm")->view() : "ed25519";
  ValueMap out;
  out.insert("algorithm_used", Value(algorithm));
  if (algorithm != "ed25519") {
    // The key was read before the algorithm is judged, so this early return has to wipe it itself.
    OPENSSL_cleanse(key->data(), key->size());
    return Err(NodeError::invalid_input("algorithm", "ed25519", std::string(algorithm)));
  }
  if (operation->view() == "sign") {
    if (key->size() != 32) {
      // Only the length reaches the message: a 64-byte key is refused as "64 bytes" and none of
      // its content is shown.
      const std::size_t n = key->size();
      OPENSSL_cleanse(key->data(), key->size());
      return Err(NodeError::invalid_input("key", "32-byte Ed25519 secret key", std::to_string(n) + " bytes"));
    }
    auto seed = ed25519::secret_key_array(std::move(*key));
    if (!seed) return Err(std::move(seed).error());
    WipedKey wiped{*seed};
    // The seed now lives in `wiped`, whose destructor clears it; the array it was copied from has
    // no such destructor and is cleared here by hand.
    OPENSSL_cleanse(seed->data(), seed->size());
    auto sig = ed25519::sign(wiped.seed, *data);
    if (!sig) return Err(NodeError::execution_failed("Ed25519 signing failed: " + sig.error()));
    // The explicit size keeps zero bytes inside the signature, which a C string conversion would
    // cut at.
    out.insert("signature", Value::bytes(std::string_view(reinterpret_cast<const char*>(sig->data()), sig->size())));
    out.insert("valid", Value(true));
    return out;
  }
  if (operation->view() != "verify") {
    return Err(NodeError::invalid_input("operation", "sign or verify", operation->str()));
  }
  // Only verify needs a signature, so its absence is reported here and sign ignores the input. The
  // result holds a pointer to the Value, hence the double dereference below.
  auto sig_in = ed25519::require_signature(inputs.get("signature"));
  if (!sig_in) return Err(std::move(sig_in).error());
  auto sig_bytes = read_bytes_input(**sig_in, "signature");
  if (!sig_bytes) return Err(std::move(sig_bytes).error());
  if (key->size() != 32) {
    return Err(NodeError::invalid_input("key", "32-byte Ed25519 public key", std::to_string(key->size()) + " bytes"));
  }
  if (sig_bytes->size() != 64) {
    return Err(NodeError::invalid_input("signature", "64-byte Ed25519 signature",
                                        std::to_string(sig_bytes->size()) + " bytes"));
  }
  auto pub = ed25519::public_key_array(std::move(*key));
  if (!pub) return Err(std::move(pub).error());
  auto sig = ed25519::signature_array(std::move(*sig_bytes));
  if (!sig) return Err(std::move(sig).error());
  // Decoding runs first to tell a bad key from a bad signature: a key that does not decode is an
  // error, while a signature that does not match is a normal result with `valid` false.
  if (auto decoded = ed25519::decode_public_key(*pub); !decoded) {
    return Err(ed25519::public_key_error(std::move(decoded).error()));
  }
  out.insert("valid", Value(ed25519::verify(*pub, *sig, *data)));
  return out;
}

// `signature` is not marked required because the table is the same for both operations; compute
// enforces it for verify.
SecTypeSpec spec() {
  return {"SignatureVerificationNode",
          "Ed25519 digital signature signing and verification",
          {"security", "signature", "ed25519"},
          {
              {"operation", K::String, "sign or verify", true},
              {"data", K::Bytes, "Data to sign or verify", true},
              {"key", K::Bytes, "Private key (sign) or public key (verify)", true},
              {"algorithm", K::String, "ed25519 (default)", false, Value("ed25519")},
              {"signature", K::Bytes, "Signature to verify (required for verify)"},
          },
          {
              {"signature", K::Bytes, "Generated signature (on sign)"},
              {"valid", K::Boolean, "Whether signature is valid (on verify)"},
              {"algorithm_used", K::String, "Algorithm that was used"},
          },
          true};
}

}  // namespace signature_verification_detail

std::unique_ptr<core::NodeFactory> make_signature_verification_node_factory() {
  return make_pure_security_factory(signature_verification_detail::spec(), &signature_verification_detail::compute);
}

}  // namespace quorvel::nodes::security
