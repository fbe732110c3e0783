/*
 * Verifies OIDC ID tokens and then judges their claims. The token's header names the algorithm,
 * which sends HS* tokens to the client secret and the others it accepts to a key set; both routes
 * meet in decode_with, which reads the claims after jwt::decode has accepted the token. The nonce
 * and issued-at rules are not part of that step, so check_id_token_claims has to run on the result
 * as well. Configuration, keys and the clock come from the caller or the provider, and no state is
 * kept here between calls.
 */
#include "enterprise/sso/id_token.hpp"

#include <openssl/crypto.h>

#include <array>
#include <chrono>

#include "common/log.hpp"
#include "common/quote.hpp"

namespace quorvel::enterprise::sso {
namespace {

using auth::jwt::Algorithm;
namespace jwt = auth::jwt;

// Clock skew allowed between the provider and this host, in seconds. It is shared by the token
// validation and check_id_token_claims, so both judge expiry with the same tolerance.
constexpr std::int64_t kLeewaySeconds = 60;

// Decides which kind of key a token may be checked with: the shared client secret for these, a
// public key from a key set otherwise. Both verification routes rely on it to keep the two apart.
bool is_hmac(Algorithm alg) { return alg == Algorithm::HS256 || alg == Algorithm::HS384 || alg == Algorithm::HS512; }

std::string alg_name(Algorithm alg) { return std::string(jwt::algorithm_name(alg)); }

std::int64_t now_seconds(const common::async::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
}

jwt::Validation validation_for(const SsoConfig& config, Algorithm alg, const common::async::Clock& clock) {
  jwt::Validation v;
  // The list holds just the algorithm the caller has settled on, so the key is not tried under a
  // different one.
  v.algorithms = {alg};
  v.required_claims = {"exp"};
  v.validate_exp = true;
  v.validate_nbf = true;
  v.leeway = kLeewaySeconds;
  // Without a configured issuer, "iss" is neither compared nor required by this validation. With
  // one, it is also added to the required claims, so that a token lacking it is refused and not
  // merely left uncompared.
  if (config.issuer) {
    v.issuers = std::vector<std::string>{*config.issuer};
    v.required_claims.push_back("iss");
  }
  v.audiences = std::vector<std::string>{config.client_id};
  const std::int64_t now = now_seconds(clock);
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time that makes tokens look long expired; it is held at 0 instead.
  v.now = static_cast<std::uint64_t>(now < 0 ? 0 : now);
  return v;
}

// Verifies with `key` and reads the claims; any failure is `prefix` + why.
Result<OidcIdTokenClaims, SsoError> decode_with(const SsoConfig& config, std::string_view token, const jwt::Key& key,
                                                Algorithm alg, const common::async::Clock& clock,
                                                std::string_view prefix) {
  // No extension is implemented here, so any a token marks critical is one
  // it must not be accepted without (RFC 7515 section 4.1.11).
  if (auto header = jwt::decode_header(token); header && header->critical) {
    return Err(SsoError::token(std::string(prefix) +
                               "header lists critical extensions (\"crit\") that this verifier does not understand"));
  }
  // The claims are taken from this result and so are not read until the decode has succeeded. A
  // header that could not be read above is not reported there; such a token goes on to this call.
  auto decoded = jwt::decode(token, key, validation_for(config, alg, clock));
  if (!decoded) return Err(SsoError::token(std::string(prefix) + decoded.error().to_string()));
  auto claims = OidcIdTokenClaims::from_payload(decoded->claims);
  if (!claims) return Err(SsoError::token(std::string(prefix) + claims.error()));
  return std::move(claims).value();
}

// The header is read before a signature has been checked, so its algorithm and key id serve to
// choose how to verify and prove nothing about the token.
Result<jwt::Header, SsoError> read_header(std::string_view token) {
  auto header = jwt::decode_header(token);
  if (!header) return Err(SsoError::token("ID token header parse failed: " + header.error().to_string()));
  return std::move(header).value();
}

// Optional text members: absent or null is absent.
Result<void, std::string> optional_text(const core::ValueMap& payload, std::string_view name,
                                        std::optional<std::string>& out) {
  const core::Value* v = payload.get(name);
  // Success with `out` left untouched, so a caller cannot tell an absent member from a null one.
  if (v == nullptr || v->is_null()) return {};
  if (v->as_string() == nullptr) return Err("invalid type for `" + std::string(name) + "`: expected a string");
  out = v->as_string()->str();
  return {};
}

// Unlike optional_text, null is an error here, reported as a wrong type and not as a missing
// field. An empty string is accepted.
Result<std::string, std::string> required_text(const core::ValueMap& payload, std::string_view name) {
  const core::Value* v = payload.get(name);
  if (v == nullptr) return Err("missing field `" + std::string(name) + "`");
  if (v->as_string() == nullptr) return Err("invalid type for `" + std::string(name) + "`: expected a string");
  return v->as_string()->str();
}

// Takes the value as an integer or fails; a quoted number such as "1700000000" is a wrong type and
// is not converted.
Result<std::int64_t, std::string> required_i64(const core::ValueMap& payload, std::string_view name) {
  const core::Value* v = payload.get(name);
  if (v == nullptr) return Err("missing field `" + std::string(name) + "`");
  if (v->as_integer() == nullptr) return Err("invalid type for `" + std::string(name) + "`: expected i64");
  return *v->as_integer();
}

}  // namespace

// Compares secrets such as the state and the nonce without the run time showing where they first
// differ. A difference in length returns at once, so the length itself is not hidden. Two empty
// views are equal, and CRYPTO_memcmp is then not called, as their data pointers may be null.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// An exact, case-sensitive match against each listed audience; an empty list contains nothing.
bool OidcAudience::contains(std::string_view audience) const {
  for (const auto& v : values) {
    if (v == audience) return true;
  }
  return false;
}

Result<OidcIdTokenClaims, std::string> OidcIdTokenClaims::from_payload(const core::ValueMap& payload) {
  // Has to list the same names as are read below, because the final loop copies whatever is not
  // listed into `other`. When a member is added, extend the list and its count together: a count
  // that is too high leaves an empty name in the array, which would keep a claim with an empty key
  // out of `other`.
  static constexpr std::array<std::string_view, 11> kNamed = {
      "iss", "sub", "aud", "exp", "iat", "nonce", "email", "email_verified", "name", "given_name", "family_name"};
  OidcIdTokenClaims c;
  // Members are read in a fixed order and the first bad one ends the parse, so a payload with
  // several faults reports just the earliest in this sequence.
  QV_TRY_ASSIGN(c.iss, required_text(payload, "iss"));
  QV_TRY_ASSIGN(c.sub, required_text(payload, "sub"));
  const core::Value* aud = payload.get("aud");
  if (aud == nullptr) return Err(std::string("missing field `aud`"));
  if (const auto* one = aud->as_string()) {
    c.aud.values.push_back(one->str());
  } else if (const auto* list = aud->as_array()) {
    // Records that the claim was an array, even one with a single entry. An empty array also
    // parses, but then contains finds no audience and check_id_token_claims refuses the token.
    c.aud.multiple = true;
    for (const auto& item : *list) {
      if (item.as_string() == nullptr) return Err(std::string("data did not match any variant of untagged enum OIDCAudience"));
      c.aud.values.push_back(item.as_string()->str());
    }
  } else {
    return Err(std::string("data did not match any variant of untagged enum OIDCAudience"));
  }
  QV_TRY_ASSIGN(c.exp, required_i64(payload, "exp"));
  QV_TRY_ASSIGN(c.iat, required_i64(payload, "iat"));
  QV_TRY(optional_text(payload, "nonce", c.nonce));
  QV_TRY(optional_text(payload, "email", c.email));
  // Absent and null both leave the field unset, which stays distinct from an explicit false.
  if (const core::Value* v = payload.get("email_verified"); v != nullptr && !v->is_null()) {
    if (v->as_bool() == nullptr) return Err(std::string("invalid type for `email_verified`: expected a boolean"));
    c.email_verified = *v->as_bool();
  }
  QV_TRY(optional_text(payload, "name", c.name));
  QV_TRY(optional_text(payload, "given_name", c.given_name));
  QV_TRY(optional_text(payload, "family_name", c.family_name));
  for (const auto& [key, value] : payload) {
    bool named = false;
    for (const auto n : kNamed) named = named || n == key.view();
    // With {"iss":..., "auth_time":5}, "iss" is skipped and "auth_time" is kept with its JSON
    // value, so claims without a field of their own still reach later steps.
    if (!named) c.other.insert(key, value);
  }
  return c;
}

// Holds the token to the algorithms in the provider's discovery document. Without a document, or
// with an empty list, there is nothing to compare against and the check passes. With ["RS256"]
// advertised, an HS256 token is refused before a key is chosen.
Result<void, SsoError> check_advertised_algorithm(const OidcHandler& handler, Algorithm alg) {
  if (!handler.discovery || handler.discovery->id_token_signing_alg_values_supported.empty()) return {};
  const auto& advertised = handler.discovery->id_token_signing_alg_values_supported;
  const std::string name = alg_name(alg);
  for (const auto& a : advertised) {
    if (a == name) return {};
  }
  std::string list;
  common::append_quoted_list(list, advertised);
  return Err(SsoError::token("ID token algorithm " + name +
                             " is not advertised by the IdP (id_token_signing_alg_values_supported = " + list +
                             "); rejecting to prevent an algorithm-confusion downgrade"));
}

// Does the part of verification that needs no key set. There are three outcomes: an error,
// verified claims for an HS* token, or an empty optional, which means that the token has not been
// verified yet and the caller must go on with a key set.
Result<std::optional<OidcIdTokenClaims>, SsoError> verify_id_token_unless_key_set(const SsoProvider& provider,
                                                                                   std::string_view token) {
  const OidcHandler* handler = provider.oidc();
  if (handler == nullptr) return Err(SsoError::configuration("OIDC handler not initialized"));
  QV_TRY_ASSIGN(jwt::Header header, read_header(token));
  QV_TRY(check_advertised_algorithm(*handler, header.alg));
  // Comes after the advertised check, so EdDSA is refused here even when the provider lists it.
  if (header.alg == Algorithm::EdDSA) {
    return Err(SsoError::token(
        "ID token algorithm EdDSA is not supported for verification (allow-listed: HS256/384/512, RS256/384/512, "
        "PS256/384/512, ES256/384; 'none' is rejected)"));
  }
  const SsoConfig& config = provider.config();
  if (is_hmac(header.alg)) {
    // A missing secret is a fault of the setup and not of the token, hence a configuration error.
    if (!config.client_secret) return Err(SsoError::configuration("HS* ID token requires a configured client_secret"));
    QV_TRY_ASSIGN(OidcIdTokenClaims claims,
                  verify_id_token_with_secret(config, token, *config.client_secret, header.alg, provider.clock()));
    return std::optional<OidcIdTokenClaims>(std::move(claims));
  }
  return std::optional<OidcIdTokenClaims>();
}

Result<OidcIdTokenClaims, SsoError> verify_id_token(const SsoProvider& provider, std::string_view token) {
  // Success here also establishes two things used below: the provider has an OIDC handler, and the
  // token's header can be read.
  QV_TRY_ASSIGN(std::optional<OidcIdTokenClaims> claims, verify_id_token_unless_key_set(provider, token));
  if (claims) return std::move(*claims);
  // The synchronous path never downloads and never reads a downloaded set.
  const OidcHandler& handler = *provider.oidc();
  if (!handler.configured_key_set) {
    // The header is decoded again just to name the algorithm in the message. It can be
    // dereferenced unchecked because the same token already passed read_header in the call above.
    const auto header = jwt::decode_header(token);
    return Err(SsoError::configuration(alg_name(header->alg) +
                                       " ID token requires the IdP JWKS; call set_oidc_jwks(jwks_json) with the IdP "
                                       "JWKS document"));
  }
  return verify_id_token_with_key_set(provider.config(), token, *handler.configured_key_set, provider.clock());
}

Result<OidcIdTokenClaims, SsoError> verify_id_token_with_key_set(const SsoConfig& config, std::string_view token,
                                                                 const KeySet& key_set,
                                                                 const common::async::Clock& clock) {
  QV_TRY_ASSIGN(jwt::Header header, read_header(token));
  // Repeated here because this function can be called directly with a token that skipped the
  // earlier checks. A key set holds public keys; if HS* were let through, anyone who knows such a
  // key could use it as the HMAC secret and sign a token.
  if (is_hmac(header.alg) || header.alg == Algorithm::EdDSA) {
    return Err(SsoError::token("ID token algorithm " + alg_name(header.alg) +
                               " is not an allow-listed asymmetric algorithm; HMAC (HS*) and 'none' are rejected on "
                               "the JWKS path to prevent algorithm-confusion attacks"));
  }
  // The key is chosen by both the header's key id and its algorithm, and is then built for that
  // same algorithm.
  QV_TRY_ASSIGN(const Jwk* jwk, select_key(key_set, header.kid, header.alg));
  auto key = jwk_to_key(*jwk, header.alg);
  constexpr std::string_view kVerifyFailed = "ID token signature/claim verification failed: ";
  if (!key) {
    // Parameters that decode but that the crypto refuses (a point on another
    // curve) fail as the verifier would refuse them.
    if (key.error().decoded) return Err(SsoError::token(std::string(kVerifyFailed) + key.error().text));
    // Here the key's own parameters could not be decoded, so the message points at the JWK and not
    // at the token's signature.
    return Err(
        SsoError::token("failed to build decoding key from JWK " + shown_kid(*header.kid) + ": " + key.error().text));
  }
  return decode_with(config, token, *key, header.alg, clock, kVerifyFailed);
}

Result<OidcIdTokenClaims, SsoError> verify_id_token_with_secret(const SsoConfig& config, std::string_view token,
                                                                std::string_view secret, Algorithm alg,
                                                                const common::async::Clock& clock) {
  // The algorithm is the caller's argument, not read from the token here, so it is checked before
  // a secret is turned into a key for it.
  if (!is_hmac(alg)) return Err(SsoError::token("HMAC verification requires an HS* algorithm, got " + alg_name(alg)));
  // The key holds the only copy of the secret and wipes it when released.
  const jwt::Key key = jwt::Key::hmac(secret);
  return decode_with(config, token, key, alg, clock, "ID token verification failed: ");
}

Result<void, SsoError> check_id_token_claims(const SsoConfig& config, const OidcIdTokenClaims& claims,
                                             const std::optional<std::string>& expected_nonce,
                                             const common::async::Clock& clock) {
  // With no expected nonce, the claim is not looked at, even if the token carries one. With one, a
  // token lacking the claim is refused, since otherwise leaving it out would avoid the comparison.
  if (expected_nonce) {
    if (!claims.nonce) {
      return Err(SsoError::authentication(
          "ID token is missing the 'nonce' claim but a nonce was expected (OIDC replay defense); rejecting callback"));
    }
    if (!constant_time_equal(*claims.nonce, *expected_nonce)) {
      return Err(SsoError::authentication(
          "OIDC nonce mismatch: ID token nonce does not match the expected per-login nonce (possible id_token "
          "replay/injection); rejecting callback"));
    }
  }
  // Issuer, audience and expiry are tested again on the parsed claims, so this function gives a
  // full answer without relying on how they were obtained.
  if (config.issuer && claims.iss != *config.issuer) {
    return Err(SsoError::authentication("ID token issuer mismatch: expected '" + *config.issuer + "', got '" +
                                        claims.iss + "'"));
  }
  if (!claims.aud.contains(config.client_id)) {
    return Err(SsoError::authentication("ID token audience does not contain client_id '" + config.client_id + "'"));
  }
  const std::int64_t now = now_seconds(clock);
  // With now = 1000, a token whose exp is 940 still passes and one with 939 is refused.
  if (claims.exp < now - kLeewaySeconds) {
    return Err(SsoError::authentication("ID token has expired (exp=" + std::to_string(claims.exp) +
                                        ", now=" + std::to_string(now) + ")"));
  }
  // The mirror of the expiry test: with now = 1000, an iat of 1060 passes and 1061 is refused.
  // This is the one failure here that is also logged, with both times, which helps to spot a clock
  // that is out of step.
  if (claims.iat > now + kLeewaySeconds) {
    common::log::warn(kOidcTarget, "ID token issued-at is in the future",
                      {{"iat", std::to_string(claims.iat)}, {"now", std::to_string(now)}});
    return Err(SsoError::authentication("ID token issued-at is in the future (iat=" + std::to_string(claims.iat) +
                                        ", now=" + std::to_string(now) + ")"));
  }
  return {};
}

}  // namespace quorvel::enterprise::sso
