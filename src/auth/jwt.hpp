// JSON Web Tokens (compact JWS): signing and checking through a process-wide
// crypto provider, the claims record the service's authentication extracts,
// and the startup probe that proves the provider works.
//
// Checking is strict: a token whose "alg" is "none", is not among the
// accepted algorithms, or does not fit the key's type is refused before any
// signature work; signatures are compared in constant time.
//
// Thread safety: keys and providers are immutable and may be shared by any
// number of threads; the provider slot is set once.
//
// auth is a library of its own above core rather than part of common:
// claims are read and written with core's JSON codec, and common sits below
// core.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"

namespace quorvel::auth::jwt {

// PS* is RSA-PSS with MGF1 of the same hash and a salt as long as the hash
// (RFC 7518 section 3.5); it takes the same RSA keys as RS*.
enum class Algorithm : std::uint8_t { HS256, HS384, HS512, RS256, RS384, RS512, ES256, ES384, EdDSA, PS256, PS384, PS512 };

// "HS256", ..., "EdDSA", "PS256", ....
std::string_view algorithm_name(Algorithm alg) noexcept;
// Exact, case-sensitive; "none" and unknown names give nullopt.
std::optional<Algorithm> parse_algorithm(std::string_view name) noexcept;

struct JwtErrorKinds {
  enum class Kind : std::uint8_t {
    InvalidToken,          // not three base64url parts, or a part that is not JSON
    InvalidAlgorithm,      // "none", not accepted, or not the key's algorithm family
    InvalidSignature,
    ExpiredSignature,
    ImmatureSignature,     // "nbf" in the future
    MissingRequiredClaim,
    InvalidIssuer,
    InvalidAudience,
    InvalidSubject,
    InvalidClaims,         // a claim of the wrong type, or claims that do not read as the record
    InvalidKey,            // a key that cannot be read or cannot do this operation
    Crypto,                // the crypto library failed
  };
  // The whole text is the error's own message.
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::InvalidToken, "InvalidToken"},
      {Kind::InvalidAlgorithm, "InvalidAlgorithm"},
      {Kind::InvalidSignature, "InvalidSignature"},
      {Kind::ExpiredSignature, "ExpiredSignature"},
      {Kind::ImmatureSignature, "ImmatureSignature"},
      {Kind::MissingRequiredClaim, "MissingRequiredClaim"},
      {Kind::InvalidIssuer, "InvalidIssuer"},
      {Kind::InvalidAudience, "InvalidAudience"},
      {Kind::InvalidSubject, "InvalidSubject"},
      {Kind::InvalidClaims, "InvalidClaims"},
      {Kind::InvalidKey, "InvalidKey"},
      {Kind::Crypto, "Crypto"},
  };
};

class JwtError : public common::MessageError<JwtErrorKinds> {
 public:
  JwtError(Kind kind, std::string message) : MessageError(kind, std::move(message)) {}
};

// A signing or checking key. An HMAC secret signs and checks HS*; a PEM key
// (PKCS#8 or traditional private key, or SubjectPublicKeyInfo public key)
// serves RS* and PS* (RSA), ES256 (P-256), ES384 (P-384) or EdDSA (Ed25519).
// A private key can also check; a public key cannot sign. Public keys are
// also built from the parameters a JSON Web Key carries.
class Key {
 public:
  enum class Family : std::uint8_t { Hmac, Rsa, EcP256, EcP384, Ed25519 };

  static Key hmac(std::string_view secret);
  // Error InvalidKey when the text is no PEM key of a supported type.
  static Result<Key, JwtError> from_pem(std::string_view pem);
  // An RSA public key from its modulus and public exponent, both unsigned
  // big-endian bytes (a JWK's decoded "n" and "e"). Error InvalidKey when
  // either is zero or OpenSSL refuses the pair.
  static Result<Key, JwtError> from_rsa_components(std::string_view modulus, std::string_view exponent);
  // An EC public key on `curve` (EcP256 or EcP384) from its affine
  // coordinates, each exactly the curve's field length in big-endian bytes
  // (a JWK's decoded "x" and "y"). Error InvalidKey for another family, a
  // coordinate of another length, or a point that is not on the curve.
  static Result<Key, JwtError> from_ec_components(Family curve, std::string_view x, std::string_view y);

  Family family() const noexcept;
  bool has_private() const noexcept;
  // True when this key serves `alg`.
  bool fits(Algorithm alg) const noexcept;

  struct Data;
  const Data& data() const noexcept { return *data_; }

 private:
  explicit Key(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;
};

// The signature primitives behind every token. Implementations must be
// callable from any thread.
class CryptoProvider {
 public:
  virtual ~CryptoProvider() = default;
  // The raw JWS signature of `message` (for ES*, r||s).
  virtual Result<std::string, JwtError> sign(Algorithm alg, const Key& key, std::string_view message) const = 0;
  // True when `signature` is a valid signature of `message`.
  virtual Result<bool, JwtError> verify(Algorithm alg, const Key& key, std::string_view message,
                                        std::string_view signature) const = 0;
};

// This module's provider, on OpenSSL EVP; EdDSA verdicts come from the
// strict verifier of common/ed25519.hpp (OpenSSL accepts small-order keys).
std::shared_ptr<const CryptoProvider> openssl_provider();

// A slot that holds the default provider; filled at most once.
class ProviderSlot {
 public:
  ProviderSlot() = default;
  ProviderSlot(const ProviderSlot&) = delete;
  ProviderSlot& operator=(const ProviderSlot&) = delete;

  // Fills an empty slot and returns true; false when it was already filled
  // (also by a concurrent call) or `provider` is null.
  bool install(std::shared_ptr<const CryptoProvider> provider);
  // The provider, or nullptr while empty.
  const CryptoProvider* get() const noexcept;

 private:
  std::atomic<bool> claimed_{false};
  std::shared_ptr<const CryptoProvider> owner_;
  std::atomic<const CryptoProvider*> current_{nullptr};
};

// The process-wide slot; never destroyed.
ProviderSlot& default_provider_slot() noexcept;

// Makes this module's provider the default of `slot` when the slot is empty.
// True when this module's provider is the default afterwards (installed now
// or before); false when another provider holds the place. Harmless twice.
bool install_default_provider(ProviderSlot& slot = default_provider_slot());

// The provider of `slot`, installing this module's when it is empty.
const CryptoProvider& provider(ProviderSlot& slot = default_provider_slot());

// Proves the default provider can sign and check a token. When this module's
// provider is (or becomes) the default, succeeds without signing. Otherwise
// writes a warning line to `warnings` first, then signs and checks an HS256
// probe token; failures read "provider could not sign a probe token: ..." or
// "provider could not verify a probe token: ...".
Result<void, std::string> probe_crypto_provider(ProviderSlot& slot, std::ostream& warnings);
Result<void, std::string> probe_crypto_provider();

// Unpadded base64url ("-_" alphabet) as JOSE writes it; nullopt when a
// character is outside the alphabet, "=" is present or the length cannot be.
std::optional<std::string> base64url_decode(std::string_view text);

struct Header {
  Algorithm alg = Algorithm::HS256;
  std::string typ = "JWT";
  std::optional<std::string> kid;
  // The header has a "crit" member: extensions its reader must understand
  // (RFC 7515 section 4.1.11), of which this reader implements none.
  bool critical = false;
};

// Reads only the header of `token`: the text before the second-to-last "."
// as base64url of a JSON object whose every member appears once, with "alg"
// naming an algorithm of the table ("none" and unknown names fail) and an
// optional text "kid" ("typ" is left at its default) and whether "crit" is
// present. Checks no signature.
// Error InvalidToken (fewer than two dots, not base64url, not such an
// object) or InvalidAlgorithm.
Result<Header, JwtError> decode_header(std::string_view token);

// Signs `claims_json` (a JSON object, written into the token as given).
Result<std::string, JwtError> encode(const Header& header, std::string_view claims_json, const Key& key,
                                     const CryptoProvider& with = provider());

struct Validation {
  // Accepted algorithms; every one must fit the key.
  std::vector<Algorithm> algorithms = {Algorithm::HS256};
  // Claims that must be present.
  std::vector<std::string> required_claims = {"exp"};
  bool validate_exp = true;
  bool validate_nbf = false;
  // Seconds of clock skew allowed for "exp" and "nbf".
  std::uint64_t leeway = 60;
  // When set, "iss" must be one of these.
  std::optional<std::vector<std::string>> issuers;
  // When set, "aud" (a text or a list of texts) must name one of these.
  std::optional<std::vector<std::string>> audiences;
  // When no audiences are set: true refuses a token that carries "aud" at
  // all, since nothing here could check it.
  bool refuse_audience = false;
  // When set, "sub" must equal it.
  std::optional<std::string> subject;
  // Seconds since the Unix epoch; the system clock when absent.
  std::optional<std::uint64_t> now;
};

struct Decoded {
  std::string alg;                  // the header's algorithm name
  std::optional<std::string> kid;
  std::string claims_json;          // the payload as signed
  core::ValueMap claims;
};

// Checks the signature and the registered claims of `token`.
Result<Decoded, JwtError> decode(std::string_view token, const Key& key, const Validation& validation,
                                 const CryptoProvider& with = provider());

// The claims the service's JWT authentication attaches to a request.
struct JwtClaims {
  std::string sub;
  std::optional<std::string> role;
  std::optional<std::vector<std::string>> permissions;
  std::optional<std::string> tenant_id;
  std::uint64_t exp = 0;
  std::uint64_t iat = 0;
  std::optional<std::string> iss;
  std::optional<std::vector<std::string>> aud;
  // Every other member, by name.
  core::ValueMap extra;

  // Reads a claims object: "sub", "exp" and "iat" are required, a named
  // member given twice fails; null optional members are absent. Errors carry
  // the JSON reader's message (e.g. "missing field `iat` at line 1 column 30").
  static Result<JwtClaims, JwtError> from_json(std::string_view text);
  // Compact JSON, as tokens are issued: "sub", "role", "tenant_id", "exp",
  // "iat", "iss", "aud", "permissions" (absent ones left out, never null),
  // then the extras in key order.
  std::string to_json() const;

  friend bool operator==(const JwtClaims&, const JwtClaims&) = default;
};

}  // namespace quorvel::auth::jwt
