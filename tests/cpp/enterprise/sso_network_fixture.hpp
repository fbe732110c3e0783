// The fixture of the SSO network tests: a TLS fake standing in for the IdP
// under the name idp.test (net's test routes carry the connection to it,
// trusting the test CA), a resolver that answers a documentation address
// for that name (the address guard has no test exemption: without the
// answer the download would be refused), a manual clock and a provider
// whose discovery document points at the fake.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "auth/jwt.hpp"
#include "common/async/run_blocking.hpp"
#include "enterprise/sso/key_set_fetch.hpp"
#include "enterprise/sso/token_exchange.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/test_routes.hpp"
#include "sso_test_support.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::enterprise::sso::testing {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using net::testing::FakeHttpServer;
using net::testing::Reply;

inline constexpr std::int64_t kNow = 1'700'000'000;

// Certificates for idp.test, made once per process.
inline const net::testing::TestCertificates& idp_certificates() {
  static quorvel::testing::TempDir dir;
  static const auto certs = net::testing::make_test_certificates(dir.file(""), {"idp.test"});
  return certs;
}

inline Reply json_reply(std::string body, int status = 200) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "application/json";
  return r;
}

// The claims of a valid ID token for oidc_config() at kNow.
inline std::string id_token_claims(std::string_view extra = "") {
  std::string out = R"({"iss":"https://idp.example","sub":"user-1","aud":"app-client","email":"u@example.com","exp":)" +
                    std::to_string(kNow + 3600) + R"(,"iat":)" + std::to_string(kNow);
  if (!extra.empty()) out += "," + std::string(extra);
  return out + "}";
}

// An RS256 ID token signed with rsa_key() under kid "rsa", registered secret.
inline std::string rs256_id_token(std::string_view extra = "") {
  const auth::jwt::Header header{auth::jwt::Algorithm::RS256, "JWT", std::string("rsa")};
  auto token = auth::jwt::encode(header, id_token_claims(extra), *auth::jwt::Key::from_pem(rsa_key().private_pem));
  if (!token) ADD_FAILURE() << token.error().to_string();
  return secret(*token);
}

// An HS256 ID token under the client secret (no key set needed).
inline std::string hs256_id_token() {
  auto token = auth::jwt::encode(auth::jwt::Header{}, id_token_claims(), auth::jwt::Key::hmac(kClientSecret));
  if (!token) ADD_FAILURE() << token.error().to_string();
  return secret(*token);
}

inline std::string idp_jwks() { return jwks({rsa_key().jwk("rsa", R"("use":"sig")")}); }

class SsoNetworkTest : public ::testing::Test {
 protected:
  SsoNetworkTest()
      : clock_(common::async::SystemTime{} + std::chrono::seconds(kNow)),
        server_(net::testing::TlsFiles{idp_certificates().cert_file, idp_certificates().key_file}) {
    net::set_test_routes({{"idp.test", server_.port()}}, idp_certificates().ca_file);
  }
  ~SsoNetworkTest() override {
    settle();
    net::clear_test_routes();
  }

  // Lets the clients of finished calls give their connections back, so a
  // fake server going away finds none still open.
  void settle() {
    io_.restart();
    io_.poll();
  }

  // Answers `answers[host]`, or 203.0.113.5 for idp.test; counts lookups.
  net::AddressResolver resolver() {
    return [this](std::string host) -> asio::awaitable<Result<std::vector<ip::address>, std::string>> {
      ++lookups_;
      std::vector<std::string> answer = {"203.0.113.5"};
      if (auto it = answers_.find(host); it != answers_.end()) {
        answer = it->second;
      } else if (host != "idp.test") {
        co_return Err(std::string("Name or service not known"));
      }
      std::vector<ip::address> out;
      for (const auto& a : answer) out.push_back(ip::make_address(a));
      co_return out;
    };
  }

  OidcNetwork network(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return OidcNetwork{timeout, resolver()};
  }

  static OidcDiscovery idp_discovery() {
    OidcDiscovery d = discovery();
    d.token_endpoint = "https://idp.test/token";
    d.jwks_uri = "https://idp.test/jwks";
    return d;
  }

  std::shared_ptr<SsoProvider> provider(SsoConfig config = oidc_config()) {
    auto p = SsoProvider::create(std::move(config), clock_);
    EXPECT_TRUE(p) << p.error().to_string();
    auto shared = std::make_shared<SsoProvider>(std::move(p).value());
    shared->set_oidc_discovery(idp_discovery());
    return shared;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return common::async::run_blocking(io_, std::move(task));
  }

  common::async::ManualClock clock_;
  FakeHttpServer server_;
  asio::io_context io_;
  std::map<std::string, std::vector<std::string>> answers_;
  std::atomic<int> lookups_{0};
};

}  // namespace quorvel::enterprise::sso::testing
