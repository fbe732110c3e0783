#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "common/governance_posture.hpp"
#include "common/log.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/test_routes.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::tamrix::llm {
namespace {

namespace asio = boost::asio;

using testing::run;

// A resolver answering fixed addresses for every name.
net::AddressResolver answering(std::vector<std::string> addresses) {
  return [addresses](std::string) -> asio::awaitable<Result<std::vector<asio::ip::address>, std::string>> {
    std::vector<asio::ip::address> out;
    for (const auto& a : addresses) out.push_back(asio::ip::make_address(a));
    co_return out;
  };
}

asio::awaitable<Result<net::Response, net::NetError>> send(Result<RequestBuilder, LlmClientError> builder) {
  return std::move(*builder).send();
}

net::testing::Reply reply(int status, std::string body, std::string content_type = "text/plain") {
  net::testing::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

std::shared_ptr<const LlmTransport> resolving_with(std::vector<std::string> addresses) {
  TransportSettings settings;
  settings.resolver = answering(std::move(addresses));
  return std::make_shared<const LlmTransport>(std::move(settings));
}

class Ungoverned {
 public:
  Ungoverned() { common::set_governance_required(false); }
  ~Ungoverned() { common::clear_governance_required_override(); }
  Ungoverned(const Ungoverned&) = delete;
  Ungoverned& operator=(const Ungoverned&) = delete;
};

TEST(LlmTransport, PostsJsonToALiteralAddress) {
  Ungoverned posture;
  net::testing::FakeHttpServer server;
  server.script({reply(200, R"({"ok":true})", "application/json")});
  const LlmClient client;
  auto builder = client.governed_post(server.url("/v1/chat/completions"));
  ASSERT_TRUE(builder);
  core::ValueMap body;
  body.insert("model", core::Value("m"));
  builder->header("Authorization", "Bearer sk-test", true).json(body).timeout(client.request_timeout);
  auto response = run(std::move(*builder).send());
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"ok":true})");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].body, R"({"model":"m"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
}

TEST(LlmTransport, ANameResolvingOnlyToPrivateAddressesNeverConnects) {
  Ungoverned posture;
  auto capture = common::log::CaptureSink::install();
  net::testing::FakeHttpServer server;
  LlmClient client;
  client.transport = resolving_with({"127.0.0.1", "10.1.2.3", "::1", "169.254.169.254"});
  auto builder = client.governed_post("http://llm.internal.example:" + std::to_string(server.port()) + "/v1");
  ASSERT_TRUE(builder);
  builder->header("x-api-key", "sk-secret-value", true);
  auto response = run(std::move(*builder).send());
  ASSERT_FALSE(response);
  const std::string shown = LlmClientError::http(response.error()).to_string();
  EXPECT_EQ(shown,
            "HTTP error: could not connect: DNS resolution for 'llm.internal.example' returned only private/blocked IP "
            "addresses");
  EXPECT_EQ(server.request_count(), 0U);
  for (const auto& event : capture->events()) EXPECT_EQ(event.to_string().find("sk-secret-value"), std::string::npos);

  // The system resolver's answers for "localhost" are loopback too.
  const LlmClient plain;
  auto local = run(send(plain.governed_post("http://localhost:" + std::to_string(server.port()) + "/v1")));
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().to_string(),
            "could not connect: DNS resolution for 'localhost' returned only private/blocked IP addresses");
  EXPECT_EQ(server.request_count(), 0U);
}

TEST(LlmTransport, ANameIsPinnedToItsAllowedAddresses) {
  Ungoverned posture;
  net::testing::FakeHttpServer server;
  server.script({reply(200, "pong")});
  // The test route stands the fake in for the provider's name; the guard
  // still judges the resolver's answers first.
  net::set_test_routes({net::TestRoute{"api.provider.example", server.port()}}, std::nullopt);
  LlmClient client;
  client.transport = resolving_with({"10.0.0.9", "192.0.2.10"});
  auto ok = run(send(client.governed_get("http://api.provider.example/v1/models")));
  client.transport = resolving_with({"10.0.0.9"});
  auto refused = run(send(client.governed_get("http://api.provider.example/v1/models")));
  net::clear_test_routes();
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->body, "pong");
  ASSERT_FALSE(refused);
  EXPECT_EQ(server.request_count(), 1U);
}

TEST(LlmTransport, RedirectsAreReturnedNotFollowed) {
  Ungoverned posture;
  net::testing::FakeHttpServer server;
  net::testing::Reply redirect = reply(302, "");
  redirect.location = server.url("/elsewhere");
  server.script({redirect});
  const LlmClient client;
  auto builder = client.governed_post(server.url("/v1/messages"));
  builder->header("x-api-key", "sk-carried", true);
  auto response = run(std::move(*builder).send());
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(server.request_count(), 1U);
}

TEST(LlmTransport, NoProxyFromTheEnvironment) {
  Ungoverned posture;
  net::testing::FakeHttpServer provider;
  net::testing::FakeHttpServer proxy;
  provider.script({reply(200, "direct")});
  proxy.script({reply(200, "proxied")});
  const char* saved = ::getenv("http_proxy");
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("http_proxy", proxy.url("/").c_str(), 1);
  const LlmClient client;
  auto response = run(send(client.governed_post(provider.url("/v1/chat/completions"))));
  if (before) {
    ::setenv("http_proxy", before->c_str(), 1);
  } else {
    ::unsetenv("http_proxy");
  }
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->body, "direct");
  EXPECT_EQ(proxy.request_count(), 0U);
}

TEST(LlmTransport, TransportErrorsNeverCarryTheKey) {
  Ungoverned posture;
  auto capture = common::log::CaptureSink::install();
  net::testing::ClosedPort closed;
  const LlmClient client;
  auto builder = client.governed_post("http://u:sk-in-url@127.0.0.1:" + std::to_string(closed.port()) +
                                      "/v1?key=sk-in-query");
  builder->header("Authorization", "Bearer sk-in-header", true);
  auto response = run(std::move(*builder).send());
  ASSERT_FALSE(response);
  const std::string shown = LlmClientError::http(response.error()).to_string();
  for (const char* secret : {"sk-in-url", "sk-in-query", "sk-in-header"}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    for (const auto& event : capture->events()) EXPECT_EQ(event.to_string().find(secret), std::string::npos);
  }
}

TEST(LlmTransport, RunsOnlyOnAnIoContext) {
  // A coroutine on a strand of an io_context finds it.
  Ungoverned posture;
  net::testing::FakeHttpServer server;
  server.script({reply(204, "")});
  const LlmClient client;
  asio::io_context io;
  std::optional<Result<net::Response, net::NetError>> out;
  asio::co_spawn(
      asio::make_strand(io),
      [&]() -> asio::awaitable<void> { out.emplace(co_await send(client.governed_get(server.url("/")))); },
      asio::detached);
  io.run();
  ASSERT_TRUE(out && *out);
  EXPECT_EQ((*out)->status, 204);
}

}  // namespace
}  // namespace quorvel::tamrix::llm
