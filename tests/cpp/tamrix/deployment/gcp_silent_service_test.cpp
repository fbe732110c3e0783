// A token service that accepts the connection and never answers must not
// hold a Google source's cache lock for ever: each mint ends at the request
// limit with its step's no-response code, and the next apply mints again.
// The four sources wait out the limit together, so the test takes it once.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tamrix/deployment/gcp_test_support.hpp"
#include "tamrix/llm/deployment/auth/gcp_credentials.hpp"
#include "tamrix/llm/deployment/auth/gcp_token_sources.hpp"
#include "tamrix/llm/deployment/auth/gcp_workload_identity.hpp"
#include "tamrix/llm/deployment/auth/token_request.hpp"

namespace quorvel::tamrix::deployment {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::json_reply;
using testing::rejected_text;
using testing::ScratchDir;
using testing::vertex_request;

TEST(GcpTokenSources, SilentServicesEndAtTheLimitAndTheNextApplyMintsAgain) {
  ScratchDir scratch;
  net::testing::FakeHttpServer server;
  net::set_test_routes({{std::string(kGoogleMetadataHost), server.port()}}, std::nullopt);
  net::testing::Reply silent;
  silent.silent = true;
  server.script({silent, silent, silent, silent, json_reply(200, R"({"access_token":"after","expires_in":3600})")});

  auto key = std::make_shared<ServiceAccountKey>();
  key->client_email = "sa@x";
  key->token_uri = server.url("/token");
  AuthorizedUser user;
  user.client_id = "c";
  user.client_secret = common::SecretText(std::string("s"));
  user.refresh_token = common::SecretText(std::string("r"));
  user.token_uri = server.url("/token");
  ExternalAccount account;
  account.audience = "a";
  account.subject_token_type = "t";
  account.token_url = server.url("/sts");
  account.source = SubjectTokenFile{scratch.write("subject", "subject-jwt")};
  account.format = SubjectTokenText{};

  // The service-account source needs a key that signs; its file is read here.
  const std::string pem_path = scratch.dir + "/key.pem";
  ASSERT_EQ(std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + pem_path +
                         " 2>/dev/null").c_str()),
            0);
  auto pem = read_utf8_file(pem_path);
  ASSERT_TRUE(pem);
  key->private_key = std::move(*pem);

  const std::vector<std::pair<std::shared_ptr<const AuthStrategy>, const char*>> sources = {
      {std::make_shared<const GcpOauthSource>(key, std::vector<std::string>{std::string(kCloudPlatformScope)}),
       "048a6182"},
      {std::make_shared<const GcpMetadataSource>(), "167c372e"},
      {std::make_shared<const GcpAuthorizedUserSource>(std::move(user)), "493762ec"},
      {std::make_shared<const GcpWorkloadIdentitySource>(std::move(account),
                                                         std::vector<std::string>{std::string(kCloudPlatformScope)}),
       "6672808f"},
  };
  for (const bool first_round : {true, false}) {
    asio::io_context io;
    std::vector<std::string> outcomes(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
      asio::co_spawn(
          io,
          [&, i]() -> asio::awaitable<void> {
            auto applied = co_await sources[i].first->apply(vertex_request());
            outcomes[i] = applied ? testing::header_of(*applied, "Authorization") : applied.error().to_string();
          },
          asio::detached);
    }
    const auto started = std::chrono::steady_clock::now();
    io.run();
    const auto took = std::chrono::steady_clock::now() - started;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const std::string kind(sources[i].first->kind());
      EXPECT_EQ(outcomes[i], first_round ? rejected_text(kind, sources[i].second) : "Bearer after") << kind;
    }
    // The limit, not a test timeout, ended the first round.
    if (first_round) {
      EXPECT_LT(took, kTokenRequestTimeout + 30s);
    }
  }
  EXPECT_EQ(server.request_count(), 8u);
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
