/*
 * Turns an authentication error into text in two forms. The display form builds a new string from
 * a fixed phrase plus whatever payload the kind carries, while the bare form hands out a reference
 * to the payload text itself. Both dispatch on the variant returned by detail(), so the stored
 * kind alone decides the outcome.
 */
#include "auth/request_auth_error.hpp"

#include <type_traits>

#include "common/overloaded.hpp"

namespace quorvel::auth {

namespace {

// Reserves the combined length first, so the two appends need no further growth; the result owns
// its bytes and does not depend on either view afterwards.
std::string joined(std::string_view before, std::string_view text) {
  std::string out;
  out.reserve(before.size() + text.size());
  out.append(before).append(text);
  return out;
}

}  // namespace

std::string RequestAuthError::to_string() const {
  using K = RequestAuthErrorKinds;
  // There is no catch-all lambda, so a kind added to the variant without a text here fails to
  // compile. std::visit needs one common return type, which is why fixed phrases are wrapped in
  // std::string.
  return std::visit(
      common::Overloaded{
          [](const K::WeakSecret& e) { return joined("JWT secret too weak: must be at least 32 bytes for ", e.message); },
          [](const K::JwtValidation& e) { return joined("JWT validation failed: ", e.error.to_string()); },
          [](const K::NoSigningKey&) { return std::string("no signing key configured for the selected algorithm"); },
          [](const K::NoVerifyingKey&) {
            return std::string("no verifying key configured for the selected algorithm");
          },
          [](const K::InvalidKeyMaterial& e) { return joined("invalid key material: ", e.message); },
          [](const K::Jwks& e) { return joined("JWKS error: ", e.message); },
          [](const K::MissingAuthHeader&) { return std::string("missing authorization header"); },
          [](const K::Forbidden&) { return std::string("Forbidden: insufficient permissions"); },
          [](const K::SsoProvider& e) { return joined("SSO provider error: ", e.message); },
          [](const K::OAuthStateMismatch&) { return std::string("OAuth state mismatch or expired"); },
          [](const K::TenantNotFound&) { return std::string("tenant not found in token or header"); },
          [](const K::MissingApiKey&) { return std::string("missing API key"); },
          [](const K::InvalidApiKey&) { return std::string("invalid API key"); },
          [](const K::RateLimitExceeded&) { return std::string("rate limit exceeded"); },
          [](const K::AuditStore& e) { return joined("audit store error: ", e.message); },
          [](const K::Config& e) { return joined("auth configuration error: ", e.message); },
          [](const K::TokenTooOld& e) {
            return "token too old: age " + std::to_string(e.age_secs) + "s exceeds max " +
                   std::to_string(e.max_age_secs) + "s";
          },
      },
      detail());
}

// The reference points into this error for kinds with a text, so it must not be used after the
// error is destroyed or reassigned.
const std::string& RequestAuthError::message() const noexcept {
  // Static, so the reference returned for kinds without a text outlives the call.
  static const std::string kNone;
  using K = RequestAuthErrorKinds;
  return std::visit(
      [](const auto& e) -> const std::string& {
        using T = std::decay_t<decltype(e)>;
        // This list is kept by hand: a new text kind left out still compiles but yields the empty
        // string. JwtValidation and TokenTooOld carry data but no message, so they take that
        // branch too.
        if constexpr (std::is_same_v<T, K::WeakSecret> || std::is_same_v<T, K::InvalidKeyMaterial> ||
                      std::is_same_v<T, K::Jwks> || std::is_same_v<T, K::SsoProvider> ||
                      std::is_same_v<T, K::AuditStore> || std::is_same_v<T, K::Config>) {
          return e.message;
        } else {
          return kNone;
        }
      },
      detail());
}

}  // namespace quorvel::auth
