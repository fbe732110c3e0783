/*
 * Translates the request authentication error into this module's own error type and renders that
 * type as text. Construction passes through one visitor that moves the payload across, and
 * to_string uses a second visitor over the converted kinds. Three key-related kinds become
 * configuration errors, so their original kind survives only in the message. Neither visitor has a
 * catch-all case, so a kind added to a variant does not compile until it is handled.
 */
#include "vorda/auth/vorda_auth_error.hpp"

#include "common/overloaded.hpp"

namespace quorvel::vorda {

namespace {

using From = auth::RequestAuthErrorKinds;
using To = VordaAuthErrorKinds;

To::Detail converted(auth::RequestAuthError&& from) {
  // The detail is kept in a named local so that the visitor receives it as an lvalue; the handlers
  // can then take plain references and move the strings out.
  auto detail = std::move(from).detail();
  // Each handler spells out its return type because std::visit needs the same type from all of
  // them, and the kinds they build differ.
  return std::visit(
      common::Overloaded{
          [](From::WeakSecret& e) -> To::Detail { return To::WeakSecret{std::move(e.message)}; },
          [](From::JwtValidation& e) -> To::Detail { return To::JwtValidation{std::move(e.error)}; },
          [](From::NoSigningKey&) -> To::Detail {
            // The source kind carries no text, so the wording is supplied here. It differs from
            // the verifying case below only in the word "signing", which is what tells the two
            // apart once both are Config.
            return To::Config{"no JWT signing key configured for the selected algorithm"};
          },
          [](From::NoVerifyingKey&) -> To::Detail {
            return To::Config{"no JWT verifying key configured for the selected algorithm"};
          },
          [](From::InvalidKeyMaterial& e) -> To::Detail {
            // This prefix is stored in the message and to_string puts its own in front, giving
            // "auth configuration error: invalid JWT key material: " followed by the detail.
            return To::Config{"invalid JWT key material: " + e.message};
          },
          [](From::Jwks& e) -> To::Detail { return To::JwksVerification{std::move(e.message)}; },
          [](From::MissingAuthHeader&) -> To::Detail { return To::MissingAuthHeader{}; },
          [](From::Forbidden&) -> To::Detail { return To::Forbidden{}; },
          [](From::SsoProvider& e) -> To::Detail { return To::SsoProvider{std::move(e.message)}; },
          [](From::OAuthStateMismatch&) -> To::Detail { return To::OAuthStateMismatch{}; },
          [](From::TenantNotFound&) -> To::Detail { return To::TenantNotFound{}; },
          [](From::MissingApiKey&) -> To::Detail { return To::MissingApiKey{}; },
          [](From::InvalidApiKey&) -> To::Detail { return To::InvalidApiKey{}; },
          [](From::RateLimitExceeded&) -> To::Detail { return To::RateLimitExceeded{}; },
          [](From::AuditStore& e) -> To::Detail { return To::AuditStore{std::move(e.message)}; },
          [](From::Config& e) -> To::Detail { return To::Config{std::move(e.message)}; },
          [](From::TokenTooOld& e) -> To::Detail { return To::TokenTooOld{e.age_secs, e.max_age_secs}; },
      },
      detail);
}

// Copies both parts into one buffer reserved up front. The result owns its text, so `text` may
// view a temporary, as it does for the string made by e.error.to_string().
std::string joined(std::string_view before, std::string_view text) {
  std::string out;
  out.reserve(before.size() + text.size());
  out.append(before).append(text);
  return out;
}

}  // namespace

// The error is taken by value because the conversion empties its strings; a caller that passes an
// lvalue keeps its own copy intact.
VordaAuthError::VordaAuthError(auth::RequestAuthError from) : ErrorBase(converted(std::move(from))) {}

// For a weak secret the message holds just the algorithm name, so "HS256" ends the sentence as "at
// least 32 bytes for HS256".
std::string VordaAuthError::to_string() const {
  return std::visit(
      common::Overloaded{
          [](const To::WeakSecret& e) { return joined("JWT secret too weak: must be at least 32 bytes for ", e.message); },
          [](const To::JwtValidation& e) { return joined("JWT validation failed: ", e.error.to_string()); },
          [](const To::MissingAuthHeader&) { return std::string("missing authorization header"); },
          [](const To::Forbidden&) { return std::string("Forbidden: insufficient permissions"); },
          [](const To::SsoProvider& e) { return joined("SSO provider error: ", e.message); },
          [](const To::OAuthStateMismatch&) { return std::string("OAuth state mismatch or expired"); },
          [](const To::TenantNotFound&) { return std::string("tenant not found in token or header"); },
          [](const To::MissingApiKey&) { return std::string("missing API key"); },
          [](const To::InvalidApiKey&) { return std::string("invalid API key"); },
          [](const To::RateLimitExceeded&) { return std::string("rate limit exceeded"); },
          [](const To::AuditStore& e) { return joined("audit store error: ", e.message); },
          [](const To::Config& e) { return joined("auth configuration error: ", e.message); },
          [](const To::TokenTooOld& e) {
            // An age of 4000 with a maximum of 3600 reads "token too old: age 4000s exceeds max
            // 3600s".
            return "token too old: age " + std::to_string(e.age_secs) + "s exceeds max " +
                   std::to_string(e.max_age_secs) + "s";
          },
          [](const To::JwksVerification& e) { return joined("JWKS verification failed: ", e.message); },
      },
      detail());
}

}  // namespace quorvel::vorda
