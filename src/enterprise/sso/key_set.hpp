// OIDC discovery documents and JSON Web Key Sets: the records an OIDC
// provider installs, the key-set reader with its 64-key cap, and the choice
// of one key for a token by "kid", intended use and key type.
//
// Key sets are read here from documents the application hands in or that
// key_set_fetch.hpp downloaded; nothing here touches the network.
//
// Records are plain values; the functions are pure and thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.hpp"
#include "auth/request_auth_error.hpp"
#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "enterprise/sso/sso_error.hpp"

namespace quorvel::enterprise::sso {

// An identity provider's discovery document. The issuer that ID tokens are
// checked against is SsoConfig::issuer, not this one.
struct OidcDiscovery {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> userinfo_endpoint;
  std::string jwks_uri;
  std::optional<std::string> end_session_endpoint;
  std::vector<std::string> response_types_supported;
  std::vector<std::string> scopes_supported;
  // Empty means nothing is advertised (every algorithm but EdDSA passes).
  std::vector<std::string> id_token_signing_alg_values_supported;

  friend bool operator==(const OidcDiscovery&, const OidcDiscovery&) = default;
};

// One JSON Web Key (RFC 7517/7518) as far as it is used: the common members
// and its type's parameters, base64url texts as the document gives them.
struct Jwk {
  enum class Type : std::uint8_t { Rsa, Ec, Oct, Okp };  // "RSA", "EC", "oct", "OKP"
  Type kty = Type::Rsa;
  std::optional<std::string> kid;
  std::optional<std::string> use;
  std::optional<std::string> alg;
  std::string n, e;     // RSA
  std::string crv;      // EC ("P-256", "P-384", "P-521") and OKP
  std::string x, y;     // EC; OKP has x only
  std::string k;        // oct
  // The public key as read (RSA, or EC on the curve "crv" names), so that
  // verification need not rebuild it; absent when it could not be built.
  // A copy of the key shares it. Not part of equality.
  std::shared_ptr<const auth::jwt::Key> built;

  friend bool operator==(const Jwk& a, const Jwk& b) {
    return a.kty == b.kty && a.kid == b.kid && a.use == b.use && a.alg == b.alg && a.n == b.n && a.e == b.e &&
           a.crv == b.crv && a.x == b.x && a.y == b.y && a.k == b.k;
  }
};

inline constexpr std::size_t kMaxKeySetKeys = 64;

struct KeySet {
  std::vector<Jwk> keys;  // document order
  common::time::UtcDateTime parsed_at;

  friend bool operator==(const KeySet&, const KeySet&) = default;
};

// The key set downloaded last, kept for kKeySetLifetime from its download
// (steady time) for the jwks_uri it came from: another URI finds nothing,
// so once the discovery document points elsewhere the old keys are never
// used again. Readers get a copy; the lock is held only to copy or store,
// never across a download. Thread-safe.
inline constexpr std::chrono::seconds kKeySetLifetime{300};

class KeySetCache {
 public:
  // The set for `jwks_uri` while less than kKeySetLifetime old at `now`
  // (a `now` before the download counts as age zero).
  std::optional<KeySet> fresh(std::string_view jwks_uri, common::async::SteadyTime now) const;
  // Replaces the entry, whatever URI it had.
  void store(std::string jwks_uri, KeySet keys, common::async::SteadyTime fetched_at);

 private:
  struct Entry {
    std::string jwks_uri;
    KeySet keys;
    common::async::SteadyTime fetched_at;
  };
  mutable std::mutex mu_;
  std::optional<Entry> entry_;
};

// Reads a key-set document: one JSON object whose "keys" member is an array
// of JSON Web Keys (other members ignored; whitespace only around it). A
// key names its "kty" and carries that type's parameters as texts ("n" and
// "e"; "crv", "x" and "y"; "k"; "crv" and "x"); "kid", "use", "alg", "x5u",
// "x5t", "x5t#S256" are texts and "key_ops", "x5c" lists of texts when
// present (null counts as absent); a member given twice in a key is refused.
// Errors, as RequestAuthError::jwks: "failed to parse JWKS JSON" (the
// reader's detail is dropped) or "JWKS carries N keys, exceeding the 64-key
// cap". `parsed_at` is `clock`'s wall time.
Result<KeySet, auth::RequestAuthError> parse_key_set(std::string_view text,
                                                     const common::async::Clock& clock = common::async::system_clock());

// Whether `key` may verify `alg`: a "use" other than "sig" fails with
// "JWKS key selected by kid is not marked for signature use ('use' !=
// 'sig')"; EC keys fit ES256/ES384 and RSA keys RS* and PS* only, anything
// else "JWKS key type is incompatible with token header algorithm <alg>".
Result<void, auth::RequestAuthError> check_key_for_algorithm(const Jwk& key, auth::jwt::Algorithm alg);

// A header's key id as messages show it: its first 100 bytes (cut before a
// partial UTF-8 character) quoted as common/quote.hpp does, so a hostile
// "kid" can neither break a log line nor fill one.
inline constexpr std::size_t kShownKidBytes = 100;
std::string shown_kid(std::string_view kid);

// The first key whose "kid" equals `kid` byte for byte (later keys with the
// same kid are never tried), checked with check_key_for_algorithm. Errors,
// all Token: "ID token header has no 'kid'; cannot select a JWKS
// verification key"; "no JWKS key matches kid <shown_kid> (key rotation?
// re-fetch the JWKS and retry)"; the check's bare text. The pointer is into
// `key_set`.
Result<const Jwk*, SsoError> select_key(const KeySet& key_set, const std::optional<std::string>& kid,
                                        auth::jwt::Algorithm alg);

// What building a verification key from a JWK gives: the key, or why not.
// `decoded` is false when a parameter is not base64url (the key cannot be
// built at all); true when the parameters decode but the crypto refuses
// them (as a verifier refuses a key it is handed).
struct JwkKeyError {
  bool decoded = false;
  std::string text;
};
// The public key for `alg` from `key`'s parameters: RSA from "n" and "e",
// EC from "x" and "y" on the algorithm's curve (P-256 for ES256, P-384 for
// ES384); "crv" is not consulted, so a key already built on another curve
// is built again on the algorithm's.
Result<auth::jwt::Key, JwkKeyError> jwk_to_key(const Jwk& key, auth::jwt::Algorithm alg);

}  // namespace quorvel::enterprise::sso
