/*
 * Validates and issues JWTs under one configured algorithm, and loads the keys for it.
 * validate_token checks the configuration, turns it into decoding rules, picks a key, decodes the
 * token, parses its claims and last applies the age limit. The key comes from the secret for HMAC
 * algorithms, otherwise from the JWKS if there is one, else from the key material. issue_token
 * signs with the secret or the private key and does not use the JWKS. The secret is wiped whenever
 * a configuration is overwritten or destroyed.
 */
#include "vorda/auth/jwt_config.hpp"

#include <chrono>

#include "common/quote.hpp"
#include "common/secret_text.hpp"
#include "enterprise/tokens/pem_keys.hpp"

namespace quorvel::vorda {
namespace {

using auth::RequestAuthError;
using auth::jwt::Algorithm;
using auth::jwt::JwtClaims;
using auth::jwt::Key;

// The kid as error texts show it between single quotes: cut to the first
// bytes and escaped as key_set.hpp shows it, so a hostile header can
// neither break a message nor fill one.
std::string shown_kid(std::string_view kid) {
  std::string quoted = enterprise::sso::shown_kid(kid);
  // Drops the first and last character, the quotes around the text, because the messages here
  // supply their own.
  return quoted.substr(1, quoted.size() - 2);
}

std::uint64_t unix_seconds(const common::async::Clock& clock) {
  const auto since = clock.system_now().time_since_epoch();
  // A clock before 1970 counts as 0; the cast to unsigned would otherwise turn a small negative
  // number into a huge one.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Picks the key by the token's own kid. The header is read here before any signature check, so it
// serves only to choose among the configured keys. A token without a kid is refused even when the
// set holds a single key.
Result<Key, RequestAuthError> key_from_set(const enterprise::sso::KeySet& set, std::string_view token,
                                           Algorithm algorithm) {
  auto header = auth::jwt::decode_header(token);
  if (!header) return Err(RequestAuthError::jwks("token header parse failed"));
  if (!header->kid)
    return Err(RequestAuthError::jwks("token header has no 'kid'; cannot select a JWKS verification key"));
  const std::string& kid = *header->kid;
  const enterprise::sso::Jwk* chosen = nullptr;
  for (const auto& key : set.keys) {
    // Keys without a kid are passed over. If two keys share a kid the first one wins, and the
    // second is not tried when the first turns out not to fit.
    if (key.kid && *key.kid == kid) {
      chosen = &key;
      break;
    }
  }
  if (chosen == nullptr) {
    return Err(RequestAuthError::jwks("no JWKS key matches kid '" + shown_kid(kid) +
                                      "' (key rotation? re-fetch the JWKS and retry)"));
  }
  // Must come before the key is used: a matching kid alone does not show that the key suits the
  // configured algorithm.
  QV_TRY(enterprise::sso::check_key_for_algorithm(*chosen, algorithm));
  // The reader built the key once; an EC key read on another curve than
  // the algorithm's is built again on the algorithm's.
  if (chosen->built && chosen->built->fits(algorithm)) return *chosen->built;
  auto built = enterprise::sso::jwk_to_key(*chosen, algorithm);
  if (!built) return Err(RequestAuthError::jwks("failed to build decoding key from JWK '" + shown_kid(kid) + "'"));
  return std::move(built).value();
}

}  // namespace

JwtConfig& JwtConfig::operator=(const JwtConfig& other) {
  // Without this test, self-assignment would wipe the very secret it is about to copy.
  if (this != &other) {
    // Wiped first, because the assignment below may release the old buffer with its bytes still in
    // it.
    common::wipe_string(secret);
    // Fields are copied by hand so that the wipe can come first. A new field has to be added here
    // and in the move assignment, or it keeps its old value after an assignment.
    max_age_secs = other.max_age_secs;
    secret = other.secret;
    required_claims = other.required_claims;
    issuer = other.issuer;
    audience = other.audience;
    key_material = other.key_material;
    jwks = other.jwks;
    expiry_secs = other.expiry_secs;
    leeway_secs = other.leeway_secs;
    algorithm = other.algorithm;
  }
  return *this;
}

JwtConfig& JwtConfig::operator=(JwtConfig&& other) noexcept {
  if (this != &other) {
    // The old secret is wiped before the move for the same reason as in the copy assignment.
    common::wipe_string(secret);
    max_age_secs = other.max_age_secs;
    secret = std::move(other.secret);
    // A short secret moved out of the small-string buffer leaves its bytes there.
    common::wipe_string(other.secret);
    required_claims = std::move(other.required_claims);
    issuer = std::move(other.issuer);
    audience = std::move(other.audience);
    key_material = std::move(other.key_material);
    jwks = std::move(other.jwks);
    expiry_secs = other.expiry_secs;
    leeway_secs = other.leeway_secs;
    algorithm = other.algorithm;
  }
  return *this;
}

// Each copy of a configuration owns its own secret, so each wipes its own on the way out.
JwtConfig::~JwtConfig() { common::wipe_string(secret); }

bool is_hmac_algorithm(Algorithm algorithm) noexcept {
  return algorithm == Algorithm::HS256 || algorithm == Algorithm::HS384 || algorithm == Algorithm::HS512;
}

// For asymmetric algorithms either key material or a JWKS is enough, and the secret is not looked
// at. For HMAC the secret needs at least 32 bytes, whichever of the three algorithms is set: 31
// fails, 32 passes.
Result<void, RequestAuthError> JwtConfig::check_keys() const {
  if (!is_hmac_algorithm(algorithm)) {
    if (!key_material && !jwks) return Err(RequestAuthError::no_verifying_key());
  } else if (secret.size() < 32) {
    return Err(RequestAuthError::weak_secret(std::string(auth::jwt::algorithm_name(algorithm))));
  }
  return {};
}

Result<JwtClaims, RequestAuthError> JwtConfig::validate_token(std::string_view token,
                                                              const common::async::Clock& clock) const {
  // The key choice below relies on this: with an asymmetric algorithm and no JWKS, key_material is
  // known to be set and can be dereferenced.
  QV_TRY(check_keys());
  // Read once, so that the decoding rules and the age limit judge the token at the same moment.
  const std::uint64_t now = unix_seconds(clock);

  auth::jwt::Validation rules;
  // The list holds just the configured algorithm, so the token's header does not widen the choice.
  rules.algorithms = {algorithm};
  rules.leeway = leeway_secs;
  rules.now = now;
  if (issuer) rules.issuers = std::vector<std::string>{*issuer};
  rules.audiences = audience;
  rules.required_claims.reserve(1 + required_claims.size());
  for (const auto& name : required_claims) {
    // A configured "exp" is not added here: {"exp", "sub"} appends only "sub".
    if (name != "exp") rules.required_claims.push_back(name);
  }

  // The lambda gives the key branches a common result type. An early return from QV_TRY_ASSIGN
  // leaves only the lambda; the test after it passes the error on.
  auto decoded = [&]() -> Result<auth::jwt::Decoded, RequestAuthError> {
    auto checked =
        [](Result<auth::jwt::Decoded, auth::jwt::JwtError> r) -> Result<auth::jwt::Decoded, RequestAuthError> {
      if (!r) return Err(RequestAuthError::jwt_validation(std::move(r).error()));
      return std::move(r).value();
    };
    if (is_hmac_algorithm(algorithm)) {
      // The working copy lives in this scope only; the key wipes it when it
      // goes, whatever the decode gave.
      const Key working = Key::hmac(secret);
      return checked(auth::jwt::decode(token, working, rules));
    }
    // The JWKS takes precedence: when it is set, key_material is not tried, even if no kid
    // matches.
    if (jwks) {
      QV_TRY_ASSIGN(Key key, key_from_set(*jwks, token, algorithm));
      return checked(auth::jwt::decode(token, key, rules));
    }
    return checked(auth::jwt::decode(token, key_material->public_key, rules));
  }();
  if (!decoded) return Err(std::move(decoded).error());
  auto claims = JwtClaims::from_json(decoded->claims_json);
  if (!claims) return Err(RequestAuthError::jwt_validation(std::move(claims).error()));

  if (max_age_secs) {
    // An iat in the future counts as age 0, which also keeps the unsigned subtraction from
    // wrapping. With now 1000 and a limit of 100, iat 900 passes and iat 899 fails with age 101.
    // The leeway is not added to this limit.
    const std::uint64_t age = now > claims->iat ? now - claims->iat : 0;
    if (age > *max_age_secs) return Err(RequestAuthError::token_too_old(age, *max_age_secs));
  }
  return std::move(claims).value();
}

Result<std::string, RequestAuthError> JwtConfig::issue_token(const JwtClaims& claims) const {
  QV_TRY(check_keys());
  auth::jwt::Header header;
  header.alg = algorithm;
  const std::string payload = claims.to_json();
  // Only defined here, not run: it dereferences the private key, so it must not be called before
  // the test below it.
  auto signed_token = [&]() -> Result<std::string, auth::jwt::JwtError> {
    if (is_hmac_algorithm(algorithm)) {
      const Key working = Key::hmac(secret);
      return auth::jwt::encode(header, payload, working);
    }
    return auth::jwt::encode(header, payload, *key_material->private_key);
  };
  // check_keys accepts a configuration that can verify but not sign, such as one with only a JWKS,
  // so the private key needs its own test.
  if (!is_hmac_algorithm(algorithm) && (!key_material || !key_material->private_key)) {
    return Err(RequestAuthError::no_signing_key());
  }
  auto token = signed_token();
  if (!token) return Err(RequestAuthError::jwt_validation(std::move(token).error()));
  return std::move(token).value();
}

Result<JwtKeyMaterial, RequestAuthError> read_jwt_key_material(Algorithm algorithm,
                                                               std::optional<std::string> private_pem,
                                                               std::string_view public_pem) {
  // Takes the private PEM over by value and moves it on, so no further copy of it is made here.
  QV_TRY_ASSIGN(auto keys, enterprise::tokens::read_pem_keys(algorithm, std::move(private_pem), public_pem));
  return JwtKeyMaterial{std::move(keys.signer), std::move(keys.verifier)};
}

Result<enterprise::sso::KeySet, RequestAuthError> read_jwt_key_set(std::string_view json) {
  QV_TRY_ASSIGN(auto set, enterprise::sso::parse_key_set(json));
  // An empty set is refused on reading; otherwise it would satisfy check_keys and then fail every
  // token for want of a matching kid.
  if (set.keys.empty()) return Err(RequestAuthError::jwks("JWKS contains no keys"));
  return set;
}

}  // namespace quorvel::vorda
