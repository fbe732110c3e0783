// The HTTP and SSE-style transports against the net test kit's fake server,
// the outbound URL check and DnsGuard on an injected resolver. Host names
// that resolve to a public (documentation) address are always test-routed to
// the fake, so nothing here leaves the loopback interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/async/run_blocking.hpp"
#include "core/value/json.hpp"
#include "mcp/client/service_call.hpp"
#include "mcp/transport/http_transport.hpp"
#include "mcp/transport/url_guard.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/test_routes.hpp"

namespace quorvel::mcp {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using net::testing::FakeHttpServer;
using net::testing::Reply;

net::AddressResolver answering(std::vector<std::string> answer) {
  return [answer = std::move(answer)](std::string) -> asio::awaitable<Result<std::vector<ip::address>, std::string>> {
    std::vector<ip::address> out;
    for (const auto& a : answer) out.push_back(ip::make_address(a));
    co_return out;
  };
}

net::AddressResolver failing(std::string why) {
  return [why = std::move(why)](std::string) -> asio::awaitable<Result<std::vector<ip::address>, std::string>> {
    co_return Err(why);
  };
}

// What a system resolver answers for the names of the security table; any
// other name gets a documentation address (and must be test-routed).
net::AddressResolver like_the_system() {
  return [](std::string host) -> asio::awaitable<Result<std::vector<ip::address>, std::string>> {
    std::vector<ip::address> out;
    if (host == "localhost." || host == "LocalHost." || host == "svc.localhost.") {
      out.push_back(ip::make_address("127.0.0.1"));
      out.push_back(ip::make_address("::1"));
    } else if (host == "private.test") {
      out.push_back(ip::make_address("10.0.0.5"));
    } else if (host == "mapped.test") {
      out.push_back(ip::make_address("::ffff:192.168.1.1"));
    } else if (host == "nat64.test") {
      out.push_back(ip::make_address("64:ff9b::a9fe:101"));
    } else if (host == "metadata.test") {
      out.push_back(ip::make_address("169.254.169.254"));
    } else {
      out.push_back(ip::make_address("203.0.113.7"));
    }
    co_return out;
  };
}

Reply reply(int status, std::string body, std::string type = "application/json") {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

class NetworkTransportTest : public ::testing::Test {
 protected:
  void TearDown() override { net::clear_test_routes(); }

  void route(std::vector<std::string> hosts) {
    std::vector<net::TestRoute> routes;
    for (auto& h : hosts) routes.push_back({std::move(h), fake_.port()});
    net::set_test_routes(std::move(routes), std::nullopt);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    io_.restart();
    return common::async::run_blocking(io_, std::move(task));
  }

  Result<std::string, McpError> send(ClientTransport& t, std::string message = R"({"jsonrpc":"2.0","method":"ping","id":1})") {
    return run(t.send(std::move(message)));
  }

  static NetworkTransportOptions resolving(net::AddressResolver r) {
    NetworkTransportOptions o;
    o.resolver = std::move(r);
    return o;
  }

  FakeHttpServer fake_;
  asio::io_context io_;
};

TEST(UrlCheck, RefusesPrivateHostsInEveryNotationAndAcceptsPublicOnes) {
  struct Case {
    const char* url;
    const char* refusal;  // nullptr: accepted
  };
  constexpr const char* kPrivate = "URL points to private network";
  const std::vector<Case> cases = {
      {"http://0x7f000001/", kPrivate},  // hexadecimal
      {"http://2130706433/", kPrivate},  // one decimal number
      {"http://0177.0.0.1/", kPrivate},  // octal
      {"http://127.1/", kPrivate},       // short form
      {"http://0x7f.1:8080/x", kPrivate},
      {"http://127.0.0.1./", kPrivate},  // trailing dot on an address
      {"http://[::1]/", kPrivate},
      {"http://[0:0:0:0:0:0:0:1]:81/", kPrivate},
      {"http://[::ffff:127.0.0.1]/", kPrivate},  // IPv4-mapped
      {"http://[::ffff:10.0.0.1]/", kPrivate},
      {"http://[::ffff:0:a00:1]/", kPrivate},     // IPv4-translated
      {"http://[64:ff9b::c0a8:1]/", kPrivate},    // NAT64 of 192.168.0.1
      {"http://[::]/", kPrivate},
      {"http://[fd00::1]/", kPrivate},
      {"http://[fe80::1]/", kPrivate},
      {"http://169.254.1.1/", kPrivate},
      {"http://169.254.169.254/latest", kPrivate},
      {"http://10.0.0.1/", kPrivate},
      {"http://0/", kPrivate},
      {"http://LOCALHOST/", kPrivate},
      {"http://LocalHost:3000/", kPrivate},
      {"http://svc.LOCALHOST/", kPrivate},
      {"http://%6c%6fcalhost/", kPrivate},  // escapes are decoded first
      {"https://user:pw@127.0.0.1/", kPrivate},
      {"ftp://x", "unsupported URL scheme 'ftp': only http and https are allowed"},
      {"file:///etc/passwd", "unsupported URL scheme 'file': only http and https are allowed"},
      {"HTTP://example.test/", nullptr},  // the scheme is lower-cased
      {"http://[fec0::1]/", nullptr},
      {"http://[2002::1]/", nullptr},
      {"http://203.0.113.7/", nullptr},
      {"https://svc.example/mcp", nullptr},
      {"http://localhost./", nullptr},  // another name: judged when resolved
      {"http://localhostx/", nullptr},
  };
  for (const auto& c : cases) {
    auto checked = validate_transport_url(c.url);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << c.url << ": " << checked.error().to_string();
      continue;
    }
    ASSERT_FALSE(checked) << c.url << " was accepted";
    EXPECT_EQ(checked.error().to_string(), std::string("MCP transport error: ") + c.refusal) << c.url;
    EXPECT_EQ(checked.error().kind(), McpError::Kind::Transport);
  }
  // Not URLs at all, and zone ids: refused as unparsable.
  for (const char* bad : {"not a url", "http://", "http://[fe80::1%25eth0]/", "http://1.2.3.256/"}) {
    auto checked = validate_transport_url(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_TRUE(checked.error().to_string().starts_with("MCP transport error: invalid URL: ")) << bad;
  }
  // The URL kept is the one judged: a numeric spelling as its address.
  EXPECT_EQ(validate_transport_url("http://0xCB.0.113.7:8080")->serialize(), "http://203.0.113.7:8080/");
}

TEST(UrlCheck, HostRulesAreThoseOfTheNetworkClassifier) {
  EXPECT_TRUE(is_blocked_host("[::1]"));
  EXPECT_TRUE(is_blocked_host("127.0.0.1"));
  EXPECT_TRUE(is_blocked_host("Localhost"));
  EXPECT_FALSE(is_blocked_host("203.0.113.7"));
  EXPECT_FALSE(is_blocked_host("svc.example"));
  EXPECT_TRUE(is_local_hostname("a.b.localhost"));
  EXPECT_FALSE(is_local_hostname("localhost.example"));
  EXPECT_FALSE(is_blocked_ip(ip::make_address("::ffff:127.0.0.9"), true));
  EXPECT_TRUE(is_blocked_ip(ip::make_address("::2"), true));
  EXPECT_TRUE(is_blocked_ip(ip::make_address("::ffff:127.0.0.9"), false));
}

TEST(DnsGuardTest, KeepsOnlyAllowedAnswersAndRefusesWhenNoneIsLeft) {
  asio::io_context io;
  auto only_private = common::async::run_blocking(io, DnsGuard(answering({"10.0.0.5"})).resolve("h", 443));
  ASSERT_FALSE(only_private);
  EXPECT_TRUE(only_private.error().permission_denied);
  EXPECT_EQ(only_private.error().message, "DNS resolution for 'h' returned only private/blocked IP addresses");

  io.restart();
  auto mixed = common::async::run_blocking(io, DnsGuard(answering({"10.0.0.5", "203.0.113.7", "::1"})).resolve("H", 80));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->pin.addresses, std::vector<std::string>{"203.0.113.7"});
  EXPECT_EQ(mixed->pin.port, 80);

  io.restart();
  auto none = common::async::run_blocking(io, DnsGuard(answering({})).resolve("Empty.Test", 80));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "DNS resolution for 'Empty.Test' returned only private/blocked IP addresses");

  io.restart();
  auto broken = common::async::run_blocking(io, DnsGuard(failing("Name or service not known")).resolve("x.test", 80));
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().permission_denied);
  EXPECT_EQ(broken.error().message, "Name or service not known");
}

// Every host of the table is routed to the fake, so a request that got
// through would be recorded: none is.
TEST_F(NetworkTransportTest, GuardedHostsAreRefusedBeforeAnyRequest) {
  const std::vector<std::string> hosts = {"localhost.", "LocalHost.", "svc.localhost.", "private.test",
                                          "mapped.test", "nat64.test", "metadata.test"};
  route(hosts);
  fake_.script({reply(200, R"({"jsonrpc":"2.0","id":1,"result":{}})")});
  for (const auto& host : hosts) {
    auto http = HttpTransport::create_checked(io_, "http://" + host + "/mcp", resolving(like_the_system()));
    ASSERT_TRUE(http) << host << ": " << http.error().to_string();
    auto sent = send(**http);
    ASSERT_FALSE(sent) << host;
    EXPECT_EQ(sent.error().kind(), McpError::Kind::Connection) << host;
    EXPECT_TRUE(sent.error().to_string().starts_with("MCP connection error: failed to connect to http://"))
        << sent.error().to_string();
    EXPECT_NE(sent.error().to_string().find("returned only private/blocked IP addresses"), std::string::npos)
        << sent.error().to_string();

    auto sse = SseTransport::create(io_, "http://" + host + "/mcp", resolving(like_the_system()));
    ASSERT_TRUE(sse) << host;
    auto posted = send(**sse);
    ASSERT_FALSE(posted) << host;
    EXPECT_TRUE(posted.error().to_string().starts_with("MCP connection error: SSE POST to http://"))
        << posted.error().to_string();
    EXPECT_NE(posted.error().to_string().find("returned only private/blocked IP addresses"), std::string::npos);
  }
  // Refused at construction: the same URL check on both.
  for (const char* url : {"http://0x7f000001/", "http://[::1]/", "http://[64:ff9b::c0a8:1]/", "http://169.254.1.1/",
                          "http://LOCALHOST/"}) {
    auto http = HttpTransport::create_checked(io_, url);
    ASSERT_FALSE(http) << url;
    EXPECT_EQ(http.error().to_string(), "MCP transport error: URL points to private network");
    EXPECT_FALSE(SseTransport::create(io_, url)) << url;
  }
  EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(NetworkTransportTest, CheckedTransportDialsOnlyTheAllowedAnswerAndIgnoresProxyVariables) {
  route({"svc.test", "203.0.113.7"});
  fake_.script({reply(200, R"({"jsonrpc":"2.0","id":1,"result":{}})")});
  // A proxy that would refuse every connection: a request through it fails.
  net::testing::ClosedPort proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("http_proxy", proxy_url.c_str(), 1);
  ::setenv("all_proxy", proxy_url.c_str(), 1);
  auto http = HttpTransport::create_checked(io_, "http://svc.test/mcp", resolving(answering({"10.0.0.5", "203.0.113.7"})));
  ASSERT_TRUE(http);
  auto named = send(**http);
  auto literal = HttpTransport::create_checked(io_, "http://203.0.113.7/mcp");
  ASSERT_TRUE(literal);
  auto by_address = send(**literal);
  ::unsetenv("http_proxy");
  ::unsetenv("all_proxy");
  ASSERT_TRUE(named) << named.error().to_string();
  ASSERT_TRUE(by_address) << by_address.error().to_string();
  EXPECT_EQ(fake_.request_count(), 2u);

  // The same name with only a private answer: refused, nothing sent.
  auto refused = HttpTransport::create_checked(io_, "http://svc.test/mcp", resolving(answering({"10.0.0.5"})));
  auto sent = send(**refused);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(),
            "MCP connection error: failed to connect to http://svc.test/mcp: DNS resolution for 'svc.test' returned "
            "only private/blocked IP addresses");
  EXPECT_EQ(fake_.request_count(), 2u);
}

TEST_F(NetworkTransportTest, HttpSendPostsTheMessageAndReturnsTheBodyUnchanged) {
  fake_.script({reply(200, "  {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n")});
  auto t = HttpTransport::create(io_, fake_.url("/mcp?x=1"));
  auto got = send(*t, R"({"jsonrpc":"2.0","method":"tools/list","id":4})");
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, "  {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  const auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/mcp?x=1");
  EXPECT_EQ(seen[0].body, R"({"jsonrpc":"2.0","method":"tools/list","id":4})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Accept"), "application/json, text/event-stream");
  EXPECT_FALSE(seen[0].header("Mcp-Session-Id"));
}

TEST_F(NetworkTransportTest, HttpStatusesOutside2xxFailWithTheStatusAndBody) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {200, "", std::nullopt},
      {204, "", std::nullopt},
      {299, "odd", std::nullopt},
      {300, "choose", "MCP protocol error: HTTP 300 Multiple Choices: choose"},
      {404, "nope", "MCP protocol error: HTTP 404 Not Found: nope"},
      {500, "<html>\xff</html>", "MCP protocol error: HTTP 500 Internal Server Error: <html>\xEF\xBF\xBD</html>"},
      {599, "x", "MCP protocol error: HTTP 599 <unknown status code>: x"},
  };
  auto t = HttpTransport::create(io_, fake_.url("/mcp"));
  std::size_t n = 0;
  for (const auto& c : cases) {
    fake_.script({reply(c.status, c.body, "text/html")});
    auto got = send(*t);
    EXPECT_EQ(fake_.request_count(), ++n);
    if (!c.error) {
      ASSERT_TRUE(got) << c.status << ": " << got.error().to_string();
      EXPECT_EQ(*got, c.body);
      continue;
    }
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error().kind(), McpError::Kind::TransportProtocol);
    EXPECT_EQ(got.error().to_string(), *c.error);
  }
}

TEST_F(NetworkTransportTest, RedirectsAreNotFollowed) {
  FakeHttpServer target;
  Reply moved = reply(302, "");
  moved.location = target.url("/inner");
  fake_.script({moved});
  auto t = HttpTransport::create(io_, fake_.url("/mcp"));
  auto got = send(*t);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "MCP protocol error: HTTP 302 Found: ");
  EXPECT_EQ(fake_.request_count(), 1u);
  EXPECT_EQ(target.request_count(), 0u);
}

TEST_F(NetworkTransportTest, HttpFailuresAreClassifiedAndMasked) {
  net::testing::ClosedPort closed;
  const std::string url = "http://user:hunter2@127.0.0.1:" + std::to_string(closed.port()) + "/mcp";
  auto refused = send(*HttpTransport::create(io_, url));
  ASSERT_FALSE(refused);
  const std::string text = refused.error().to_string();
  EXPECT_TRUE(text.starts_with("MCP connection error: failed to connect to http://")) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;

  auto not_a_url = send(*HttpTransport::create(io_, "not a url"));
  ASSERT_FALSE(not_a_url);
  EXPECT_TRUE(not_a_url.error().to_string().starts_with("MCP connection error: HTTP request to not a url failed: "))
      << not_a_url.error().to_string();

  NetworkTransportOptions small;
  small.max_body_bytes = 16;
  fake_.script({reply(200, std::string(100, 'x'))});
  auto big = send(*HttpTransport::create(io_, fake_.url("/mcp"), small));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_string(),
            "MCP connection error: failed to read response body: response body exceeds the cap of 16 bytes");
  auto sse = SseTransport::create(io_, "http://svc.test/mcp", [&] {
    auto o = resolving(answering({"203.0.113.7"}));
    o.max_body_bytes = 16;
    return o;
  }());
  route({"svc.test"});
  auto big_sse = send(**sse);
  ASSERT_FALSE(big_sse);
  EXPECT_EQ(big_sse.error().to_string(),
            "MCP connection error: read SSE response body: response body exceeds the cap of 16 bytes");
}

TEST_F(NetworkTransportTest, EventStreamRepliesAndSessionIdsOfStreamableServers) {
  Reply first = reply(200, "event: message\nid: 1\ndata: {\"jsonrpc\":\"2.0\",\ndata: \"id\":1,\"result\":{}}\n\n",
                      "text/event-stream");
  first.headers.push_back({"Mcp-Session-Id", "s-123"});
  fake_.script({first, reply(202, "")});
  auto t = HttpTransport::create(io_, fake_.url("/mcp"));
  auto got = send(*t);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, "{\"jsonrpc\":\"2.0\",\n\"id\":1,\"result\":{}}");
  auto second = send(*t);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "");
  const auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].header("Mcp-Session-Id"));
  EXPECT_EQ(seen[1].header("Mcp-Session-Id"), "s-123");
}

TEST(SseReply, OneLeadingDataPrefixIsRemovedAndNothingElse) {
  struct Case {
    std::string body;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"data: {\"a\":1}\n\n", "{\"a\":1}"},
      {"data:", ""},
      {"data", "data"},
      {"  \t data:  x \r\n", "x"},
      {"event: message\ndata: {}\n\n", "event: message\ndata: {}"},
      {"data: a\n\ndata: b\n\n", "a\n\ndata: b"},
      {"\xC2\xA0" "data: x\xE2\x80\x83", "x"},  // Unicode white space trimmed
      {"{\"plain\":true}", "{\"plain\":true}"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sse_reply_text(c.body), c.reply) << ::testing::PrintToString(c.body);
}

TEST_F(NetworkTransportTest, SsePostsToTheMessagePathOfItsBase) {
  route({"svc.test"});
  struct Case {
    const char* base;
    const char* stored;
    const char* target;
  };
  const std::vector<Case> cases = {
      {"http://svc.test/mcp///", "http://svc.test/mcp", "/mcp/message"},
      {"http://SVC.test", "http://svc.test", "/message"},
      {"http://svc.test/mcp?x=1", "http://svc.test/mcp?x=1", "/mcp?x=1/message"},
  };
  fake_.script({reply(200, "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n", "text/event-stream")});
  for (const auto& c : cases) {
    auto t = SseTransport::create(io_, c.base, resolving(answering({"203.0.113.7"})));
    ASSERT_TRUE(t) << c.base;
    EXPECT_EQ((*t)->base_url(), c.stored);
    auto got = send(**t);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, R"({"jsonrpc":"2.0","id":1,"result":{}})");
    const auto seen = fake_.requests();
    EXPECT_EQ(seen.back().target, c.target) << c.base;
    ASSERT_GE(seen.back().headers.size(), 2u);
    EXPECT_EQ(seen.back().header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(seen.back().header("Content-Type"), "application/json");
  }
  fake_.script({reply(500, "oops")});
  auto t = SseTransport::create(io_, "http://svc.test/mcp", resolving(answering({"203.0.113.7"})));
  auto failed = send(**t);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "MCP protocol error: SSE POST returned HTTP 500 Internal Server Error: oops");
}

TEST_F(NetworkTransportTest, ClientOverHttpTimesOutAndTheNextRequestWorks) {
  Reply silent;
  silent.silent = true;
  fake_.script({silent});
  McpClientOptions options;
  options.timeout = std::chrono::milliseconds(200);
  McpClient client(HttpTransport::create(io_, fake_.url("/mcp")), options);
  auto late = run(client.ping());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "MCP operation timed out after 200ms");
  fake_.script({reply(200, R"({"jsonrpc":"2.0","id":2,"result":{}})")});
  auto ok = run(client.ping());
  EXPECT_TRUE(ok) << ok.error().to_string();
}

// ---------------------------------------------------------------- service calls

Result<core::Value, McpError> call(asio::io_context& io, const std::string& endpoint, ServiceCallOptions options = {}) {
  io.restart();
  auto args = core::json::read(R"({"a":[1,"x"]})");
  return common::async::run_blocking(io, call_mcp_service(io, endpoint, "echo", std::move(args).value(),
                                                          std::chrono::seconds(20), std::move(options)));
}

TEST_F(NetworkTransportTest, ServiceCallOverHttpSendsOneToolsCallWithIdOne) {
  fake_.script({reply(200, R"({"jsonrpc":"2.0","id":1,"result":{"content":[]}})")});
  auto got = call(io_, fake_.url("/svc"));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(core::json::write(*got), R"({"content":[]})");
  const auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body,
            R"({"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":[1,"x"]},"name":"echo"},"id":1})");

  fake_.script({reply(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"no such tool"}})")});
  auto missing = call(io_, fake_.url("/svc"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "MCP tool not found: echo: no such tool");
}

TEST_F(NetworkTransportTest, ServiceCallEndpointFormsAndRefusals) {
  struct Case {
    const char* endpoint;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"stdio://", "MCP connection error: invalid stdio endpoint: stdio://"},
      {"stdio:///", "MCP connection error: invalid stdio endpoint: stdio:///"},
      {"stdio:", "MCP connection error: invalid stdio endpoint: stdio:"},
      {"HTTP://x", "MCP connection error: unsupported MCP service endpoint scheme: HTTP://x"},
      {"ftp://u:secret@x", "MCP connection error: unsupported MCP service endpoint scheme: ftp://***@x"},
      {"stdio://bash/-c/x",
       "MCP transport error: command 'bash' is not in the allowlist and was rejected (fail-closed MCP local-server "
       "spawn safety); allowed commands: python, python3, uv, uvx, node, npx, deno, bun, docker. To permit unlisted "
       "commands, construct the validator with CommandValidator::allow_arbitrary()"},
      {"stdio:///usr/bin/python3",
       "MCP transport error: command 'usr' is not in the allowlist and was rejected (fail-closed MCP local-server "
       "spawn safety); allowed commands: python, python3, uv, uvx, node, npx, deno, bun, docker. To permit unlisted "
       "commands, construct the validator with CommandValidator::allow_arbitrary()"},
  };
  for (const auto& c : cases) {
    auto got = call(io_, c.endpoint);
    ASSERT_FALSE(got) << c.endpoint;
    EXPECT_EQ(got.error().to_string(), c.error) << c.endpoint;
  }
}

TEST_F(NetworkTransportTest, ServiceCallOverStdioHandshakesCallsAndEndsTheChild) {
  const std::string peer = QUORVEL_MCP_PEER;
  ServiceCallOptions options;
  options.stdio.working_dir = peer.substr(0, peer.rfind('/'));
  auto got = call(io_, "stdio://python3/-m/mcp_peer//serve/", options);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_NE(core::json::write(*got).find(R"(\"a\":[1,\"x\"])"), std::string::npos) << core::json::write(*got);
  // run_blocking returned once the io_context had no work left: the close
  // that ran after the result has reaped the child.
  options.stdio.working_dir = peer.substr(0, peer.rfind('/'));
  auto old = call(io_, "stdio:python3/-m/mcp_peer/version=1999-01-01", options);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().to_string(),
            "MCP protocol error: server negotiated unsupported protocolVersion '1999-01-01'; this client supports: "
            "2024-11-05, 2025-03-26, 2025-06-18");
}

// The whole of a /proc file, or "" once its process is gone (any process on
// the machine may end while the listing is read, and a read of its files
// then fails).
std::string proc_file(const std::filesystem::path& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  if (std::ferror(file)) text.clear();
  std::fclose(file);
  return text;
}

// The process ids of this process's children whose command line names
// `needle`.
std::vector<int> children_running(const std::string& needle) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = proc_file(entry.path() / "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != ::getpid()) continue;
    const std::string args = proc_file(entry.path() / "cmdline");
    if (args.find(needle) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// The call's outcome comes back without waiting out the child's shutdown,
// which still runs to its end: a peer that ignores the end of its input and
// SIGTERM is killed after the two grace periods and reaped, with no one
// driving the call's io_context any more.
TEST_F(NetworkTransportTest, ServiceCallReturnsBeforeTheChildsShutdownWhichStillEndsIt) {
  const std::string peer = QUORVEL_MCP_PEER;
  ServiceCallOptions options;
  options.stdio.working_dir = peer.substr(0, peer.rfind('/'));
  options.stdio.close_grace = std::chrono::seconds(3);
  // The stubborn peer answers initialize without a protocol version.
  auto got = call(io_, "stdio://python3/-m/mcp_peer/stubborn", options);
  // A call that waited out the shutdown would find the peer already killed;
  // checking that it still runs says so without timing the call, whose
  // interpreter start-up a loaded machine can stretch past any grace.
  EXPECT_FALSE(children_running("stubborn").empty());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "MCP protocol error: initialize response missing 'protocolVersion' (handshake not negotiated)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!children_running("stubborn").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(children_running("stubborn").empty());
}

}  // namespace
}  // namespace quorvel::mcp
