// The four value classes every signed trust record rests on:
//
//   OvexKeyPair      an Ed25519 key pair (generate, from_seed(seed), sign(message),
//                    public_key_hex, public_key_bytes); copies of the native
//                    value share one key object, so chains built from it keep
//                    the key alive
//   OvexSignature    64 signature bytes (from_hex, from_bytes, as_hex, as_bytes,
//                    verify(public_key_hex, message) -> bool)
//   AlgorithmId      an active alg_id token; AlgorithmId(algorithm=None) refuses
//                    every other token with the registry's ValueError
//   SignedArtifact   the versioned signed envelope (sign(payload, keypair,
//                    alg_id, key_id), verify(public_key_hex, expected_alg_id=None))
//
// No constructor except AlgorithmId's. Verification is always the strict
// Ed25519 check (ovex/keys.hpp): small-order keys and R and S >= L are
// refused, so both verify methods answer as a strict verifier does. The
// seed of from_seed is copied once into the key object; the temporaries it
// passes through are zeroed, and no repr or message shows a seed or a
// private key.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "frame/frame.hpp"
#include "ovex/keys.hpp"
#include "ovex/signed_artifact.hpp"

namespace quorvel::python {

struct OvexKeyPairClass {
  using Value = ovex::KeyPair;
  static constexpr const char* kName = "OvexKeyPair";
  static frame::ClassSpec spec();
};
using PyOvexKeyPair = frame::Class<OvexKeyPairClass>;

struct OvexSignatureClass {
  using Value = ovex::Signature;
  static constexpr const char* kName = "OvexSignature";
  static frame::ClassSpec spec();
};
using PyOvexSignature = frame::Class<OvexSignatureClass>;

// The token an AlgorithmId holds: always an active one.
struct AlgorithmToken {
  std::string token;
  friend bool operator==(const AlgorithmToken&, const AlgorithmToken&) = default;
};
struct AlgorithmIdClass {
  using Value = AlgorithmToken;
  static constexpr const char* kName = "AlgorithmId";
  static frame::ClassSpec spec();
};
using PyAlgorithmId = frame::Class<AlgorithmIdClass>;

struct SignedArtifactClass {
  using Value = ovex::SignedArtifact;
  static constexpr const char* kName = "SignedArtifact";
  static frame::ClassSpec spec();
};
using PySignedArtifact = frame::Class<SignedArtifactClass>;

// The verdict of `signature` over `message` under a public key given as
// hexadecimal, as every verify method with that contract reads the key:
// hexadecimal of either case ("invalid public key hex: <decoder's text>"),
// 32 bytes ("public key must be 32 bytes, got <n>"), a valid point
// ("invalid Ed25519 key: <library's text>"); Err holds that ValueError
// text. Otherwise true or false from the strict check.
Result<bool, std::string> verify_under_key_hex(const ovex::Signature& signature, std::string_view public_key_hex,
                                               std::string_view message);

// Adds AlgorithmId, SignedArtifact, OvexKeyPair and OvexSignature, in that
// order.
bool add_key_classes(PyObject* module);

}  // namespace quorvel::python
