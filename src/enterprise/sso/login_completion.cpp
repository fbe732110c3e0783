/*
 * Turns a token endpoint's answer into a login session. from_json reads the JSON text into an
 * OidcTokenResponse; complete_login has its ID token verified and passes the resulting claims to
 * finish_login, which checks them, turns them into attributes, maps those to a user and builds the
 * session. A failing step ends the chain and its error goes back to the caller, so finish_login
 * returns a session only for claims that passed the check. The only state kept between calls is
 * the pair of cached date bounds.
 */
#include "enterprise/sso/login_completion.hpp"

#include <array>
#include <chrono>

#include "core/value/json_record.hpp"

namespace quorvel::enterprise::sso {
namespace {

namespace json = core::json;
using common::time::UtcDateTime;

using JsonResult = Result<void, json::Error>;

JsonResult read_response(json::Reader& r, OidcTokenResponse& out) {
  // The order is tied to the switch below, which gets a name's index, and to fields_from(2), which
  // makes the names from index 2 on optional; access_token and token_type must therefore stay
  // first.
  static constexpr std::array<std::string_view, 6> kFields = {"access_token",  "token_type", "id_token",
                                                              "refresh_token", "expires_in", "scope"};
  if (r.peek() != json::Reader::Token::ObjectStart) return Err(r.invalid_type("struct OIDCTokenResponse"));
  // The object form only: an array is no token response.
  return json::read_record(r, "OIDCTokenResponse", kFields, [&](std::size_t i) -> JsonResult {
    switch (i) {
      case 0: QV_TRY(json::read_string_into(r, out.access_token)); break;
      case 1: QV_TRY(json::read_string_into(r, out.token_type)); break;
      case 2: QV_TRY(json::read_string_into(r, out.id_token)); break;
      case 3: QV_TRY(json::read_optional_string_into(r, out.refresh_token)); break;
      case 4:
        if (r.peek() == json::Reader::Token::Null) {
          // The null still has to be consumed so that the reader moves on to the next member;
          // expires_in stays unset.
          QV_TRY(r.skip_value());
        } else {
          QV_TRY_ASSIGN(std::uint64_t v, json::read_u64(r));
          out.expires_in = v;
        }
        break;
      default: QV_TRY(json::read_optional_string_into(r, out.scope)); break;
    }
    return JsonResult{};
  }, json::RecordForm{.optional_in_object = json::fields_from(2)});
}

// The seconds bounds of UtcDateTime.
std::int64_t max_seconds() {
  // Computed on the first call and kept; initialising a local static is thread-safe.
  static const std::int64_t s = UtcDateTime::from_civil(UtcDateTime::kMaxYear, 12, 31, 23, 59, 59)->seconds;
  return s;
}
std::int64_t min_seconds() {
  static const std::int64_t s = UtcDateTime::from_civil(UtcDateTime::kMinYear, 1, 1)->seconds;
  return s;
}

}  // namespace

Result<OidcTokenResponse, json::Error> OidcTokenResponse::from_json(std::string_view text) {
  return json::read_document<OidcTokenResponse>(text, read_response);
}

std::optional<UtcDateTime> seconds_after(UtcDateTime now, std::uint64_t seconds) {
  constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;
  // The order matters. Below 2^63, the later cast to a signed type keeps the value; with now no
  // later than the maximum, the difference is not negative and its cast to unsigned cannot become
  // a huge number. Comparing with the room left avoids overflowing the sum: ten seconds before the
  // maximum, 10 is accepted and 11 gives nothing.
  if (seconds >= kTwoTo63 || now.seconds > max_seconds() ||
      seconds > static_cast<std::uint64_t>(max_seconds() - now.seconds)) {
    return std::nullopt;
  }
  return UtcDateTime{now.seconds + static_cast<std::int64_t>(seconds), now.nanos};
}

ClaimSet claims_to_attributes(const OidcIdTokenClaims& claims) {
  ClaimSet out;
  out.insert("sub", core::Value(claims.sub));
  out.insert("iss", core::Value(claims.iss));
  // An absent claim leaves no entry at all, rather than an empty string.
  auto put = [&](std::string_view name, const std::optional<std::string>& v) {
    if (v) out.insert(name, core::Value(*v));
  };
  put("email", claims.email);
  put("name", claims.name);
  put("given_name", claims.given_name);
  put("family_name", claims.family_name);
  for (const auto& [name, value] : claims.other) out.insert(name, value);
  return out;
}

SsoSession build_oidc_session(const OidcIdTokenClaims& claims, SsoUser user, const OidcTokenResponse& response,
                              const common::async::Clock& clock) {
  SsoSession s;
  s.user = std::move(user);
  s.token = response.access_token;
  s.idp_session_id = claims.nonce;
  s.refresh_token = response.refresh_token;
  // read_response lets id_token be missing and leaves it empty, so empty means there is none to
  // store.
  if (!response.id_token.empty()) s.id_token = response.id_token;
  // One clock reading serves both the expires_in sum and the one-hour fallback: at 12:00:00.5 an
  // expires_in of 3600 gives 13:00:00.5.
  const UtcDateTime now = UtcDateTime::from_system(clock.system_now());
  // An expires_in too large to add to now counts as absent, as does 2^63
  // or more; then exp, then an hour from now.
  if (auto at = response.expires_in ? seconds_after(now, *response.expires_in) : std::nullopt) {
    s.expires_at = *at;
  } else if (claims.exp >= min_seconds() && claims.exp <= max_seconds()) {
    s.expires_at = UtcDateTime{claims.exp, 0};
  } else {
    s.expires_at = now.plus(std::chrono::hours(1));
  }
  return s;
}

Result<SsoSession, SsoError> finish_login(const SsoProvider& provider, const OidcIdTokenClaims& claims,
                                          const OidcTokenResponse& response,
                                          const std::optional<std::string>& expected_nonce) {
  // Comes before the mapping so that rejected claims never become a user.
  QV_TRY(check_id_token_claims(provider.config(), claims, expected_nonce, provider.clock()));
  const ClaimSet attributes = claims_to_attributes(claims);
  QV_TRY_ASSIGN(SsoUser user,
                map_claims_to_user(provider.config().provider_name, provider.config().attribute_mapping, attributes));
  return build_oidc_session(claims, std::move(user), response, provider.clock());
}

Result<SsoSession, SsoError> complete_login(const SsoProvider& provider, const OidcTokenResponse& response,
                                            const std::optional<std::string>& expected_nonce) {
  // finish_login receives claims, not the token, so the token has to be verified before the call.
  QV_TRY_ASSIGN(OidcIdTokenClaims claims, verify_id_token(provider, response.id_token));
  return finish_login(provider, claims, response, expected_nonce);
}

}  // namespace quorvel::enterprise::sso
