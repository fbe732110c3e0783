// Ed25519 (RFC 8032, pure: no pre-hash, no context), the one Ed25519 code of
// quorvel: keys from a 32-byte seed, deterministic signing and strict
// verification on libsodium, the strict decoding of a public key's point
// and random seeds on OpenSSL.
//
// Why not OpenSSL for the curve: OpenSSL 3.0 verifies against small-order
// public keys (a forgery with the identity key and R = identity, S = 0
// passes), so no verdict is taken from it, and its signing takes about
// twice libsodium's time. libsodium's crypto_sign_verify_detached refuses
// small-order and non-canonical keys, small-order R and S not below the
// group order; verify_strict checks S first itself so that its cause text
// tells a non-canonical scalar from a failed equation.
//
// decode_point reads the key as RFC 8032 section 5.1.3 says and refuses a y
// coordinate not below the field prime (one point, one encoding), a y with
// no matching x on the curve, and x = 0 with the sign bit set. It does not
// refuse small-order points: verify_strict does.
//
// All functions are pure and reentrant; the caller's seed is never copied
// into memory that outlives the call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::common::ed25519 {

using Seed = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using SignatureBytes = std::array<std::uint8_t, 64>;

// The cause texts of verify_strict.
inline constexpr std::string_view kScalarNotCanonical = "Cannot use scalar with high-bit set";
inline constexpr std::string_view kEquationFailed = "Verification equation was not satisfied";

// The public key of a seed; Err holds the library's text.
Result<PublicKey, std::string> public_key_of(const Seed& seed);
// The 64-byte signature (R then S) of `data` under the seed; the same
// bytes for the same seed and data every time.
Result<SignatureBytes, std::string> sign(const Seed& seed, std::string_view data);
// A seed made ready for signing once: the public key derived and the
// expanded secret kept in libsodium's guarded memory, so that each
// signature costs one signing. Immutable; copies share the secret; safe to
// sign with from many threads at once. The secret is wiped when the last
// copy goes.
class SigningKey {
 public:
  // Err holds the library's text.
  static Result<SigningKey, std::string> from_seed(const Seed& seed);
  const PublicKey& public_key() const noexcept { return public_; }
  // The same signature as sign(seed, data).
  Result<SignatureBytes, std::string> sign(std::string_view data) const;

 private:
  struct Secret;
  SigningKey(std::shared_ptr<const Secret> key, const PublicKey& pub) : key_(std::move(key)), public_(pub) {}
  std::shared_ptr<const Secret> key_;
  PublicKey public_;
};

// 32 random bytes from the operating system's generator (through OpenSSL's
// DRBG); Err holds the library's text when it cannot be seeded.
Result<Seed, std::string> random_seed();

// Err: why the 32 bytes are no valid RFC 8032 point encoding.
Result<void, std::string> decode_point(const PublicKey& key);

// True when S (the signature's second half, little-endian) is below the
// group order L.
bool scalar_is_canonical(const SignatureBytes& signature) noexcept;

// Strict verification: Err(kScalarNotCanonical) when S >= L, else
// Err(kEquationFailed) for a key or R that is small-order, non-canonical or
// off the curve, and for any signature that does not verify.
Result<void, std::string_view> verify_strict(const PublicKey& key, const SignatureBytes& signature,
                                             std::string_view message);

}  // namespace quorvel::common::ed25519
