// The synchronous callback path: the CSRF state check, reading OIDC
// callback data, and turning a token response the application already holds
// into a session. No network access: an authorization code is refused here
// (its exchange is the asynchronous path's).
//
// Callback data is JSON text for OIDC (the redirect's query parameters, or a
// token response) and the IdP's response for SAML. The provider is only
// read, so any number of callbacks may run at once, and a rejected callback
// can be followed by a corrected one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "enterprise/sso/login_completion.hpp"
#include "enterprise/sso/sso_provider.hpp"

namespace quorvel::enterprise::sso {

// What an OIDC callback carries: a token response, or an authorization code
// with the state that came with it.
struct OidcCallbackData {
  enum class Form : std::uint8_t { TokenResponse, Code };
  Form form = Form::Code;
  OidcTokenResponse token_response;  // Form::TokenResponse
  std::string code;                  // Form::Code
  std::optional<std::string> state;  // Form::Code, when a string
};

// Authentication errors: an empty expected state ("expected state is empty;
// cannot validate CSRF state"), data that is not JSON ("failed to parse
// callback data as JSON for state validation: ..."), a "state" that differs
// ("OIDC state mismatch: returned state does not match expected (possible
// CSRF); rejecting callback"; compared in constant time for equal lengths),
// and no string "state" ("callback is missing 'state'; CSRF validation
// cannot proceed").
Result<void, SsoError> validate_state(std::string_view callback_data, std::string_view expected_state);

// Authentication errors: not JSON ("failed to parse OIDC callback data as
// JSON: ..."), not an object or empty, or a code form without a string
// "code" ("OIDC callback missing 'code' field"), a string "error" ("IdP
// returned error: <error>: <description or 'no description'>"), a token
// response that does not read ("failed to parse token response: ..."). An
// object with "code", or without "id_token", is the code form.
Result<OidcCallbackData, SsoError> parse_oidc_callback(std::string_view callback_data);

// The OIDC path: parse, refuse a code, then complete_login.
Result<SsoSession, SsoError> handle_oidc_callback(const SsoProvider& provider, std::string_view callback_data,
                                                  const std::optional<std::string>& expected_nonce);

// The SAML path: Configuration "SAML handler not initialized" for an OIDC
// provider; otherwise SamlHandler::process_response, saml_claims,
// map_claims_to_user and saml_session, the first failure returned as is.
Result<SsoSession, SsoError> handle_saml_callback(const SsoProvider& provider, std::string_view callback_data);

// By protocol, with no state check and no expected nonce.
Result<SsoSession, SsoError> handle_callback(const SsoProvider& provider, std::string_view callback_data);

// validate_state first (both protocols), then by protocol; SAML ignores the
// nonce.
Result<SsoSession, SsoError> handle_callback_with_state(const SsoProvider& provider, std::string_view callback_data,
                                                        std::string_view expected_state,
                                                        const std::optional<std::string>& expected_nonce = std::nullopt);

}  // namespace quorvel::enterprise::sso
