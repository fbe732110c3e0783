#include "enterprise/sso/token_exchange.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <thread>

#include "net/url.hpp"
#include "sso_network_fixture.hpp"

namespace quorvel::enterprise::sso::testing {
namespace {

using namespace std::chrono_literals;
using common::time::UtcDateTime;

std::string token_json(const std::string& id_token, std::string_view extra = R"(,"expires_in":120)") {
  return R"({"access_token":")" + secret("access-" + std::to_string(id_token.size())) +
         R"(","token_type":"Bearer","id_token":")" + id_token + R"(","refresh_token":")" + secret("refresh-new-91ac") +
         "\"" + std::string(extra) + "}";
}

std::string callback(const std::string& code, const std::string& state = "state-1") {
  return R"({"code":")" + code + R"(","state":")" + state + "\"}";
}

std::string form(const FormFields& fields) { return net::form_urlencode(fields); }

class TokenExchange : public SsoNetworkTest {
 protected:
  Result<SsoSession, SsoError> exchange(const std::shared_ptr<SsoProvider>& p, const std::string& data,
                                        std::optional<std::string> verifier = std::nullopt,
                                        std::optional<std::string> nonce = std::nullopt) {
    return run(handle_callback_async(io_, p, data, "state-1", std::move(nonce), std::move(verifier), network()));
  }
  Result<SsoSession, SsoError> refresh(const std::shared_ptr<SsoProvider>& p, SsoSession s) {
    return run(refresh_session_async(io_, p, std::move(s), network()));
  }
  static SsoSession old_session() {
    SsoSession s;
    s.user.user_id = "user-1";
    s.user.email = "u@example.com";
    s.user.provider = "acme-idp";
    s.token = secret("access-old-33f0");
    s.refresh_token = secret("refresh-old-5d2e");
    s.id_token = "old-id-token";
    s.idp_session_id = "nonce-old";
    s.expires_at = UtcDateTime{kNow - 10, 0};
    return s;
  }
};

TEST_F(TokenExchange, CodeIsExchangedWithTheFormInOrderAndTheIdTokenVerified) {
  server_.route("/token", json_reply(token_json(rs256_id_token(R"("nonce":"n-1")"))));
  server_.route("/jwks", json_reply(idp_jwks()));
  const std::string code = secret("a+b/c d");
  auto p = provider();
  auto session = exchange(p, callback(code), std::nullopt, "n-1");
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->user.user_id, "user-1");
  EXPECT_EQ(session->idp_session_id, "n-1");
  EXPECT_EQ(session->refresh_token, "refresh-new-91ac");
  EXPECT_EQ(session->expires_at, (UtcDateTime{kNow + 120, 0}));

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);  // the exchange, then the key set
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/token");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_EQ(seen[0].body, "grant_type=authorization_code&code=a%2Bb%2Fc+d&redirect_uri=https%3A%2F%2Fapp.example%2Fcb"
                          "&client_id=app-client&client_secret=" +
                              std::string(kClientSecret));
  EXPECT_EQ(seen[1].target, "/jwks");

  // With a verifier it goes last; an empty secret is still sent.
  auto config = oidc_config();
  config.client_secret = "";
  auto empty_secret = provider(config);
  empty_secret->set_oidc_jwks(*parse_key_set(idp_jwks()));
  ASSERT_TRUE(exchange(empty_secret, callback("c2"), secret("verifier-6e1b"), "n-1"));
  EXPECT_EQ(server_.requests().back().body,
            form({{"grant_type", "authorization_code"}, {"code", "c2"}, {"redirect_uri", "https://app.example/cb"},
                  {"client_id", "app-client"}, {"client_secret", ""}, {"code_verifier", "verifier-6e1b"}}));
  EXPECT_NE(server_.requests().back().body.find("&client_secret=&"), std::string::npos);
  EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(TokenExchange, NothingIsSentBeforeTheStateAndPrerequisitesHold) {
  auto p = provider();
  struct Case {
    const char* name;
    std::shared_ptr<SsoProvider> provider;
    std::string data;
    std::string error;
  };
  auto bare = SsoProvider::create(oidc_config(), clock_);
  auto saml = SsoProvider::create(saml_config(), clock_);
  const std::vector<Case> cases = {
      {"wrong state", p, callback("c", "state-2"),
       "SSO authentication failed: OIDC state mismatch: returned state does not match expected (possible CSRF); "
       "rejecting callback"},
      {"no state", p, R"({"code":"c"})",
       "SSO authentication failed: callback is missing 'state'; CSRF validation cannot proceed"},
      {"idp error", p, R"({"error":"access_denied","state":"state-1"})",
       "SSO authentication failed: IdP returned error: access_denied: no description"},
      {"no discovery", std::make_shared<SsoProvider>(std::move(bare).value()), callback("c"),
       "SSO configuration error: OIDC discovery document not loaded; call set_discovery() or fetch_discovery()"},
      {"saml", std::make_shared<SsoProvider>(std::move(saml).value()), R"({"state":"state-1"})",
       "SSO authentication failed: SAML payload is neither XML nor valid base64: invalid symbol \"{\" at offset 0"},
  };
  for (const auto& c : cases) {
    auto out = exchange(c.provider, c.data);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().to_string(), c.error) << c.name;
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TokenExchange, ATokenResponseInTheCallbackNeedsNoTokenEndpoint) {
  auto p = provider();
  const std::string data = R"({"access_token":"at-1","token_type":"Bearer","id_token":")" + hs256_id_token() +
                           R"(","state":"state-1"})";
  auto session = exchange(p, data);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->token, "at-1");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TokenExchange, AnswersOfTheTokenEndpoint) {
  const std::string hs = hs256_id_token();
  const std::string valid = token_json(hs);
  const std::string padded = valid + std::string(kMaxIdpBodyBytes - valid.size(), ' ');
  Reply redirect = json_reply("", 302);
  redirect.location = "https://idp.test/token-elsewhere";
  Reply html = json_reply("<html>bad</html>", 400);
  html.content_type = "text/html";
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // empty: a session
  };
  const std::vector<Case> cases = {
      {"ok", json_reply(valid), ""},
      {"exactly the cap", json_reply(padded), ""},
      {"one byte over", json_reply(padded + " "), "SSO token error: token response body exceeds the 1048576-byte cap"},
      {"over on an error status", json_reply(padded + " ", 500),
       "SSO token error: token response body exceeds the 1048576-byte cap"},
      {"oauth2 error", json_reply(R"({"error":"invalid_grant"})", 400),
       "SSO authentication failed: token endpoint returned OAuth2 error 'invalid_grant': no description"},
      {"oauth2 error with description", json_reply(R"({"error":"invalid_client","error_description":"bad id"})", 401),
       "SSO authentication failed: token endpoint returned OAuth2 error 'invalid_client': bad id"},
      {"error not a string", json_reply(R"({"error":7})", 400),
       "SSO provider unavailable: token endpoint 'https://idp.test/token' returned HTTP 400 Bad Request"},
      {"html", html, "SSO provider unavailable: token endpoint 'https://idp.test/token' returned HTTP 400 Bad Request"},
      {"bad gateway", json_reply("", 502),
       "SSO provider unavailable: token endpoint 'https://idp.test/token' returned HTTP 502 Bad Gateway"},
      {"redirect", redirect, "SSO provider unavailable: token endpoint 'https://idp.test/token' returned HTTP 302 Found"},
      {"no token_type", json_reply(R"({"access_token":"x"})"),
       "SSO token error: failed to parse token response: missing field `token_type`"},
      {"not utf-8", json_reply("{\"access_token\":\"\xc3\"}"),
       "SSO token error: token response body is not valid UTF-8: invalid UTF-8 sequence starting at byte 17"},
      {"trailing text", json_reply(valid + " x"), "SSO token error: failed to parse token response: "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    server_.route("/token", c.reply);
    auto out = exchange(provider(), callback("code-" + std::to_string(i)));
    if (c.error.empty()) {
      EXPECT_TRUE(out) << c.name << ": " << out.error().to_string();
    } else {
      ASSERT_FALSE(out) << c.name;
      EXPECT_TRUE(out.error().to_string().starts_with(c.error)) << c.name << ": " << out.error().to_string();
    }
    EXPECT_EQ(server_.request_count(), i + 1) << c.name;  // a redirect is not followed
  }
}

TEST_F(TokenExchange, TransportFailuresAndTheTimeLimit) {
  Reply silent;
  silent.silent = true;
  server_.route("/token", silent);
  auto out = run(handle_callback_async(io_, provider(), callback("c"), "state-1", std::nullopt, std::nullopt,
                                       network(300ms)));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), SsoError::Kind::ProviderUnavailable);
  EXPECT_TRUE(out.error().message().starts_with("token request to 'https://idp.test/token' failed: request timed out"))
      << out.error().to_string();

  net::testing::ClosedPort closed;
  auto p = provider();
  auto d = idp_discovery();
  d.token_endpoint = "https://u:pw@127.0.0.1:" + std::to_string(closed.port()) + "/token";
  p->set_oidc_discovery(d);
  auto refused = exchange(p, callback("c"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("token request to 'https://***@127.0.0.1:" +
                                                     std::to_string(closed.port()) + "/token' failed: could not connect"))
      << refused.error().to_string();
}

// The client secret crosses plain http only to a loopback host; the check
// comes before any I/O, for the exchange and the refresh alike.
TEST_F(TokenExchange, PlainHttpCarriesTheSecretOnlyToLoopback) {
  FakeHttpServer plain;
  plain.route("/token", json_reply(token_json(hs256_id_token())));
  const std::string port = std::to_string(plain.port());
  const std::string refused =
      "SSO configuration error: token endpoint must use https to carry client_secret (plain http is allowed only to a "
      "loopback host)";
  struct Case {
    std::string endpoint;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"http://idp.test/token", false},
      {"http://idp.example/token", false},
      {"HTTP://IDP.TEST/token", false},
      {"http://10.0.0.1/token", false},
      {"http://localhost.example/token", false},
      {"http://api.localhost/token", false},
      {"http://[::ffff:127.0.0.1]/token", false},
      {"http://127.0.0.1:" + port + "/token", true},
      {"http://2130706433:" + port + "/token", true},
      {"http://localhost:" + port + "/token", true},
      {"http://LOCALHOST:" + port + "/token", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(check_secret_transport(c.endpoint)), c.allowed) << c.endpoint;
    auto p = provider();
    auto d = idp_discovery();
    d.token_endpoint = c.endpoint;
    p->set_oidc_discovery(d);
    const std::size_t before = plain.request_count();
    auto exchanged = exchange(p, callback("c"));
    auto refreshed = refresh(p, old_session());
    if (c.allowed) {
      EXPECT_TRUE(exchanged) << c.endpoint << ": " << exchanged.error().to_string();
      EXPECT_TRUE(refreshed) << c.endpoint << ": " << refreshed.error().to_string();
      EXPECT_EQ(plain.request_count(), before + 2) << c.endpoint;
    } else {
      ASSERT_FALSE(exchanged) << c.endpoint;
      ASSERT_FALSE(refreshed) << c.endpoint;
      EXPECT_EQ(exchanged.error().to_string(), refused) << c.endpoint;
      EXPECT_EQ(refreshed.error().to_string(), refused) << c.endpoint;
    }
  }
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(lookups_.load(), 0);
  // https goes anywhere: the token endpoint is not address-guarded.
  EXPECT_TRUE(check_secret_transport("https://10.0.0.1/token"));
  settle();
}

TEST_F(TokenExchange, RefreshWithoutAnIdTokenRenewsTheOldSession) {
  server_.script({json_reply(R"({"access_token":"access-r1","token_type":"Bearer"})"),
                  json_reply(R"({"access_token":"access-r2","token_type":"Bearer","expires_in":120,)"
                             R"("refresh_token":"refresh-r2"})")});
  auto p = provider();
  const SsoSession old = old_session();
  auto first = refresh(p, old);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(server_.requests()[0].body,
            form({{"grant_type", "refresh_token"}, {"refresh_token", *old.refresh_token}, {"client_id", "app-client"},
                  {"client_secret", std::string(kClientSecret)}}));
  SsoSession expected = old;
  expected.token = "access-r1";
  expected.expires_at = UtcDateTime{kNow + 3600, 0};  // no expires_in: an hour
  EXPECT_EQ(*first, expected);

  auto second = refresh(p, old);
  ASSERT_TRUE(second);
  expected.token = "access-r2";
  expected.refresh_token = "refresh-r2";
  expected.expires_at = UtcDateTime{kNow + 120, 0};
  EXPECT_EQ(*second, expected);

  // An expires_in past the date-time range falls back to the hour.
  server_.script({json_reply(R"({"access_token":"a","token_type":"Bearer","expires_in":18446744073709551615})")});
  auto huge = refresh(p, old);
  ASSERT_TRUE(huge) << huge.error().to_string();
  EXPECT_EQ(huge->expires_at, (UtcDateTime{kNow + 3600, 0}));
}

TEST_F(TokenExchange, RefreshWithAnIdTokenBuildsANewSession) {
  server_.route("/token", json_reply(R"({"access_token":"access-r3","token_type":"Bearer","id_token":")" +
                                     rs256_id_token() + "\"}"));
  server_.route("/jwks", json_reply(idp_jwks()));
  auto p = provider();
  auto out = refresh(p, old_session());
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->token, "access-r3");
  EXPECT_EQ(out->refresh_token, old_session().refresh_token);  // kept from the old session
  EXPECT_FALSE(out->idp_session_id);                            // the token carries no nonce
  EXPECT_EQ(out->expires_at, (UtcDateTime{kNow + 3600, 0}));   // exp, as no expires_in came
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(TokenExchange, RefreshRefusalsComeBeforeTheNetwork) {
  auto bare = SsoProvider::create(oidc_config(), clock_);
  auto no_discovery = std::make_shared<SsoProvider>(std::move(bare).value());
  SsoSession no_refresh = old_session();
  no_refresh.refresh_token.reset();
  auto out = refresh(no_discovery, no_refresh);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "SSO session error: cannot refresh OIDC session without a refresh token");
  auto missing = refresh(no_discovery, old_session());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "SSO configuration error: OIDC discovery document not loaded; call set_discovery() or fetch_discovery()");
  auto saml = SsoProvider::create(saml_config(), clock_);
  auto refused = refresh(std::make_shared<SsoProvider>(std::move(saml).value()), old_session());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "SSO session error: SAML 2.0 does not support session refresh; re-authenticate via login_url()");
  server_.route("/token", json_reply(R"({"error":"invalid_grant","error_description":"revoked"})", 400));
  auto failed = refresh(provider(), old_session());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "SSO authentication failed: token endpoint returned OAuth2 error 'invalid_grant': revoked");
  EXPECT_EQ(server_.request_count(), 1u);
}

// Exchanges share nothing but the provider and its key-set cache.
TEST_F(TokenExchange, ConcurrentExchangesOnOneProvider) {
  server_.route("/token", json_reply(token_json(rs256_id_token())));
  server_.route("/jwks", json_reply(idp_jwks()));
  auto p = provider();
  constexpr int kCount = 16;
  std::vector<std::optional<Result<SsoSession, SsoError>>> results(kCount);
  for (int i = 0; i < kCount; ++i) {
    asio::co_spawn(
        io_,
        [&, i]() -> asio::awaitable<void> {
          results[i].emplace(co_await handle_callback_async(io_, p, callback("c" + std::to_string(i)), "state-1",
                                                            std::nullopt, std::nullopt, network()));
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([this] { io_.run(); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(*r) << r->error().to_string();
  }
  EXPECT_GE(server_.request_count(), static_cast<std::size_t>(kCount + 1));
}

}  // namespace
}  // namespace quorvel::enterprise::sso::testing
