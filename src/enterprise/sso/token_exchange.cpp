/*
 * Trades an authorization code or a refresh token for new tokens over HTTP and turns the answer
 * into a session. Both entry coroutines first make the checks that need no network, then build a
 * list of form fields and pass it to post_token_request, which sorts transport failures, bad
 * bodies and error statuses into kinds of SsoError. A login answer, or a refresh answer that
 * carries an ID token, goes on to complete_login_async; a refresh answer without one only updates
 * the session in hand. Both flows get their URL from token_endpoint, so check_secret_transport has
 * accepted it before a form is sent.
 */
#include "enterprise/sso/token_exchange.hpp"

#include <boost/asio/io_context.hpp>

#include "common/redact/url_mask.hpp"
#include "common/utf8.hpp"
#include "core/value/json.hpp"
#include "enterprise/sso/callback.hpp"
#include "net/address_guard.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "net/url.hpp"

namespace quorvel::enterprise::sso {
namespace {

namespace asio = boost::asio;
using common::time::UtcDateTime;

constexpr std::string_view kNoDiscovery =
    "OIDC discovery document not loaded; call set_discovery() or fetch_discovery()";

bool is_loopback_host(const net::Url& url) {
  auto host = net::serialize_url_host(url.host);
  if (!host) return false;
  // An address literal is judged by its address alone; only a host that is not one is compared
  // with the name. The match is exact, so a longer name that merely ends in "localhost" does not
  // count.
  if (const auto address = net::host_address(*host)) return address->is_loopback();
  return *host == "localhost";
}

// An answer other than 2xx: the OAuth2 error it names, else its status.
SsoError error_answer(const net::Response& response, const std::string& shown_url) {
  // Each step that fails, such as a body that is not JSON, not an object or without a string
  // "error", falls through to the plain status message. A body of {"error":"invalid_grant"} gives
  // "OAuth2 error 'invalid_grant': no description".
  if (auto value = core::json::read(response.body)) {
    if (const core::ValueMap* object = value->as_object()) {
      const core::Value* error = object->get("error");
      if (error != nullptr && error->as_string() != nullptr) {
        const core::Value* description = object->get("error_description");
        const std::string why = description != nullptr && description->as_string() != nullptr
                                    ? description->as_string()->str()
                                    : std::string("no description");
        return SsoError::authentication("token endpoint returned OAuth2 error '" + error->as_string()->str() +
                                        "': " + why);
      }
    }
  }
  return SsoError::provider_unavailable("token endpoint '" + shown_url + "' returned HTTP " +
                                        net::status_text(response.status));
}

// The discovery document's token endpoint, checked to carry the secret.
Result<std::string, SsoError> token_endpoint(const OidcHandler& handler) {
  if (!handler.discovery) return Err(SsoError::configuration(std::string(kNoDiscovery)));
  // Runs even when the config holds no client_secret; the form still carries a code or a refresh
  // token.
  QV_TRY(check_secret_transport(handler.discovery->token_endpoint));
  return handler.discovery->token_endpoint;
}

void add_client_credentials(FormFields& fields, const SsoConfig& config) {
  fields.emplace_back("client_id", config.client_id);
  if (config.client_secret) fields.emplace_back("client_secret", *config.client_secret);
}

}  // namespace

Result<void, SsoError> check_secret_transport(std::string_view token_endpoint) {
  // Only what is known to be https, or http to this machine, is given the
  // secret: a URL that does not parse or names another scheme is refused too.
  auto url = net::parse_url(token_endpoint);
  // The host matters only for http: https passes with any host, plain http passes for localhost
  // and is refused for a public name.
  if (url && (url->scheme == "https" || (url->scheme == "http" && is_loopback_host(*url)))) return {};
  return Err(SsoError::configuration(
      "token endpoint must use https to carry client_secret (plain http is allowed only to a loopback host)"));
}

// Expects a URL that check_secret_transport has accepted, since the scheme is not looked at here.
// The arguments are taken by value so that they live in the coroutine frame across the suspension
// in send.
asio::awaitable<Result<OidcTokenResponse, SsoError>> post_token_request(asio::io_context& io, std::string url,
                                                                        FormFields fields,
                                                                        std::chrono::milliseconds timeout) {
  // Made before url is moved into the request, because the error messages below still need it.
  const std::string shown = common::redact::mask_url_secrets(url);
  net::ClientOptions options;
  options.timeout = timeout;
  options.max_body_bytes = kMaxIdpBodyBytes;
  net::HttpClient client(io, options);
  net::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = net::FormBody{std::move(fields)};
  request.timeout = timeout;
  request.max_body_bytes = kMaxIdpBodyBytes;
  // Following a redirect could carry the form, with its secret and code, to a host that
  // check_secret_transport never saw.
  request.max_redirects = 0;
  auto sent = co_await client.send(std::move(request));
  if (!sent) {
    // An oversized answer is a fault of the token response, so it gets the Token kind; other send
    // failures mean that the provider could not be reached properly.
    if (sent.error().kind() == net::NetError::Kind::BodyTooLarge) {
      co_return Err(SsoError::token("token response body exceeds the 1048576-byte cap"));
    }
    co_return Err(SsoError::provider_unavailable("token request to '" + shown + "' failed: " + sent.error().to_string()));
  }
  // Comes before the status test, so an error page in another encoding is reported as a Token
  // error even when its status is 500. Past this point the body can be quoted in messages as valid
  // text.
  if (const auto fault = common::first_utf8_fault(sent->body)) {
    co_return Err(SsoError::token("token response body is not valid UTF-8: invalid UTF-8 sequence starting at byte " +
                                  std::to_string(fault->valid_up_to)));
  }
  if (sent->status < 200 || sent->status > 299) co_return Err(error_answer(*sent, shown));
  auto response = OidcTokenResponse::from_json(sent->body);
  if (!response) co_return Err(SsoError::token("failed to parse token response: " + response.error().to_string()));
  co_return std::move(response).value();
}

asio::awaitable<Result<SsoSession, SsoError>> handle_callback_async(
    asio::io_context& io, std::shared_ptr<const SsoProvider> provider, std::string callback_data,
    std::string expected_state, std::optional<std::string> expected_nonce, std::optional<std::string> code_verifier,
    OidcNetwork network) {
  if (auto state = validate_state(callback_data, expected_state); !state) co_return Err(std::move(state).error());
  // The SAML branch uses neither the nonce, the code verifier nor the network settings.
  if (provider->protocol() == SsoProtocol::Saml2) co_return handle_saml_callback(*provider, callback_data);
  // A raw pointer into the provider; the shared_ptr held in this coroutine's frame keeps it valid
  // across each co_await.
  const OidcHandler* handler = provider->oidc();
  if (handler == nullptr) co_return Err(SsoError::configuration("OIDC handler not initialized"));
  auto data = parse_oidc_callback(callback_data);
  if (!data) co_return Err(std::move(data).error());
  // The tokens are already in the callback, so the discovery document's endpoint is not needed
  // here and code_verifier goes unused.
  if (data->form == OidcCallbackData::Form::TokenResponse) {
    co_return co_await complete_login_async(io, provider, std::move(data->token_response), std::move(expected_nonce),
                                            std::move(network));
  }
  auto endpoint = token_endpoint(*handler);
  if (!endpoint) co_return Err(std::move(endpoint).error());
  const SsoConfig& config = provider->config();
  // The redirect_uri is sent again because OAuth2 has the provider compare it with the one in the
  // authorization request.
  FormFields fields = {{"grant_type", "authorization_code"}, {"code", std::move(data->code)},
                       {"redirect_uri", config.redirect_uri}};
  add_client_credentials(fields, config);
  // The provider hashes this and compares it with the PKCE challenge from the login URL, so it has
  // to be the verifier that the challenge was made from.
  if (code_verifier) fields.emplace_back("code_verifier", std::move(*code_verifier));
  auto response = co_await post_token_request(io, std::move(*endpoint), std::move(fields), network.timeout);
  if (!response) co_return Err(std::move(response).error());
  co_return co_await complete_login_async(io, provider, std::move(*response), std::move(expected_nonce),
                                          std::move(network));
}

asio::awaitable<Result<SsoSession, SsoError>> refresh_session_async(asio::io_context& io,
                                                                    std::shared_ptr<const SsoProvider> provider,
                                                                    SsoSession session, OidcNetwork network) {
  if (provider->protocol() == SsoProtocol::Saml2) {
    co_return Err(SsoError::session("SAML 2.0 does not support session refresh; re-authenticate via login_url()"));
  }
  const OidcHandler* handler = provider->oidc();
  if (handler == nullptr) co_return Err(SsoError::configuration("OIDC handler not initialized"));
  if (!session.refresh_token) {
    co_return Err(SsoError::session("cannot refresh OIDC session without a refresh token"));
  }
  auto endpoint = token_endpoint(*handler);
  if (!endpoint) co_return Err(std::move(endpoint).error());
  // The refresh token is copied, not moved, because the session's own is read again below when the
  // answer brings no new one.
  FormFields fields = {{"grant_type", "refresh_token"}, {"refresh_token", *session.refresh_token}};
  add_client_credentials(fields, provider->config());
  auto response = co_await post_token_request(io, std::move(*endpoint), std::move(fields), network.timeout);
  if (!response) co_return Err(std::move(response).error());
  // RFC 6749 section 6: without a new refresh token the old one stays valid.
  if (!response->refresh_token) response->refresh_token = session.refresh_token;
  // With an ID token the user is built afresh from its claims, so the old session's user is not
  // carried over. The kept refresh token must already be in the response here, as only the
  // response is passed on.
  if (!response->id_token.empty()) {
    co_return co_await complete_login_async(io, provider, std::move(*response), std::nullopt, std::move(network));
  }
  // Read after the answer has arrived, so the lifetime counts from receipt. The user, the ID token
  // and idp_session_id stay as they were.
  const UtcDateTime now = UtcDateTime::from_system(provider->clock().system_now());
  session.token = std::move(response->access_token);
  session.refresh_token = std::move(response->refresh_token);
  // An expires_in of 300 ends the session five minutes from now. When it is absent, or
  // seconds_after yields no time, the hour below applies.
  auto at = response->expires_in ? seconds_after(now, *response->expires_in) : std::nullopt;
  session.expires_at = at ? *at : now.plus(std::chrono::hours(1));
  co_return session;
}

}  // namespace quorvel::enterprise::sso
