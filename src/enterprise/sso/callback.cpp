/*
 * Turns the data a login callback brings back into a session. The entry points choose a route by
 * the provider's protocol: the OIDC route parses the text into a code or a token response and
 * passes the latter to complete_login, while the SAML route goes from assertion to claims to user
 * to session. Each step returns a Result, and the first error ends the login. Where a state is
 * expected, it is checked first, on a separate parse of the same text.
 */
#include "enterprise/sso/callback.hpp"

#include "core/value/json.hpp"

namespace quorvel::enterprise::sso {

Result<void, SsoError> validate_state(std::string_view callback_data, std::string_view expected_state) {
  // Must come before the comparison: constant_time_equal treats two empty strings as equal, so an
  // empty expected state would accept {"state":""}.
  if (expected_state.empty()) return Err(SsoError::authentication("expected state is empty; cannot validate CSRF state"));
  auto value = core::json::read(callback_data);
  if (!value) {
    return Err(SsoError::authentication("failed to parse callback data as JSON for state validation: " +
                                        value.error().to_string()));
  }
  // JSON that is not an object, an object without "state" and a "state" that is not a string all
  // fall through to the last error, so nothing but a string that matches returns success.
  if (const core::ValueMap* object = value->as_object()) {
    if (const core::Value* state = object->get("state"); state != nullptr && state->as_string() != nullptr) {
      if (constant_time_equal(state->as_string()->view(), expected_state)) return {};
      return Err(SsoError::authentication(
          "OIDC state mismatch: returned state does not match expected (possible CSRF); rejecting callback"));
    }
  }
  return Err(SsoError::authentication("callback is missing 'state'; CSRF validation cannot proceed"));
}

Result<OidcCallbackData, SsoError> parse_oidc_callback(std::string_view callback_data) {
  auto value = core::json::read(callback_data);
  if (!value) {
    return Err(SsoError::authentication("failed to parse OIDC callback data as JSON: " + value.error().to_string()));
  }
  const core::ValueMap* object = value->as_object();
  const auto missing_code = [] { return Err(SsoError::authentication("OIDC callback missing 'code' field")); };
  if (object == nullptr || object->empty()) return missing_code();
  // Tested before the code and token forms, so {"error":"access_denied","code":"x"} reports the
  // provider's error instead of yielding a code. An "error" that is not a string is passed over.
  if (const core::Value* error = object->get("error"); error != nullptr && error->as_string() != nullptr) {
    const core::Value* description = object->get("error_description");
    const std::string why = description != nullptr && description->as_string() != nullptr
                                ? description->as_string()->str()
                                : std::string("no description");
    return Err(SsoError::authentication("IdP returned error: " + error->as_string()->str() + ": " + why));
  }
  OidcCallbackData out;
  // "code" wins when both members are present. An object with neither also enters this branch, so
  // it fails as a missing code; so does {"id_token":"t","code":null}, because contains looks at
  // presence and not at type.
  if (!object->contains("id_token") || object->contains("code")) {
    const core::Value* code = object->get("code");
    if (code == nullptr || code->as_string() == nullptr) return missing_code();
    out.form = OidcCallbackData::Form::Code;
    out.code = code->as_string()->str();
    // A state of another type is left unset and is no error here; refusing it is the work of
    // validate_state.
    if (const core::Value* state = object->get("state"); state != nullptr && state->as_string() != nullptr) {
      out.state = state->as_string()->str();
    }
    return out;
  }
  // Reached with "id_token" present and "code" absent. The original text is handed over, not the
  // object parsed above.
  auto response = OidcTokenResponse::from_json(callback_data);
  if (!response) {
    return Err(SsoError::authentication("failed to parse token response: " + response.error().to_string()));
  }
  out.form = OidcCallbackData::Form::TokenResponse;
  out.token_response = std::move(response).value();
  return out;
}

Result<SsoSession, SsoError> handle_oidc_callback(const SsoProvider& provider, std::string_view callback_data,
                                                  const std::optional<std::string>& expected_nonce) {
  if (provider.oidc() == nullptr) return Err(SsoError::configuration("OIDC handler not initialized"));
  QV_TRY_ASSIGN(OidcCallbackData data, parse_oidc_callback(callback_data));
  // A code is no proof of identity until it is exchanged for tokens, so this route ends here with
  // an error that tells the caller what to use instead.
  if (data.form == OidcCallbackData::Form::Code) {
    return Err(SsoError::authentication(
        "received an authorization code, but the synchronous callback path performs no token exchange; call "
        "handle_callback_async(...) (the 'sso-oidc-fetch' feature) to exchange it, or provide a pre-fetched token "
        "response."));
  }
  return complete_login(provider, data.token_response, expected_nonce);
}

Result<SsoSession, SsoError> handle_saml_callback(const SsoProvider& provider, std::string_view callback_data) {
  const SamlHandler* saml = provider.saml();
  if (saml == nullptr) return Err(SsoError::configuration("SAML handler not initialized"));
  QV_TRY_ASSIGN(const SamlAssertion assertion, saml->process_response(callback_data));
  const auto& config = provider.config();
  // Puts SAML attributes through the same mapping as any claim set, so a missing user_id or email
  // claim fails the login here, before a session is built.
  QV_TRY_ASSIGN(SsoUser user, map_claims_to_user(config.provider_name, config.attribute_mapping, saml_claims(assertion)));
  return saml_session(assertion, std::move(user), provider.clock());
}

Result<SsoSession, SsoError> handle_callback(const SsoProvider& provider, std::string_view callback_data) {
  if (provider.protocol() == SsoProtocol::Oidc) return handle_oidc_callback(provider, callback_data, std::nullopt);
  return handle_saml_callback(provider, callback_data);
}

Result<SsoSession, SsoError> handle_callback_with_state(const SsoProvider& provider, std::string_view callback_data,
                                                        std::string_view expected_state,
                                                        const std::optional<std::string>& expected_nonce) {
  // The state is checked before any token or claim is read.
  QV_TRY(validate_state(callback_data, expected_state));
  // Dispatches here and not through handle_callback, which passes nullopt and would drop the
  // expected nonce.
  if (provider.protocol() == SsoProtocol::Oidc) return handle_oidc_callback(provider, callback_data, expected_nonce);
  return handle_saml_callback(provider, callback_data);
}

}  // namespace quorvel::enterprise::sso
