// OAuth2Client against the net test kit's fake authorization server (plain
// http on the loopback, admitted by allow_insecure_localhost), with a
// manual wall clock for the expiry rules.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/hash.hpp"
#include "mcp/auth/oauth2.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/url.hpp"

namespace quorvel::mcp {
namespace {

namespace asio = boost::asio;
using net::testing::FakeHttpServer;
using net::testing::Reply;

constexpr std::uint64_t kNow = 1'700'000'000;

Reply reply(int status, std::string body, std::string type = "application/json") {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

bool is_base64url_43(const std::string& s) {
  if (s.size() != 43) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

class OAuth2Test : public ::testing::Test {
 protected:
  OAuth2ClientConfig config() {
    OAuth2ClientConfig c;
    c.client_id = "app 1";
    c.token_endpoint = fake_.url("/token");
    c.allow_insecure_localhost = true;
    c.redirect_uri = "https://app.example/cb";
    c.clock = &clock_;
    return c;
  }
  std::unique_ptr<OAuth2Client> client(OAuth2ClientConfig c) {
    auto made = OAuth2Client::create(io_, std::move(c));
    EXPECT_TRUE(made) << made.error().to_string();
    return std::move(made).value();
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    io_.restart();
    return common::async::run_blocking(io_, std::move(task));
  }

  common::async::ManualClock clock_{common::async::SystemTime(std::chrono::seconds(kNow))};
  FakeHttpServer fake_;
  asio::io_context io_;
};

TEST(OAuth2Endpoint, HttpsOrAdmittedLoopbackHttpOnly) {
  struct Case {
    const char* url;
    bool allow;
    const char* error;  // nullptr: accepted
  };
  constexpr const char* kInsecure =
      "insecure endpoint scheme: HTTPS required (set allow_insecure_localhost=true for tests)";
  const std::vector<Case> cases = {
      {"https://as.test/token", false, nullptr},
      {"https://127.0.0.1/token", false, nullptr},
      {"http://as.test/token", false, kInsecure},
      {"http://localhost/token", false, kInsecure},
      {"http://localhost:8080/token", true, nullptr},
      {"http://LOCALHOST/token", true, nullptr},
      {"http://127.0.0.1:1/token", true, nullptr},
      {"http://[::1]:9/token", true, nullptr},
      {"http://127.0.0.2/token", true, kInsecure},
      {"http://as.test/token", true, kInsecure},
      {"ftp://localhost/token", true, kInsecure},
  };
  for (const auto& c : cases) {
    auto checked = OAuth2Client::parse_endpoint_url(c.url, c.allow);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << c.url << ": " << checked.error().to_string();
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error().to_string(), c.error) << c.url;
    }
  }
  auto bad = OAuth2Client::parse_endpoint_url("not a url", false);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("invalid endpoint: parse error: ")) << bad.error().to_string();
}

TEST_F(OAuth2Test, ConstructionChecksBothEndpoints) {
  asio::io_context io;
  OAuth2ClientConfig c;
  c.client_id = "x";
  c.token_endpoint = "http://as.test/token";
  auto insecure = OAuth2Client::create(io, c);
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().kind(), OAuth2Error::Kind::InsecureScheme);
  c.token_endpoint = "https://as.test/token";
  c.authorization_endpoint = "http://as.test/authorize";
  EXPECT_FALSE(OAuth2Client::create(io, c));
  c.authorization_endpoint = "https://as.test/authorize";
  EXPECT_TRUE(OAuth2Client::create(io, c));
}

TEST_F(OAuth2Test, AuthorizationRequestCarriesPkceAndState) {
  auto c = config();
  c.authorization_endpoint = "https://as.test/authorize?tenant=a%20b";
  c.scopes = {"read", "write"};
  auto oauth = client(c);
  auto first = oauth->build_authorization_request();
  auto second = oauth->build_authorization_request();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(is_base64url_43(first->verifier) && is_base64url_43(first->state));
  EXPECT_NE(first->verifier, second->verifier);
  EXPECT_NE(first->state, second->state);
  const auto digest = common::sha256(first->verifier);
  const std::string challenge =
      common::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  EXPECT_EQ(first->authorization_url,
            "https://as.test/authorize?tenant=a%20b&response_type=code&client_id=app+1&redirect_uri=https%3A%2F%2Fapp."
            "example%2Fcb&state=" + first->state + "&code_challenge=" + challenge +
                "&code_challenge_method=S256&scope=read+write");

  c.scopes.clear();
  c.authorization_endpoint = "https://as.test/authorize";
  auto plain = client(c)->build_authorization_request();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->authorization_url.find("scope="), std::string::npos);
  EXPECT_TRUE(plain->authorization_url.starts_with("https://as.test/authorize?response_type=code&"));

  c.authorization_endpoint.reset();
  auto none = client(c)->build_authorization_request();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "missing required field: authorization_endpoint");
  c.authorization_endpoint = "https://as.test/authorize";
  c.redirect_uri.reset();
  EXPECT_EQ(client(c)->build_authorization_request().error().to_string(), "missing required field: redirect_uri");
}

TEST(OAuth2State, MismatchesOfAnyKindAreRefused) {
  const std::string state = "abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE";
  EXPECT_TRUE(OAuth2Client::verify_state(state, state));
  for (const std::string& other : {state.substr(0, 42), state.substr(0, 42) + "F", state + "x", std::string()}) {
    auto checked = OAuth2Client::verify_state(state, other);
    ASSERT_FALSE(checked) << other;
    EXPECT_EQ(checked.error().to_string(), "state parameter mismatch \xE2\x80\x94 possible CSRF / replay");
  }
}

TEST_F(OAuth2Test, RedeemPostsTheFormAndReadsTheToken) {
  auto c = config();
  c.client_secret = SecretText("s3cret");
  auto oauth = client(c);
  fake_.script({reply(200, R"( {"access_token":"at","refresh_token":"rt","expires_in":120,"extra":[1]} )")});
  auto token = run(oauth->redeem_authorization_code("the code", "ver"));
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_EQ(token->access_token, "at");
  EXPECT_EQ(token->token_type, "Bearer");
  EXPECT_EQ(token->refresh_token, "rt");
  EXPECT_EQ(token->expires_in, 120u);
  EXPECT_EQ(token->expires_at, kNow + 120);
  const auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/token");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_EQ(seen[0].body,
            "grant_type=authorization_code&code=the+code&redirect_uri=https%3A%2F%2Fapp.example%2Fcb&client_id=app+1&"
            "code_verifier=ver&client_secret=s3cret");

  c.redirect_uri.reset();
  auto unsent = run(client(c)->redeem_authorization_code("c", "v"));
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().to_string(), "missing required field: redirect_uri");
  EXPECT_EQ(fake_.request_count(), 1u);
}

TEST_F(OAuth2Test, TokenRepliesAndRefusals) {
  struct Case {
    Reply reply;
    std::string error;  // empty: a token
  };
  const std::vector<Case> cases = {
      {reply(200, R"({"access_token":"a"})"), ""},
      {reply(200, R"(["a","mac",5,null,"s",null])"), ""},
      {reply(200, R"({"access_token":"a","token_type":"mac","scope":null,"id_token":"i"})"), ""},
      {reply(400, R"({"error":"invalid_grant","error_description":"no"})"),
       "token endpoint rejected request: status=400 oauth_error=invalid_grant"},
      {reply(500, "<html>oops</html>", "text/html"), "token endpoint rejected request: status=500 oauth_error=unknown_error"},
      {reply(401, R"({"error":7})"), "token endpoint rejected request: status=401 oauth_error=unknown_error"},
      {reply(200, R"({"token_type":"Bearer"})"), "malformed token response: "},
      {reply(200, R"({"access_token":"a","access_token":"b"})"), "malformed token response: "},
      {reply(200, R"({"access_token":"a","expires_in":-1})"), "malformed token response: "},
      {reply(200, R"({"access_token":"a"} x)"), "malformed token response: "},
      {reply(200, std::string(2 << 20, ' ')), "transport error: failed to read response body: "},
  };
  auto oauth = client(config());
  for (const auto& c : cases) {
    fake_.script({c.reply});
    auto token = run(oauth->refresh_token("r"));
    if (c.error.empty()) {
      ASSERT_TRUE(token) << c.reply.body << ": " << token.error().to_string();
      EXPECT_EQ(token->access_token, "a");
      continue;
    }
    ASSERT_FALSE(token) << c.reply.body;
    EXPECT_TRUE(token.error().to_string().starts_with(c.error)) << token.error().to_string();
  }
  fake_.script({reply(200, R"({"access_token":"a","expires_in":18446744073709551615})")});
  auto forever = run(oauth->refresh_token("r"));
  ASSERT_TRUE(forever);
  EXPECT_EQ(forever->expires_at, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(forever->expires_in, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(OAuth2Test, RefreshFormAndRevocation) {
  auto c = config();
  c.scopes = {"read", "write"};
  auto oauth = client(c);
  fake_.script({reply(200, R"({"access_token":"a"})")});
  ASSERT_TRUE(run(oauth->refresh_token("old rt")));
  EXPECT_EQ(fake_.requests().back().body, "grant_type=refresh_token&refresh_token=old+rt&client_id=app+1&scope=read+write");

  fake_.script({reply(200, "not read")});
  EXPECT_TRUE(run(oauth->revoke_token(fake_.url("/revoke"), "tok", "whatever hint")));
  EXPECT_EQ(fake_.requests().back().target, "/revoke");
  EXPECT_EQ(fake_.requests().back().body, "token=tok&token_type_hint=whatever+hint&client_id=app+1");
  fake_.script({reply(503, "")});
  auto refused = run(oauth->revoke_token(fake_.url("/revoke"), "tok", "access_token"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "token endpoint rejected request: revocation status 503");
  const std::size_t before = fake_.request_count();
  auto insecure = run(oauth->revoke_token("http://as.test/revoke", "tok", "access_token"));
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().kind(), OAuth2Error::Kind::InsecureScheme);
  EXPECT_EQ(fake_.request_count(), before);

  net::testing::ClosedPort closed;
  auto unreachable =
      run(oauth->revoke_token("http://u:pw@127.0.0.1:" + std::to_string(closed.port()) + "/r", "t", "h"));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().to_string().starts_with("transport error: ")) << unreachable.error().to_string();
  EXPECT_EQ(unreachable.error().to_string().find(":pw@"), std::string::npos);
}

TEST_F(OAuth2Test, ValidTokensComeFromTheCacheUntilSixtySecondsBeforeExpiry) {
  auto oauth = client(config());
  auto missing = run(oauth->get_valid_token("k"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "missing required field: cached token (call redeem_authorization_code first)");

  OAuth2TokenResponse cached;
  cached.access_token = "old";
  cached.refresh_token = "rt";
  cached.expires_at = kNow + 61;
  run(oauth->cache_token("k", cached));
  auto fresh_enough = run(oauth->get_valid_token("k"));
  ASSERT_TRUE(fresh_enough);
  EXPECT_EQ(fresh_enough->access_token, "old");
  EXPECT_EQ(fake_.request_count(), 0u);

  // 60 s ahead: refreshed; the reply has no refresh token, so the cached
  // one is kept.
  clock_.advance(std::chrono::seconds(1));
  fake_.script({reply(200, R"({"access_token":"new","expires_in":600})")});
  auto refreshed = run(oauth->get_valid_token("k"));
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_EQ(refreshed->access_token, "new");
  EXPECT_EQ(refreshed->refresh_token, "rt");
  EXPECT_EQ(fake_.requests().back().body, "grant_type=refresh_token&refresh_token=rt&client_id=app+1");
  auto stored = run(oauth->store().get("k"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *refreshed);

  // A failed refresh leaves the cache as it was.
  clock_.advance(std::chrono::seconds(600));
  fake_.script({reply(400, R"({"error":"invalid_grant"})")});
  auto failed = run(oauth->get_valid_token("k"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "token endpoint rejected request: status=400 oauth_error=invalid_grant");
  EXPECT_EQ(*run(oauth->store().get("k")), *refreshed);

  OAuth2TokenResponse dead;
  dead.access_token = "x";
  dead.expires_at = kNow;
  run(oauth->cache_token("d", dead));
  auto no_refresh = run(oauth->get_valid_token("d"));
  ASSERT_FALSE(no_refresh);
  EXPECT_EQ(no_refresh.error().to_string(),
            "missing required field: refresh_token (cached access_token expired and no refresh available)");
  EXPECT_TRUE(run(oauth->store().get("d")));
}

TEST_F(OAuth2Test, ASilentServerEndsInATransportErrorWithinTheBound) {
  auto c = config();
  c.timeout = std::chrono::milliseconds(300);
  auto oauth = client(std::move(c));
  Reply silent;
  silent.silent = true;
  fake_.script({silent});
  const auto started = std::chrono::steady_clock::now();
  auto redeemed = run(oauth->redeem_authorization_code("code", "verifier"));
  ASSERT_FALSE(redeemed);
  EXPECT_TRUE(redeemed.error().to_string().starts_with("transport error: ")) << redeemed.error().to_string();
  auto revoked = run(oauth->revoke_token(fake_.url("/revoke"), "t", "access_token"));
  ASSERT_FALSE(revoked);
  EXPECT_TRUE(revoked.error().to_string().starts_with("transport error: ")) << revoked.error().to_string();
  // Two bounded exchanges, not the default 30 s each.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(OAuth2Test, InsecureLocalhostOverIpv6Loopback) {
  auto c = config();
  c.token_endpoint = "http://[::1]:" + std::to_string(fake_.port()) + "/token";
  EXPECT_TRUE(OAuth2Client::create(io_, c));
}

}  // namespace
}  // namespace quorvel::mcp
