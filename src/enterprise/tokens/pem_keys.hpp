// PEM key material of RS256 and ES256 tokens: the checks a public key must
// pass before anything trusts it, and the keys read from their PEM texts.
// The token configuration here and the platform's JWT configuration both
// read their keys through this one reader.
//
//   auto keys = read_pem_keys(Algorithm::ES256, std::move(private_pem), public_pem);
//   if (!keys) return keys.error().to_string();   // "invalid key material: ..."
//
// The public key is checked first: a block labelled exactly "PUBLIC KEY"
// holding a SubjectPublicKeyInfo (OpenSSL would also take a PKCS#1 "RSA
// PUBLIC KEY" block); for RS256 an RSA key of at least 2048 bits, for
// ES256 an EC key on P-256 whose point lies on the curve. Then the private
// key, when given, is read as a key of the algorithm's family; then the
// public key. The two are not checked against each other.
//
// Errors, all RequestAuthError InvalidKeyMaterial with these bare texts:
// "RSA key <bits> bits below 2048-bit floor"; "ES256 requires a P-256 key"
// (any failure of an ES256 public key); "PEM parse failed" (an RS256
// public key that is no RSA SubjectPublicKeyInfo, a private key that does
// not read as the family's, a public key the JOSE module cannot read).
//
// Pure functions, safe from any thread. The private PEM text handed in is
// overwritten with zeros on every path; no text here holds key bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/jwt.hpp"
#include "auth/request_auth_error.hpp"
#include "common/result.hpp"

namespace quorvel::enterprise::tokens {

struct PemKeys {
  std::optional<auth::jwt::Key> signer;  // present when a private key was given
  auth::jwt::Key verifier;
};

// The public key's checks alone (the texts above). `alg` RS256 or ES256.
Result<void, auth::RequestAuthError> check_public_key(auth::jwt::Algorithm alg, std::string_view public_pem);

// The checks, then the keys. `alg` RS256 or ES256.
Result<PemKeys, auth::RequestAuthError> read_pem_keys(auth::jwt::Algorithm alg, std::optional<std::string> private_pem,
                                                      std::string_view public_pem);

}  // namespace quorvel::enterprise::tokens
