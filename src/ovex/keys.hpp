// Keys, signatures and algorithm tokens of the trust protocol.
//
// Every signed record carries an Ed25519 signature (RFC 8032), the signer's
// public key in hexadecimal and an `alg_id` token naming the scheme. This
// header holds the signature value and its 128-character text, the
// decoding of public-key texts, key pairs, strict verification and the
// registry that decides which tokens a verifier accepts before it does any
// cryptography (only "ovex-v1" today; Ed25519 is the only scheme).
//
// Strict verification (common/ed25519.hpp): S must be below the group
// order ("signature error: Cannot use scalar with high-bit set"); a
// small-order or non-canonical key or R, a point off the curve and a
// failed equation all give "signature error: Verification equation was not
// satisfied". A public key has one encoding: VerifyingKey refuses the
// non-canonical ones at decoding as points that do not decompress. No
// verdict comes from OpenSSL, which accepts small-order keys.
//
// Everything here is a pure function or an immutable value, safe to share
// between threads; a KeyPair keeps its seed only inside the signing
// library's key object, which wipes it when the last copy goes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ed25519.hpp"
#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "ovex/error.hpp"

namespace quorvel::ovex {

using PublicKey = common::ed25519::PublicKey;

// 64 bytes: the point R, then the scalar S.
struct Signature {
  std::array<std::uint8_t, 64> bytes{};

  // Exactly 128 hexadecimal digits (either case). Err: "expected 128 hex
  // chars, got <byte length>", or "invalid hex at position <i>: invalid
  // digit found in string" for the first pair (starting at byte i) that is
  // not two hexadecimal digits.
  static Result<Signature, std::string> from_hex(std::string_view text);
  // 128 lowercase hexadecimal digits.
  std::string to_hex() const;

  friend bool operator==(const Signature&, const Signature&) = default;
};

// Pairs of hexadecimal digits (either case, no prefix, no blanks) as
// bytes. Err: "Odd number of digits", or "Invalid character '<c>' at
// position <i>" for the first byte that is no digit (shown as the code
// point of its value, escaped as a character literal).
Result<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text);

// The 32 bytes of a public-key text (either case). Err is
// SignatureVerification carrying "invalid public key hex: Odd number of
// digits", "invalid public key hex: Invalid character '<c>' at position
// <i>" or "public key must be 32 bytes".
Result<PublicKey, OvexError> decode_public_key_hex(std::string_view text);

// The cause callers put into their own message for a key that is no
// valid compressed Edwards point.
inline constexpr std::string_view kCannotDecompress = "signature error: Cannot decompress Edwards point";

// A public key that decompresses to a curve point with its one canonical
// encoding (a small-order point still decodes; it never verifies).
class VerifyingKey {
 public:
  // Err(kCannotDecompress) when the bytes are no such point.
  static Result<VerifyingKey, std::string> from_bytes(const PublicKey& bytes);
  const PublicKey& bytes() const noexcept { return bytes_; }
  std::string to_hex() const;

 private:
  friend class KeyPair;
  explicit VerifyingKey(const PublicKey& bytes) : bytes_(bytes) {}
  PublicKey bytes_;
};

// Strict RFC 8032 verification of `signature` over `message`. Err is
// SignatureVerification "signature error: <cause>" (causes above).
//
// A key that verifies is always a point VerifyingKey accepts (libsodium
// refuses a y at or past the field prime, a y with no x and both points
// with x = 0, which are of small order), so callers verify first and
// decode the key only to name the cause of a failure.
Result<void, OvexError> verify_strict(const Signature& signature, const PublicKey& key, std::string_view message);

// A record's embedded signer key as a point: SignatureVerification
// "invalid signer key: <cause>" when VerifyingKey refuses it.
Result<void, OvexError> check_signer_key(const PublicKey& key);
// verify_strict under such a key, whose point check only names the cause
// of a failure: check_signer_key's error first, else verify_strict's.
Result<void, OvexError> verify_signer(const Signature& signature, const PublicKey& key, std::string_view message);

// How many independent records a chain, lineage or store checks at once on
// the shared worker pool (common/worker_pool.hpp): the most work spent past
// the first failure.
inline constexpr std::size_t kSignatureBatch = 256;

// A 32-byte secret seed and its public key.
class KeyPair {
 public:
  // From 32 random bytes of the operating system; Err is SigningFailed
  // when no key can be made.
  static Result<KeyPair, OvexError> generate();
  // From a caller's seed; Err is SigningFailed.
  static Result<KeyPair, OvexError> from_seed(const common::ed25519::Seed& seed);

  const PublicKey& public_key() const noexcept { return key_.public_key(); }
  VerifyingKey verifying_key() const;
  std::string public_key_hex() const;
  // Deterministic: the same bytes give the same signature. Err is
  // SigningFailed with the library's text.
  Result<Signature, OvexError> sign(std::string_view message) const;

 private:
  explicit KeyPair(common::ed25519::SigningKey key) : key_(std::move(key)) {}
  common::ed25519::SigningKey key_;
};

// --- algorithm tokens ---------------------------------------------------------

enum class AlgorithmStatus : std::uint8_t { Active, Reserved, ReservedUnregistered, Unregistered };

// "active", "reserved", "reserved-unregistered", "unregistered".
std::string_view wire_word(AlgorithmStatus status) noexcept;

struct AlgorithmEntry {
  std::string_view token;
  AlgorithmStatus status;
};
// The known tokens, compared byte for byte; any other text is unregistered.
inline constexpr AlgorithmEntry ALGORITHM_REGISTRY[] = {
    {"ovex-v1", AlgorithmStatus::Active},
    {"ovex-v1.1", AlgorithmStatus::Reserved},
    {"ovex-v2.ml-dsa", AlgorithmStatus::Reserved},
    {"ovex-v2.slh-dsa", AlgorithmStatus::Reserved},
    {"ovex-v2", AlgorithmStatus::ReservedUnregistered},
};
inline constexpr std::string_view ACTIVE_ALG_IDS[] = {"ovex-v1"};
// The token used when a caller names none.
inline constexpr std::string_view DEFAULT_ALG_ID = "ovex-v1";

struct AlgorithmId {
  // The token's status; never fails (unknown tokens, "" included, are
  // Unregistered).
  static AlgorithmStatus from_wire_str(std::string_view token) noexcept;
};

struct AlgorithmIdErrorKinds {
  enum class Kind : std::uint8_t { Unsupported, InvalidShape };
  struct Unsupported {
    std::string algorithm;
    AlgorithmStatus status = AlgorithmStatus::Unregistered;
    std::vector<std::string> active;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  struct InvalidShape {
    std::string found;
    friend bool operator==(const InvalidShape&, const InvalidShape&) = default;
  };
  using Detail = std::variant<Unsupported, InvalidShape>;
  static constexpr std::string_view kKindNames[] = {"Unsupported", "InvalidShape"};
};

// A token a caller refuses: Unsupported "unsupported-algorithm: "ovex-v2"
// is reserved-unregistered; active tokens are ["ovex-v1"] (OVEX-08 v1.1
// §3.3)", or InvalidShape "alg_id must be a non-empty string, got <found>".
class AlgorithmIdError : public common::ErrorBase<AlgorithmIdErrorKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  AlgorithmIdError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}

  // Unsupported for `token` with its status and ACTIVE_ALG_IDS.
  static AlgorithmIdError unsupported(std::string_view token);
  std::string message() const;
  std::string to_string() const { return message(); }
};

// Success for an active token, else AlgorithmIdError::unsupported.
Result<void, AlgorithmIdError> require_active(std::string_view token);

}  // namespace quorvel::ovex
