// The platform's HTTP client against the loopback fake: the guard before
// any I/O (one host table through guard and client), the method rule,
// retries and their waits, what a response carries, and the failures that
// end a request at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client_test_kit.hpp"
#include "common/ascii.hpp"
#include "common/log.hpp"
#include "vorda/support/raw_http_peer.hpp"

namespace quorvel::vorda::testing {
namespace {

using clients::HeaderMap;
using clients::HttpClient;
using clients::HttpClientError;
using Kind = HttpClientError::Kind;

// Each test gets a fresh fixture, so its fake server, routes and recorded requests start empty.
// The kit's destructor clears the routes, which are set through net and not held by the fixture.
class HttpClientTest : public ClientTest {};

TEST_F(HttpClientTest, DefaultsAndErrorTexts) {
  const HttpClient c;
  EXPECT_EQ(c.timeout(), std::chrono::seconds(30));
  EXPECT_EQ(c.max_retries(), 3u);
  // No list at all is a different state from an empty list: without one, hosts are not restricted
  // by name, while an empty one refuses them all.
  EXPECT_FALSE(c.allowed_hosts());
  EXPECT_EQ(HttpClientError::ssrf_blocked("x").to_string(), "SSRF blocked: x");
  EXPECT_EQ(HttpClientError::timeout().to_string(), "request timed out");
  EXPECT_EQ(HttpClientError::connection("x").to_string(), "connection error: x");
  EXPECT_EQ(HttpClientError::invalid_url("x").to_string(), "invalid URL: x");
}

// The wait before retry n is 100 ms * 2^(n - 1), so the fourth is 800 ms. At n = 64 the product no
// longer fits a 64-bit count and the result is held at the maximum. Four billion also goes far
// past the width of a shift, so the limit has to be applied before shifting.
TEST_F(HttpClientTest, TheBackOffDoublesAndSaturates) {
  EXPECT_EQ(clients::retry_backoff(1), std::chrono::milliseconds(100));
  EXPECT_EQ(clients::retry_backoff(2), std::chrono::milliseconds(200));
  EXPECT_EQ(clients::retry_backoff(4), std::chrono::milliseconds(800));
  EXPECT_EQ(clients::retry_backoff(64), std::chrono::milliseconds::max());
  EXPECT_EQ(clients::retry_backoff(4'000'000'000u), std::chrono::milliseconds::max());
}

// Every spelling of a blocked target, literal or resolved, is refused
// before a connection opens: each host is routed to the fake, which would
// record any request that got through.
TEST_F(HttpClientTest, BlockedTargetsNeverReachTheNetwork) {
  // Answers entered here survive the route() call below, since it fills in its default address
  // just for hosts that have none yet.
  answers_["internal.test"] = {"10.1.2.3"};
  answers_["mixed.test"] = {"fc00::1", "127.0.0.1"};
  answers_["mapped.test"] = {"::ffff:192.168.0.1"};
  answers_["nat64.test"] = {"64:ff9b::a9fe:101"};
  answers_["localhost."] = {"127.0.0.1"};
  std::map<std::string, std::uint16_t> routed;
  for (const std::string host : {"internal.test", "mixed.test", "mapped.test", "nat64.test", "localhost.",
                                 "localhost", "10.0.0.1", "127.0.0.1", "[::1]", "[::ffff:a00:1]"}) {
    routed[host] = server_.port();
  }
  route(routed);
  const std::string port = ":" + std::to_string(server_.port());
  // Several entries are one address in other spellings: 2130706433, 0x7f000001, 127.1 and
  // 0177.0.0.1 all mean 127.0.0.1. The names ending in `.test` look harmless and are refused for
  // what they resolve to.
  const std::vector<std::string> hosts = {
      "10.0.0.1", "2130706433", "0x7f000001", "127.1", "0177.0.0.1", "127.0.0.1.", "LOCALHOST", "Api.LocalHost",
      "[::1]", "[::ffff:10.0.0.1]", "[::ffff:0:10.0.0.1]", "[64:ff9b::10.0.0.1]", "[fe80::1]", "169.254.169.254",
      "internal.test", "INTERNAL.test", "mixed.test", "mapped.test", "nat64.test", "localhost."};
  const auto c = client();
  for (const auto& host : hosts) {
    auto r = run(c.get("http://" + host + port + "/probe"));
    ASSERT_FALSE(r) << host;
    // The kind matters here: a host that merely failed to resolve or connect would give
    // Connection, and the request would also not reach the fake.
    EXPECT_EQ(r.error().kind(), Kind::SsrfBlocked) << host << ": " << r.error().to_string();
    EXPECT_EQ(r.error().to_string(), "SSRF blocked: URL points to private/loopback network") << host;
  }
  EXPECT_EQ(server_.request_count(), 0u);
  // The guard's other refusals, before anything is sent too.
  auto ftp = run(c.get("ftp://x"));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().to_string(), "SSRF blocked: unsupported URL scheme 'ftp': only http and https are allowed");
  // A URL without a host cannot be parsed, so it is reported as InvalidUrl and not as a block.
  auto bad = run(c.get("http://"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Kind::InvalidUrl);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, TheAllowListGuardsEveryRequest) {
  // The list is written in upper case and the URL in lower case, so the request below passes just
  // when case is ignored.
  const auto listed = client().with_allowed_hosts({"SVC.test"});
  server_.script({reply(200, "{}")});
  EXPECT_TRUE(run(listed.get(url("/ok"))));
  // other.test is given a working route and address, so the refusal can come from nothing but the
  // list.
  route({{"other.test", server_.port()}});
  auto refused = run(listed.get("http://other.test:" + std::to_string(server_.port()) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "SSRF blocked: host 'other.test' is not in the allowed hosts list");
  EXPECT_EQ(server_.request_count(), 1u);
  // The guard alone, as the client applies it.
  auto sub = clients::validate_outbound_url(listed, "http://x.svc.test/");
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().to_string(), "SSRF blocked: host 'x.svc.test' is not in the allowed hosts list");
  // The judged URL holds the host in lower case and without the port.
  auto judged = clients::validate_outbound_url(listed, "HTTP://Svc.Test:8080/a");
  ASSERT_TRUE(judged);
  EXPECT_EQ(judged->host, "svc.test");
  EXPECT_FALSE(clients::validate_outbound_url(client().with_allowed_hosts({}), url("/")));
}

TEST_F(HttpClientTest, MethodTexts) {
  const auto c = client();
  // A bad method is reported under InvalidUrl, hence the "invalid URL: " in front. A space cannot
  // be part of a method because it ends the method in the request line.
  auto empty = run(c.request("", url(), std::nullopt, std::nullopt));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "invalid URL: invalid HTTP method: ");
  auto spaced = run(c.request("GE T", url(), std::nullopt, std::nullopt));
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().to_string(), "invalid URL: invalid HTTP method: GE T");
  // A refused URL wins over a bad method.
  auto both = run(c.request("", "http://10.0.0.1/", std::nullopt, std::nullopt));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().kind(), Kind::SsrfBlocked);
  EXPECT_EQ(server_.request_count(), 0u);

  RawHttpPeer peer("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
  route({{"raw.test", peer.port()}});
  // The URL names no port; the route for raw.test supplies the peer's. The raw peer shows the
  // request line as sent: methods are case-sensitive in HTTP, and "get" goes out as written.
  auto lower = run(c.request("get", "http://raw.test/x", std::nullopt, std::nullopt));
  ASSERT_TRUE(lower) << lower.error().to_string();
  EXPECT_EQ(lower->status, 204);
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_TRUE(peer.requests()[0].starts_with("get /x HTTP/1.1\r\n")) << peer.requests()[0];
}

TEST_F(HttpClientTest, BodiesAreSentAsJsonAfterTheCallersHeaders) {
  server_.script({reply(200, "{}")});
  const auto c = client();
  // The body is sent untouched and labelled as JSON without being checked.
  ASSERT_TRUE(run(c.post(url("/p"), "not json")));
  ASSERT_TRUE(run(c.put(url("/u"), "{}")));
  ASSERT_TRUE(run(c.get(url("/g"))));
  ASSERT_TRUE(run(c.delete_(url("/d"))));
  ASSERT_TRUE(run(c.request("PATCH", url("/h"), HeaderMap{{"X-Trace", "t1"}, {"Content-Type", "text/plain"}}, "b")));
  const auto recorded = server_.requests();
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].body, "not json");
  EXPECT_EQ(recorded[0].header("content-type"), "application/json");
  EXPECT_EQ(recorded[1].method, "PUT");
  EXPECT_EQ(recorded[1].header("content-type"), "application/json");
  // Requests without a body carry no Content-Type.
  for (const std::size_t i : {2u, 3u}) EXPECT_FALSE(recorded[i].header("content-type")) << recorded[i].method;
  EXPECT_EQ(recorded[3].method, "DELETE");
  EXPECT_EQ(recorded[4].header("x-trace"), "t1");
  std::vector<std::string> types;
  // Collects all values of the header, whatever its case, in the order sent. The client adds its
  // own Content-Type after the caller's and does not replace it, so both are on the wire.
  for (const auto& [name, value] : recorded[4].headers) {
    if (common::iequals(name, "content-type")) types.push_back(value);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"text/plain", "application/json"}));
}

TEST_F(HttpClientTest, ResponsesCarryStatusReadableHeadersAndLossyText) {
  Reply r = reply(500, "bad \xff\xfe body", "text/plain");
  // One header for each rule: of a repeated name the last value is kept, a value with bytes
  // outside ASCII is left out, and a tab counts as readable.
  r.headers = {{"X-Twice", "first"}, {"X-Twice", "second"}, {"X-Odd", "caf\xc3\xa9"}, {"X-Tab", "a\tb"}};
  server_.script({r});
  auto got = run(client().get(url("/e")));
  ASSERT_TRUE(got) << got.error().to_string();
  // An error status is still a successful result for the client; the caller has to look at
  // `status`.
  EXPECT_EQ(got->status, 500);
  // The two bytes 0xff and 0xfe are not valid UTF-8, and each becomes a replacement character of
  // its own (EF BF BD).
  EXPECT_EQ(got->body, "bad \xEF\xBF\xBD\xEF\xBF\xBD body");
  EXPECT_EQ(got->headers.at("x-twice"), "second");
  EXPECT_EQ(got->headers.at("x-tab"), "a\tb");
  EXPECT_FALSE(got->headers.contains("x-odd"));
  EXPECT_EQ(got->headers.at("content-type").substr(0, 10), "text/plain");
  // A status is never retried.
  EXPECT_EQ(server_.request_count(), 1u);
}

// A 2xx whose body is cut off fails; the body is not passed off as empty.
TEST_F(HttpClientTest, ABodyCutOffFailsWithoutARetry) {
  // The header promises 100 bytes and 11 arrive, so the failure comes after the status has already
  // been read.
  RawHttpPeer peer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"partial\":");
  route({{"cut.test", peer.port()}});
  answers_["cut.test"] = {"192.0.2.10"};
  auto r = run(client().post("http://cut.test/x", "{}"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Connection);
  EXPECT_TRUE(r.error().message().starts_with("failed to read response body: ")) << r.error().to_string();
  // The client still has its default of three retries, so one recorded request shows that a
  // failure while reading the body is not tried again.
  EXPECT_EQ(peer.requests().size(), 1u);
}

// Counts attempts through the log, as a refused connection leaves nothing for a server to record.
// It relies on one line with the text "request failed" for each failed attempt, and must be
// created before the request runs.
struct AttemptCount {
  std::shared_ptr<common::log::CaptureSink> sink = common::log::CaptureSink::install();
  std::size_t failed() const { return sink->find("request failed").size(); }
};

TEST_F(HttpClientTest, RefusedConnectionsAreTriedFourTimesWithGrowingWaits) {
  net::testing::ClosedPort closed;
  route({{"down.test", closed.port()}});
  answers_["down.test"] = {"192.0.2.10"};
  AttemptCount attempts;
  const auto start = std::chrono::steady_clock::now();
  auto r = run(client().get("http://down.test/"));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Connection);
  EXPECT_TRUE(r.error().to_string().starts_with("connection error: connection failed: ")) << r.error().to_string();
  EXPECT_EQ(attempts.failed(), 4u);
  // One try and three retries, with waits of 100, 200 and 400 ms between them, add up to at least
  // 700 ms. Just the lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(700));

  // Without this the four lines from the first request would be counted again.
  attempts.sink->clear();
  auto once = run(client().with_max_retries(0).get("http://down.test/"));
  ASSERT_FALSE(once);
  EXPECT_EQ(attempts.failed(), 1u);
}

TEST_F(HttpClientTest, AHostThatDoesNotResolveIsAConnectionFailure) {
  auto r = run(client().with_max_retries(1).get("http://nowhere.test/"));
  ASSERT_FALSE(r);
  // The text is built in layers: the error kind, the failed step, the host, and last the
  // resolver's own words from the kit.
  EXPECT_EQ(r.error().to_string(),
            "connection error: connection failed: could not resolve host nowhere.test: Name or service not known");
}

// With the system resolver a routed name goes to its fake without a look-up
// (a test name resolves nowhere); literals are still judged as written.
TEST_F(HttpClientTest, ARoutedNameReachesItsFakeWithTheSystemResolver) {
  server_.script({reply(200, "{}")});
  // The loopback literal gets a route to the fake too, so the second request would succeed if the
  // guard let it through.
  route({{"127.0.0.1", server_.port()}});
  const HttpClient c;
  auto ok = run(c.get(url("/r")));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->status, 200);
  auto literal = run(c.get("http://127.0.0.1:" + std::to_string(server_.port()) + "/"));
  ASSERT_FALSE(literal);
  EXPECT_EQ(literal.error().to_string(), "SSRF blocked: URL points to private/loopback network");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(HttpClientTest, TimeOutsAreRetriedAndReportedBare) {
  Reply silent;
  silent.silent = true;
  server_.script({silent});
  // The limit applies to each attempt, not to the whole request: the second one still goes out
  // after the first has used up its 200 ms. Both must meet the silent reply for the count of two.
  auto r = run(client().with_timeout(std::chrono::milliseconds(200)).with_max_retries(1).get(url("/slow")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "request timed out");
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(HttpClientTest, BadHeadersEndTheRequestAtOnce) {
  const auto c = client();
  // A space is not allowed in a header name, and a line break in a value would end the header
  // early. Neither request is sent.
  for (const auto& headers : {HeaderMap{{"a b", "v"}}, HeaderMap{{"X-Ok", "line\nbreak"}}}) {
    auto r = run(c.request("GET", url(), headers, std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::Connection) << r.error().to_string();
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, BlockingFormsRunOnTheGivenRuntime) {
  server_.script({reply(201, R"({"made":true})")});
  asio::io_context runtime;
  const auto c = client();
  // Nothing else runs `runtime` here, so the blocking call has to drive it by itself until the
  // answer is in.
  auto made = c.post_blocking(runtime, url("/things"), "{}");
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->status, 201);
  EXPECT_EQ(made->body, R"({"made":true})");
  EXPECT_TRUE(c.get_blocking(runtime, url("/things")));
  EXPECT_TRUE(c.put_blocking(runtime, url("/things"), "{}"));
  EXPECT_TRUE(c.delete_blocking(runtime, url("/things")));
  EXPECT_EQ(server_.request_count(), 4u);
  // A context whose run has ended stays stopped until restart(); after it, poll() lets handlers
  // left over from the requests finish before the context is destroyed.
  runtime.restart();
  runtime.poll();
}

}  // namespace
}  // namespace quorvel::vorda::testing
