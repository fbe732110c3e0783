#include "vorda/auth/jwt_config.hpp"

#include <chrono>

#include "common/quote.hpp"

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
  return quoted.substr(1, quoted.size() - 2);
}

std::uint64_t unix_seconds(const common::async::Clock& clock) {
  const auto since = clock.system_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Result<Key, RequestAuthError> key_from_set(const enterprise::sso::KeySet& set, std::string_view token,
                                           Algorithm algorithm) {
  auto header = auth::jwt::decode_header(token);
  if (!header) return Err(RequestAuthError::jwks("token header parse failed"));
  if (!header->kid)
    return Err(RequestAuthError::jwks("token header has no 'kid'; cannot select a JWKS verification key"));
  const std::string& kid = *header->kid;
  const enterprise::sso::Jwk* chosen = nullptr;
  for (const auto& key : set.keys) {
    if (key.kid && *key.kid == kid) {
      chosen = &key;
      break;
    }
  }
  if (chosen == nullptr) {
    return Err(RequestAuthError::jwks("no JWKS key matches kid '" + shown_kid(kid) +
                                      "' (key rotation? re-fetch the JWKS and retry)"));
  }
  QV_TRY(enterprise::sso::check_key_for_algorithm(*chosen, algorithm));
  // The reader built the key once; an EC key read on another curve than
  // the algorithm's is built again on the algorithm's.
  if (chosen->built && chosen->built->fits(algorithm)) return *chosen->built;
  auto built = enterprise::sso::jwk_to_key(*chosen, algorithm);
  if (!built) return Err(RequestAuthError::jwks("failed to build decoding key from JWK '" + shown_kid(kid) + "'"));
  return std::move(built).value();
}

}  // namespace

bool is_hmac_algorithm(Algorithm algorithm) noexcept {
  return algorithm == Algorithm::HS256 || algorithm == Algorithm::HS384 || algorithm == Algorithm::HS512;
}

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
  QV_TRY(check_keys());
  const std::uint64_t now = unix_seconds(clock);

  auth::jwt::Validation rules;
  rules.algorithms = {algorithm};
  rules.leeway = leeway_secs;
  rules.now = now;
  if (issuer) rules.issuers = std::vector<std::string>{*issuer};
  rules.audiences = audience;
  rules.required_claims.reserve(1 + required_claims.size());
  for (const auto& name : required_claims) {
    if (name != "exp") rules.required_claims.push_back(name);
  }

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
    const std::uint64_t age = now > claims->iat ? now - claims->iat : 0;
    if (age > *max_age_secs) return Err(RequestAuthError::token_too_old(age, *max_age_secs));
  }
  return std::move(claims).value();
}

}  // namespace quorvel::vorda
