/*
 * Checks that a table mapping host names to loopback ports changes only where a connection goes,
 * while the URL's host still decides the Host header and the certificate check. The tests script
 * the fixture's TLS or plain fake server, install routes with set_test_routes(), send requests
 * through an HttpClient and compare the outcome with what the fake recorded. The table is set by
 * free functions rather than on a client, so it outlives the clients and has to be cleared after
 * each test.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "net/http_client.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/test_routes.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::Reply;
using Kind = NetError::Kind;

// Names under .test never resolve, so a request that escapes the table
// fails at once instead of reaching anything outside.
constexpr const char* kHost = "api.example-provider.test";
// Left out of the certificate, which makes it the name for the mismatch and unrouted cases.
constexpr const char* kOtherHost = "other.example-provider.test";

Reply body_reply(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

// Members are destroyed in reverse order: the clients go before the io_context they use, and both
// go before the servers. The certificates come first because tls_server_ needs their files.
class TestRoutesTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so no route leaks into the next test.
  void TearDown() override {
    clear_test_routes();
    drop_clients();
  }

  // Lets the clients close their kept-alive connections, so a server need
  // not wait them out.
  void drop_clients() {
    clients_.clear();
    // A context that ran out of work stays stopped, and run() would return at once without
    // handling the closes; restart() clears that.
    io_.restart();
    io_.run();
  }

  // Held through unique_ptr so the returned reference stays valid when the vector grows;
  // drop_clients() ends its life.
  HttpClient& client(ClientOptions o = {}) {
    clients_.push_back(std::make_unique<HttpClient>(io_, std::move(o)));
    return *clients_.back();
  }

  // Blocks the test thread until the request ends. All calls share io_, so a client's kept-alive
  // connection can carry over from one call to the next.
  Result<Response, NetError> get(HttpClient& c, std::string url, int max_redirects = 0) {
    Request r;
    r.url = std::move(url);
    r.timeout = 20s;
    r.max_redirects = max_redirects;
    io_.restart();
    return common::async::run_blocking(io_, c.send(std::move(r)));
  }

  ::quorvel::testing::TempDir dir_;
  ::quorvel::testing::TempDir other_dir_;
  testing::TestCertificates certs_ = testing::make_test_certificates(dir_.file(""), {kHost});
  // A second CA, standing for the client's own extra CA.
  testing::TestCertificates other_certs_ = testing::make_test_certificates(other_dir_.file(""));
  FakeHttpServer tls_server_{testing::TlsFiles{certs_.cert_file, certs_.key_file}};
  FakeHttpServer plain_server_;
  asio::io_context io_;
  std::vector<std::unique_ptr<HttpClient>> clients_;
};

// The route's port replaces the one in the URL: the 8443 request still lands on the fake's own
// port, yet its Host header keeps :8443. Host names match without regard to case both ways, an
// upper-case URL against a lower-case route and the reverse.
TEST_F(TestRoutesTest, RoutedHostIsReachedUnderItsOwnNameOnAnyPortAndScheme) {
  tls_server_.script({body_reply("from the fake")});
  plain_server_.script({body_reply("plain fake")});
  set_test_routes({{kHost, tls_server_.port()}, {"Plain.Example-Provider.TEST", plain_server_.port()}}, certs_.ca_file);
  struct Case {
    std::string url;
    std::string body;
    std::string host_header;
  };
  const std::vector<Case> cases = {
      {std::string("https://") + kHost + "/x?q=1", "from the fake", kHost},
      {std::string("https://API.example-provider.test:8443/y"), "from the fake", std::string(kHost) + ":8443"},
      {"http://plain.example-provider.test/z", "plain fake", "plain.example-provider.test"},
  };
  auto& c = client();
  for (const auto& k : cases) {
    auto r = get(c, k.url);
    ASSERT_TRUE(r) << k.url << ": " << r.error().to_string();
    EXPECT_EQ(r->status, 200) << k.url;
    EXPECT_EQ(r->body, k.body) << k.url;
  }
  auto seen = tls_server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/x?q=1");
  EXPECT_EQ(seen[0].header("Host"), cases[0].host_header);
  EXPECT_EQ(seen[1].target, "/y");
  EXPECT_EQ(seen[1].header("Host"), cases[1].host_header);
  auto plain_seen = plain_server_.requests();
  ASSERT_EQ(plain_seen.size(), 1u);
  EXPECT_EQ(plain_seen[0].header("Host"), cases[2].host_header);
}

// Were the pin to win, the connection would go to the pinned address and fail instead of returning
// the fake's body.
TEST_F(TestRoutesTest, RouteWinsOverAPinForTheSameHost) {
  plain_server_.script({body_reply("plain fake")});
  set_test_routes({{kHost, plain_server_.port()}}, std::nullopt);
  Request r;
  r.url = std::string("http://") + kHost + "/x";
  r.timeout = 20s;
  // A documentation address that reaches nothing.
  r.pins = {{kHost, 80, {"192.0.2.1"}}};
  io_.restart();
  auto out = common::async::run_blocking(io_, client().send(std::move(r)));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->body, "plain fake");
  ASSERT_EQ(plain_server_.requests().size(), 1u);
  EXPECT_EQ(plain_server_.requests()[0].header("Host"), kHost);
}

TEST_F(TestRoutesTest, CertificateIsCheckedAgainstTheRealNameAndNeedsTheCa) {
  tls_server_.script({body_reply("secret")});
  // Without the CA the fake's certificate is not trusted.
  set_test_routes({{kHost, tls_server_.port()}}, std::nullopt);
  auto untrusted = get(client(), std::string("https://") + kHost + "/x");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind(), Kind::Tls) << untrusted.error().to_string();

  // With the CA, a name the certificate does not hold still fails: the
  // check is made against the URL's host, not the loopback address.
  set_test_routes({{kOtherHost, tls_server_.port()}}, certs_.ca_file);
  auto wrong_name = get(client(), std::string("https://") + kOtherHost + "/x");
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().kind(), Kind::Tls) << wrong_name.error().to_string();
  EXPECT_TRUE(tls_server_.requests().empty());
}

// The same client makes all the requests: a fresh one would hold no open connection and prove
// nothing about reuse after the table changes.
TEST_F(TestRoutesTest, ClearingMakesTheHostUnresolvableAgainEvenOnAWarmClient) {
  tls_server_.script({body_reply("ok")});
  auto& c = client();
  const std::string url = std::string("https://") + kHost + "/x";
  set_test_routes({{kHost, tls_server_.port()}}, certs_.ca_file);
  auto first = get(c, url);
  ASSERT_TRUE(first) << first.error().to_string();

  // The kept-alive connection to the fake must not serve the real name.
  clear_test_routes();
  auto after = get(c, url);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind(), Kind::Connect) << after.error().to_string();

  // An empty table clears as well.
  set_test_routes({{kHost, tls_server_.port()}}, certs_.ca_file);
  ASSERT_TRUE(get(c, url));
  set_test_routes({}, certs_.ca_file);
  auto emptied = get(c, url);
  ASSERT_FALSE(emptied);
  EXPECT_EQ(emptied.error().kind(), Kind::Connect) << emptied.error().to_string();
  // Only the two routed requests arrived: the first, and the one after the table was set again.
  EXPECT_EQ(tls_server_.requests().size(), 2u);
}

// The error kind tells the two cases apart: kOtherHost has no route and fails to resolve
// (Connect), while the loopback URL does reach the fake and fails on trust (Tls).
TEST_F(TestRoutesTest, UnroutedHostsKeepTheirOwnResolutionAndTrust) {
  tls_server_.script({body_reply("ok")});
  set_test_routes({{kHost, tls_server_.port()}}, certs_.ca_file);
  auto& c = client();
  auto other = get(c, std::string("https://") + kOtherHost + "/x");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), Kind::Connect) << other.error().to_string();
  // The fake's certificate also names 127.0.0.1, but the routes' CA is
  // trusted for routed hosts only.
  auto direct = get(c, tls_server_.url("/direct"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind(), Kind::Tls) << direct.error().to_string();
  EXPECT_TRUE(tls_server_.requests().empty());
}

// The first request uses a loopback URL and needs the client's own CA; the second goes through the
// route and needs the table's. One client has to accept both.
TEST_F(TestRoutesTest, ClientExtraCaAndRoutesCaAreBothTrusted) {
  FakeHttpServer other_tls{testing::TlsFiles{other_certs_.cert_file, other_certs_.key_file}};
  other_tls.script({body_reply("own ca")});
  tls_server_.script({body_reply("routed ca")});
  set_test_routes({{kHost, tls_server_.port()}}, certs_.ca_file);
  ClientOptions o;
  o.extra_ca_file = other_certs_.ca_file;
  auto& c = client(o);
  auto own = get(c, other_tls.url("/"));
  ASSERT_TRUE(own) << own.error().to_string();
  EXPECT_EQ(own->body, "own ca");
  auto routed = get(c, std::string("https://") + kHost + "/");
  ASSERT_TRUE(routed) << routed.error().to_string();
  EXPECT_EQ(routed->body, "routed ca");
  // other_tls is local and is destroyed before TearDown runs, so the connections to it are closed
  // here.
  drop_clients();
}

// The first request uses the plain fake's loopback URL, which has no route; the table applies to
// the host in Location. The limit of 3 leaves room for the one hop, and r->url reports the final
// URL.
TEST_F(TestRoutesTest, RedirectHopsToARoutedHostAreRoutedToo) {
  Reply hop;
  hop.status = 302;
  hop.location = std::string("https://") + kHost + "/landed";
  plain_server_.script({hop});
  tls_server_.script({body_reply("landed")});
  set_test_routes({{kHost, tls_server_.port()}}, certs_.ca_file);
  auto r = get(client(), plain_server_.url("/start"), 3);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->body, "landed");
  EXPECT_EQ(r->url, std::string("https://") + kHost + "/landed");
}

// missing.pem is never created. The bad path shows up on the request, not when the table is set.
TEST_F(TestRoutesTest, UnreadableCaFileFailsTheRoutedRequestAsTls) {
  set_test_routes({{kHost, tls_server_.port()}}, dir_.file("missing.pem"));
  auto r = get(client(), std::string("https://") + kHost + "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Tls) << r.error().to_string();
}

}  // namespace
}  // namespace quorvel::net
