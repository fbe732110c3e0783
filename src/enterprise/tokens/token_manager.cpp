/*
 * Mints, checks, refreshes and revokes signed JWTs, random opaque tokens and prefixed API keys.
 * Minting goes through create, which fixes the expiry, builds the text and hands the record to
 * storage before returning it. validate tells the kinds apart by a '.' in the text: a dotted token
 * is verified by its signature, another is looked up in storage. Revocations go to that same
 * storage, under the token's text and, for a verified JWT, also under keys made from its signing
 * input and jti. The manager's methods are const; what changes between calls is held by the
 * storage.
 */
#include "enterprise/tokens/token_manager.hpp"

#include <openssl/rand.h>

#include <array>

#include "auth/api_key.hpp"
#include "common/hash.hpp"
#include "common/uuid.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "enterprise/sso/key_set.hpp"

namespace quorvel::enterprise::tokens {
namespace {

namespace jwt = auth::jwt;
namespace json = core::json;
using common::time::UtcDateTime;
using jwt::Algorithm;

// The bytes of every HS256 header minted here.
constexpr std::string_view kHs256Header = R"({"alg":"HS256","typ":"JWT"})";

EnterpriseError token_error(std::string text) { return EnterpriseError::token(std::move(text)); }

// Computed once, on first use. The result of from_civil is dereferenced without a test because the
// date is a constant at the type's own limit.
std::int64_t min_seconds() {
  static const std::int64_t s = UtcDateTime::from_civil(UtcDateTime::kMinYear, 1, 1)->seconds;
  return s;
}
std::int64_t max_seconds() {
  static const std::int64_t s = UtcDateTime::from_civil(UtcDateTime::kMaxYear, 12, 31, 23, 59, 59)->seconds;
  return s;
}
bool in_range(std::int64_t seconds) { return seconds >= min_seconds() && seconds <= max_seconds(); }

// `now` + `seconds`, or nothing when the sum leaves the date range (or int64).
std::optional<UtcDateTime> after(UtcDateTime now, std::int64_t seconds) {
  // With now at 1000 and 3600 seconds the sum is 4600. A negative lifetime is allowed and gives an
  // expiry in the past. The overflow test has to come first, since a wrapped sum could fall back
  // into the date range.
  std::int64_t sum = 0;
  if (__builtin_add_overflow(now.seconds, seconds, &sum) || !in_range(sum)) return std::nullopt;
  return UtcDateTime{sum, now.nanos};
}

// 32 bytes of OpenSSL's generator (a DRBG per thread) as 64 lower-case
// hexadecimal characters, high nibble first.
Result<std::string, EnterpriseError> random_hex() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Err(token_error("random generator unavailable"));
  }
  // Two characters per byte: the string already has its full 64 characters, and the encoder writes
  // over them in place.
  std::string out(64, '0');
  common::hex_encode_to(out.data(), bytes);
  return out;
}

void write_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::write_string(out, *text);
  } else {
    out += "null";
  }
}

// The payload members in their fixed order, no whitespace.
std::string payload_json(const std::string& jti, const TokenClaims& claims, const std::optional<std::string>& issuer,
                         const UtcDateTime& created, const std::optional<UtcDateTime>& expires) {
  std::string out = "{\"jti\":";
  json::write_string(out, jti);
  out += ",\"sub\":";
  json::write_string(out, claims.subject);
  out += ",\"iss\":";
  // An issuer in the claims wins over the configured one; null is written when neither is set.
  write_optional(out, claims.issuer ? claims.issuer : issuer);
  out += ",\"aud\":";
  write_optional(out, claims.audience);
  out += ",\"scopes\":[";
  for (std::size_t i = 0; i < claims.scopes.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, claims.scopes[i]);
  }
  out += "],\"custom\":";
  // The custom map is nested under its own member, so a custom key named "exp" or "sub" cannot
  // collide with the payload's own.
  json::write(out, claims.custom);
  // Only whole seconds are written. A token created at 1000.9 with a lifetime of 3600 carries iat
  // 1000 and exp 4600.
  out += ",\"iat\":" + std::to_string(created.seconds) + ",\"exp\":";
  out += expires ? std::to_string(expires->seconds) : std::string("null");
  return out + "}";
}

struct JwtPayload {
  std::string jti;
  TokenClaims claims;
  std::int64_t iat = 0;
  std::optional<std::int64_t> exp;
};

using JsonResult = Result<void, json::Error>;

JsonResult read_i64(json::Reader& r, std::int64_t& out) {
  if (r.peek() != json::Reader::Token::Number) return Err(r.invalid_type("i64"));
  QV_TRY_ASSIGN(core::Value v, r.read_value());
  // The peek above accepts any JSON number; this second test turns away one that has no integer
  // value.
  if (v.as_integer() == nullptr) return Err(r.invalid_type("i64"));
  out = *v.as_integer();
  return {};
}

JsonResult read_payload(json::Reader& r, JwtPayload& out) {
  // The positions in this array are shared with the switch cases and with the bit mask at the end
  // of the call, so a name inserted or moved here has to be changed in all three places.
  static constexpr std::array<std::string_view, 8> kFields = {"jti",    "sub",    "iss", "aud",
                                                              "scopes", "custom", "iat", "exp"};
  if (r.peek() != json::Reader::Token::ObjectStart) return Err(r.invalid_type("struct JwtPayload"));
  // The object form only: an array is no token payload.
  return json::read_record(r, "JwtPayload", kFields, [&](std::size_t i) -> JsonResult {
    switch (i) {
      case 0: QV_TRY(json::read_string_into(r, out.jti)); break;
      case 1: QV_TRY(json::read_string_into(r, out.claims.subject)); break;
      case 2: QV_TRY(json::read_optional_string_into(r, out.claims.issuer)); break;
      case 3: QV_TRY(json::read_optional_string_into(r, out.claims.audience)); break;
      case 4: {
        QV_TRY(r.begin_array());
        for (;;) {
          QV_TRY_ASSIGN(bool more, r.has_next_element());
          if (!more) break;
          QV_TRY_ASSIGN(std::string scope, r.read_string());
          out.claims.scopes.push_back(std::move(scope));
        }
        break;
      }
      case 5: {
        QV_TRY_ASSIGN(out.claims.custom, r.read_map());
        break;
      }
      case 6: QV_TRY(read_i64(r, out.iat)); break;
      default:
        // A null is consumed and leaves exp empty, the same outcome as a payload without the
        // member.
        if (r.peek() == json::Reader::Token::Null) {
          QV_TRY(r.skip_value());
        } else {
          std::int64_t exp = 0;
          QV_TRY(read_i64(r, exp));
          out.exp = exp;
        }
    }
    // The mask below clears bits 1 and 6 (2 | 64 = 66), which are "sub" and "iat" in kFields.
    // Those two are required; the other members may be absent and then keep their defaults.
    return JsonResult{};
  }, json::RecordForm{.optional_in_object = ~(std::uint64_t{1} << 1 | std::uint64_t{1} << 6)});
}

Result<JwtPayload, json::Error> parse_payload(std::string_view text) {
  return json::read_document<JwtPayload>(text, read_payload);
}

TokenValidation valid(JwtPayload payload, bool empty_jti_absent) {
  TokenValidation v;
  v.status = TokenValidation::Status::Valid;
  v.issued_at = payload.iat;
  v.expires_at = payload.exp;
  v.claims = std::move(payload.claims);
  if (!(empty_jti_absent && payload.jti.empty())) v.jti = std::move(payload.jti);
  return v;
}

// What a JWT's signature fixes: its header and payload, the text before the
// last '.'. An ECDSA signature (r, s) has a second valid form (r, n - s), so
// revocation is keyed on this as well as on the token's text.
std::optional<std::string_view> signing_input(std::string_view token) {
  // "h.p.s" gives "h.p". A text without a dot, such as an opaque token, has no signing input.
  const auto last = token.rfind('.');
  if (last == std::string_view::npos) return std::nullopt;
  return token.substr(0, last);
}

std::string prefixed(std::string_view prefix, std::string_view text) {
  std::string key;
  key.reserve(prefix.size() + text.size());
  key.append(prefix).append(text);
  return key;
}

// Hashing keeps the key at a fixed 82 characters, 18 of prefix and 64 of digest, however long the
// token is.
std::string signing_input_key(std::string_view input) {
  return prefixed("jwt-signing-input:", common::sha256_hex(input));
}

// The differing prefixes keep jtis and signing-input digests apart in the one revocation store.
// revoke writes these keys and validate reads them, so changing a prefix loses sight of entries
// already stored.
std::string jti_key(std::string_view jti) { return prefixed("jwt-jti:", jti); }

std::string_view store_failure_text(TokenType type) {
  switch (type) {
    case TokenType::Jwt: return "failed to store JWT token: ";
    case TokenType::ApiKey: return "failed to store API key: ";
    default: return "failed to store opaque token: ";
  }
}

}  // namespace

TokenValidation TokenValidation::invalid(std::string reason) {
  TokenValidation v;
  v.status = Status::Invalid;
  v.reason = std::move(reason);
  return v;
}

std::string_view TokenValidation::status_name() const noexcept {
  switch (status) {
    case Status::Valid: return "valid";
    case Status::Expired: return "expired";
    case Status::Revoked: return "revoked";
    default: return "invalid";
  }
}

// The in-memory storage is given the same clock as the manager, so both judge expiry by one time
// source.
TokenManager::TokenManager(TokenConfig config, const common::async::Clock& clock)
    : TokenManager(std::move(config), std::make_shared<InMemoryTokenStorage>(clock), clock) {}

// Only the clock's address is kept, so the clock must outlive the manager.
TokenManager::TokenManager(TokenConfig config, std::shared_ptr<TokenStorage> storage,
                           const common::async::Clock& clock)
    : config_(std::move(config)), storage_(std::move(storage)), clock_(&clock) {}

Result<IssuedToken, EnterpriseError> TokenManager::create_jwt(const TokenClaims& claims,
                                                              const TokenOptions& options) const {
  return create(TokenType::Jwt, claims, options);
}

Result<IssuedToken, EnterpriseError> TokenManager::create_opaque(const TokenClaims& claims,
                                                                 const TokenOptions& options) const {
  return create(TokenType::Opaque, claims, options);
}

Result<IssuedToken, EnterpriseError> TokenManager::create_api_key(const TokenClaims& claims,
                                                                  const TokenOptions& options) const {
  return create(TokenType::ApiKey, claims, options);
}

Result<IssuedToken, EnterpriseError> TokenManager::create(TokenType type, const TokenClaims& claims,
                                                          const TokenOptions& options) const {
  // The test runs at minting, not when the prefix is set, so a config with a dotted prefix can
  // still mint JWTs and opaque tokens.
  if (type == TokenType::ApiKey && config_.api_key_prefix().find('.') != std::string::npos) {
    return Err(token_error("invalid api_key_prefix: must not contain '.' (would mis-route to the JWT branch)"));
  }
  IssuedToken token;
  token.token_type = type;
  token.claims = claims;
  token.created_at = UtcDateTime::from_system(clock_->system_now());
  // An explicit exp wins over ttl_secs, which wins over the configured default. The exp is checked
  // only against the date range, so one in the past is accepted and yields a token that has
  // already expired.
  if (options.exp) {
    if (!in_range(*options.exp)) return Err(token_error("invalid exp timestamp: " + std::to_string(*options.exp)));
    token.expires_at = UtcDateTime{*options.exp, 0};
  } else {
    token.expires_at = after(token.created_at, options.ttl_secs.value_or(config_.default_ttl().count()));
    if (!token.expires_at) return Err(token_error("token expiry overflow: ttl too large"));
  }
  if (type == TokenType::Jwt) {
    const std::string payload =
        payload_json(common::uuid_v4(), claims, config_.issuer(), token.created_at, token.expires_at);
    if (config_.algorithm() == Algorithm::HS256) {
      // The signature covers exactly the text that is emitted before it, so input is signed first
      // and then moved into the token. secret() is set here because hs256 is the one builder that
      // leaves the algorithm at HS256.
      std::string input = common::base64url_encode(kHs256Header) + "." + common::base64url_encode(payload);
      auto signature = jwt::provider().sign(Algorithm::HS256, *config_.secret(), input);
      if (!signature) return Err(token_error("failed to sign JWT"));
      token.value = std::move(input) + "." + common::base64url_encode(*signature);
    } else {
      // This test sits inside the JWT branch, so a verify-only config can still mint opaque tokens
      // and API keys.
      if (!config_.signing_key()) return Err(token_error("cannot sign: asymmetric config is verify-only (no signing key)"));
      auto signed_token = jwt::encode(jwt::Header{config_.algorithm(), "JWT", std::nullopt}, payload,
                                      *config_.signing_key());
      if (!signed_token) return Err(token_error("failed to sign asymmetric JWT"));
      token.value = std::move(signed_token).value();
    }
  } else {
    QV_TRY_ASSIGN(std::string random, random_hex());
    // With the default prefix "quorvel_" an API key has 8 + 64 = 72 characters.
    token.value = type == TokenType::ApiKey ? config_.api_key_prefix() + random : std::move(random);
  }
  // JWTs are stored too, although validate reads their claims from the token itself: refresh needs
  // the record. When storing fails the finished token is discarded, so the caller does not receive
  // one that storage refused.
  if (auto stored = storage_->store(token); !stored) {
    return Err(token_error(std::string(store_failure_text(type)) + stored.error().to_string()));
  }
  return token;
}

TokenValidation TokenManager::validate(std::string_view token) const {
  if (token.empty()) return TokenValidation::invalid("empty token");
  // Revocation is tested ahead of expiry and signature, so a token that is both revoked and
  // expired is reported as revoked.
  if (storage_->is_revoked(token)) return TokenValidation::revoked();
  if (token.find('.') == std::string_view::npos) return validate_stored(token);
  // An HS256 signature has one accepted spelling (32 bytes, canonical
  // base64url), so there the text checked above already stands for its
  // signing input, and the digest is spared on the fastest path.
  if (config_.algorithm() != Algorithm::HS256 && storage_->is_revoked(signing_input_key(*signing_input(token)))) {
    return TokenValidation::revoked();
  }
  TokenValidation v = validate_jwt(token);
  // The jti comes last because it is known only once the signature has been checked and the
  // payload parsed. This catches another token that carries a revoked jti.
  if (v.status == TokenValidation::Status::Valid && v.jti && !v.jti->empty() && storage_->is_revoked(jti_key(*v.jti))) {
    return TokenValidation::revoked();
  }
  return v;
}

TokenValidation TokenManager::validate_jwt(std::string_view token) const {
  if (config_.algorithm() == Algorithm::HS256) return validate_hs256(token);
  return validate_asymmetric(token);
}

TokenValidation TokenManager::validate_stored(std::string_view token) const {
  const std::vector<IssuedToken> active = storage_->list_active();
  // What get finds holds `token` itself; appended after the active ones
  // when they lack it (it is expired or revoked), so it only counts when
  // no active one matched.
  const std::optional<IssuedToken> stored = storage_->get(token);
  const IssuedToken* match = nullptr;
  for (const auto& c : active) {
    // The length is compared first and the contents only for equal lengths. The scan stops at the
    // first match, so its cost grows with the number of active tokens.
    if (c.value.size() == token.size() && auth::constant_time_equal(c.value, token)) {
      match = &c;
      break;
    }
  }
  if (match == nullptr && stored && auth::constant_time_equal(stored->value, token)) match = &*stored;
  if (match == nullptr) return TokenValidation::invalid("token not found");
  const UtcDateTime now = UtcDateTime::from_system(clock_->system_now());
  // The comparison is strict: a token whose expiry equals now is still valid.
  if (match->expires_at && *match->expires_at < now) return TokenValidation::expired();
  // jti stays unset, as opaque tokens and API keys have none; validate's jti lookup applies to
  // JWTs only.
  TokenValidation v;
  v.status = TokenValidation::Status::Valid;
  v.issued_at = match->created_at.seconds;
  if (match->expires_at) v.expires_at = match->expires_at->seconds;
  v.claims = match->claims;
  return v;
}

TokenValidation TokenManager::validate_hs256(std::string_view token) const {
  // For "a.bc.d" first is 1 and second is 4: the signing input is "a.bc", the payload "bc" and the
  // signature "d". A third dot, or a missing second one, is malformed.
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return TokenValidation::invalid("malformed JWT: expected 3 parts");
  }
  const std::string_view input = token.substr(0, second);
  // The algorithm comes from the config. The header is covered by the signature but not parsed, so
  // an "alg" written in the token has no influence here.
  auto expected = jwt::provider().sign(Algorithm::HS256, *config_.secret(), input);
  auto signature = jwt::base64url_decode(token.substr(second + 1));
  if (!signature) return TokenValidation::invalid("invalid signature encoding");
  // An HMAC-SHA-256 is 32 bytes long. The payload is decoded only after this comparison, so the
  // JSON parser sees nothing that was not signed with the configured secret.
  if (!expected || signature->size() != 32 || !auth::constant_time_equal(*signature, *expected)) {
    return TokenValidation::invalid("invalid signature");
  }
  auto payload_text = jwt::base64url_decode(token.substr(first + 1, second - first - 1));
  if (!payload_text) return TokenValidation::invalid("invalid payload encoding");
  auto payload = parse_payload(*payload_text);
  if (!payload) return TokenValidation::invalid("invalid payload JSON: " + payload.error().to_string());
  const std::int64_t now = UtcDateTime::from_system(clock_->system_now()).seconds;
  // There is no leeway on this path: an exp of 1000 is valid at second 1000 and expired at 1001. A
  // payload without exp does not expire.
  if (payload->exp && *payload->exp < now) return TokenValidation::expired();
  return valid(std::move(payload).value(), false);
}

TokenValidation TokenManager::validate_asymmetric(std::string_view token) const {
  const Algorithm alg = config_.algorithm();
  std::optional<jwt::Key> from_set;
  if (const auto& set = config_.jwks()) {
    auto header = jwt::decode_header(token);
    if (!header) return TokenValidation::invalid("token header parse failed");
    if (!header->kid) return TokenValidation::invalid("token header has no 'kid'; cannot select a JWKS verification key");
    const sso::Jwk* chosen = nullptr;
    for (const auto& key : set->keys) {
      // The first key with the token's kid is used, and a later duplicate is not tried. The kid is
      // read before the signature is checked, so it can select only among the configured keys.
      if (key.kid == header->kid) {
        chosen = &key;
        break;
      }
    }
    if (chosen == nullptr) {
      return TokenValidation::invalid("no JWKS key matches kid " + sso::shown_kid(*header->kid) +
                                      " (key rotation? re-fetch the JWKS and retry)");
    }
    // The fit is tested before the key is built, so a key of the wrong sort is reported with its
    // own message rather than the generic one below.
    if (auto fits = sso::check_key_for_algorithm(*chosen, alg); !fits) {
      return TokenValidation::invalid(fits.error().to_string());
    }
    auto key = sso::jwk_to_key(*chosen, alg);
    if (!key) return TokenValidation::invalid("failed to build decoding key from JWK '" + *header->kid + "'");
    from_set = std::move(key).value();
  } else if (!config_.verifying_key()) {
    return TokenValidation::invalid("asymmetric config has no verifying key material");
  }
  // Refers either to the local from_set or to the config's key without copying; from_set therefore
  // has to stay alive until decode returns.
  const jwt::Key& key = from_set ? *from_set : *config_.verifying_key();
  jwt::Validation validation;
  validation.algorithms = {alg};
  validation.required_claims = {"exp"};
  validation.validate_exp = true;
  validation.validate_nbf = false;
  validation.leeway = 60;
  const std::int64_t now = UtcDateTime::from_system(clock_->system_now()).seconds;
  // The field is unsigned, so a clock before 1970 is clamped to 0; a cast of -1 would become a
  // huge time and make tokens look expired.
  validation.now = static_cast<std::uint64_t>(now < 0 ? 0 : now);
  constexpr std::string_view kFailed = "asymmetric JWT verification failed";
  auto decoded = jwt::decode(token, key, validation);
  if (!decoded) {
    // Expiry is the one decode failure reported separately; the others share a single text that
    // does not say which check failed.
    if (decoded.error().kind() == jwt::JwtError::Kind::ExpiredSignature) return TokenValidation::expired();
    return TokenValidation::invalid(std::string(kFailed));
  }
  auto payload = parse_payload(decoded->claims_json);
  if (!payload) return TokenValidation::invalid(std::string(kFailed));
  // The issuers are compared only when both are present. Since payload_json prefers the issuer in
  // the claims, a token minted here with a different one does not pass this test.
  if (config_.issuer() && payload->claims.issuer && *payload->claims.issuer != *config_.issuer()) {
    return TokenValidation::invalid(std::string(kFailed));
  }
  return valid(std::move(payload).value(), true);
}

Result<IssuedToken, EnterpriseError> TokenManager::refresh(std::string_view token) const {
  if (storage_->is_revoked(token)) return Err(token_error("cannot refresh a revoked token"));
  // The record supplies the type and claims for the new token, so a JWT that storage does not hold
  // cannot be refreshed, even if its signature verifies.
  auto stored = storage_->get(token);
  if (!stored) return Err(token_error("token not found for refresh"));
  if (config_.rotation_policy() == RotationPolicy::OnRefresh) {
    // A replacement is made only once the revocation has succeeded. If create then fails, the old
    // token stays revoked.
    if (auto revoked = revoke(token); !revoked) {
      return Err(token_error("failed to revoke token: " + revoked.error().to_string()));
    }
    // The replacement keeps the type and claims but gets a new random value or jti. create does
    // not read refresh_ttl; that lifetime applies only to the in-place extension below.
    return create(stored->token_type, stored->claims, TokenOptions{});
  }
  if (stored->token_type == TokenType::Jwt) {
    return Err(token_error(
        "cannot extend a JWT's TTL in place under RotationPolicy::None: a JWT's expiry lives inside the signed "
        "payload, so the returned token would still validate as Expired. Set TokenConfig::rotation_policy to "
        "RotationPolicy::OnRefresh to refresh JWTs."));
  }
  // The new expiry counts from now, not from the old expiry: at 1000 with a refresh lifetime of
  // 7200 it becomes 8200, which may even be earlier than before.
  const auto expires = after(UtcDateTime::from_system(clock_->system_now()), config_.refresh_ttl().count());
  if (!expires) return Err(token_error("token expiry overflow: ttl too large"));
  if (auto updated = storage_->update_expiry(token, *expires); !updated) {
    return Err(token_error("failed to update expiry: " + updated.error().to_string()));
  }
  // Brings the local copy in line with what storage was just told, so the returned record shows
  // the new expiry.
  stored->expires_at = *expires;
  return std::move(stored).value();
}

Result<void, EnterpriseError> TokenManager::revoke(std::string_view token) const {
  // The exact text is revoked before anything is verified, so this entry is made for malformed,
  // expired and unknown tokens too.
  QV_TRY(storage_->revoke(token));
  if (token.find('.') == std::string_view::npos) return {};
  // Only a token whose signature holds is revoked by what it signs: a forged
  // text naming another token's jti or payload revokes nothing but itself.
  const TokenValidation v = validate_jwt(token);
  // An expired JWT also stops here and is revoked by its text alone. The call still reports
  // success.
  if (v.status != TokenValidation::Status::Valid) return {};
  // The signing input exists because a '.' was found above. The entry is written for HS256 as
  // well; validate skips it there, but is_revoked reads it.
  QV_TRY(storage_->revoke(signing_input_key(*signing_input(token))));
  if (v.jti && !v.jti->empty()) QV_TRY(storage_->revoke(jti_key(*v.jti)));
  return {};
}

bool TokenManager::is_revoked(std::string_view token) const {
  if (storage_->is_revoked(token)) return true;
  // The second lookup finds a JWT whose signature is spelled differently from the revoked text. It
  // works on the text alone, without verifying the signature or reading the payload.
  const auto input = signing_input(token);
  return input && storage_->is_revoked(signing_input_key(*input));
}

}  // namespace quorvel::enterprise::tokens
