#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "net/http_client.hpp"
#include "net/support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::Reply;
using Kind = NetError::Kind;

Reply body_reply(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

ClientOptions with_cap(std::uint64_t cap) {
  ClientOptions o;
  o.max_body_bytes = cap;
  return o;
}

ClientOptions with_idle_limit(std::chrono::seconds limit) {
  ClientOptions o;
  o.idle_limit = limit;
  return o;
}

ClientOptions with_ca(std::string file) {
  ClientOptions o;
  o.extra_ca_file = std::move(file);
  return o;
}

MultipartPart part(std::string name, std::string value, std::optional<std::string> filename = std::nullopt,
                   std::optional<std::string> file_path = std::nullopt, std::string content_type = "") {
  MultipartPart p;
  p.name = std::move(name);
  p.value = std::move(value);
  p.filename = std::move(filename);
  p.file_path = std::move(file_path);
  p.content_type = std::move(content_type);
  return p;
}

// Runs a request as its own coroutine; its result lands in `out`.
asio::awaitable<void> into(asio::awaitable<Result<Response, NetError>> request,
                           std::optional<Result<Response, NetError>>& out) {
  out.emplace(co_await std::move(request));
}

class HttpClientTest : public ::testing::Test {
 protected:
  Result<Response, NetError> send(Request r) { return common::async::run_blocking(io_, client_->send(std::move(r))); }
  Result<Response, NetError> get(std::string url) {
    Request r;
    r.url = std::move(url);
    return send(std::move(r));
  }
  void use_client(ClientOptions o) {
    drop_client();
    client_ = std::make_unique<HttpClient>(io_, std::move(o));
  }
  // Lets the client close its kept-alive connections, so the server need
  // not wait them out.
  void drop_client() {
    client_.reset();
    io_.restart();
    io_.run();
  }
  void TearDown() override { drop_client(); }

  asio::io_context io_;
  std::unique_ptr<HttpClient> client_ = std::make_unique<HttpClient>(io_);
  FakeHttpServer server_;
};

TEST_F(HttpClientTest, ReadsStatusReasonHeadersInOrderAndBodyBytes) {
  Reply reply;
  reply.status = 201;
  reply.body = std::string("{\"a\":1}\0\xff", 9);
  reply.content_type = "application/json";
  reply.headers = {{"X-Rep", "one"}, {"X-Rep", "two"}};
  server_.script({reply});
  auto r = get(server_.url("/p/a%2Fb?q=a+b&x=%20"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->reason, "Created");
  EXPECT_EQ(r->body, reply.body);
  EXPECT_EQ(r->header_values("x-rep"), (std::vector<std::string_view>{"one", "two"}));
  EXPECT_EQ(r->header("CONTENT-TYPE"), "application/json");
  // Not UTF-8: the text helpers refuse it, the bytes stay whole.
  ASSERT_FALSE(r->text());
  EXPECT_EQ(r->text().error().kind(), Kind::InvalidText);
  ASSERT_FALSE(r->json_text());
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/p/a%2Fb?q=a+b&x=%20");
}

TEST_F(HttpClientTest, TextHelpersAcceptUtf8AndJsonMediaTypes) {
  Reply reply;
  reply.body = "{\"caf\xc3\xa9\":1}";
  reply.content_type = "application/problem+json; charset=utf-8";
  server_.script({reply});
  auto r = get(server_.url());
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->json_text());
  EXPECT_EQ(*r->json_text(), reply.body);
  reply.content_type = "text/plain";
  server_.script({reply});
  auto t = get(server_.url());
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->text());
  EXPECT_FALSE(t->json_text());
}

struct RefusedCase {
  std::string name;
  std::string url;  // "%s" is the fake server's base URL
  std::vector<Header> headers;
  std::string method = "GET";
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;
  Kind kind;
};

TEST_F(HttpClientTest, UnsafeRequestsAreRefusedBeforeAnyIo) {
  const std::string base = server_.url();
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  const std::vector<RefusedCase> cases = {
      {"file scheme", "file:///etc/passwd", {}, "GET", {}, Kind::UnsupportedScheme},
      {"gopher scheme", "gopher://" + host + "/", {}, "GET", {}, Kind::UnsupportedScheme},
      {"ftp scheme", "ftp://" + host + "/", {}, "GET", {}, Kind::UnsupportedScheme},
      {"ws scheme", "ws://" + host + "/", {}, "GET", {}, Kind::UnsupportedScheme},
      {"dict scheme", "dict://" + host + "/", {}, "GET", {}, Kind::UnsupportedScheme},
      {"relative URL", "/only/a/path", {}, "GET", {}, Kind::InvalidUrl},
      {"space in name", base, {{"Bad Name", "v"}}, "GET", {}, Kind::InvalidHeader},
      {"colon in name", base, {{"X:y", "v"}}, "GET", {}, Kind::InvalidHeader},
      {"empty name", base, {{"", "v"}}, "GET", {}, Kind::InvalidHeader},
      {"non-ASCII name", base, {{"X-\xc3\xa9", "v"}}, "GET", {}, Kind::InvalidHeader},
      {"CR LF in value", base, {{"X-A", "v\r\nInjected: 1"}}, "GET", {}, Kind::InvalidHeader},
      {"LF in value", base, {{"X-A", "v\nInjected: 1"}}, "GET", {}, Kind::InvalidHeader},
      {"NUL in value", base, {{"X-A", std::string("a\0b", 3)}}, "GET", {}, Kind::InvalidHeader},
      {"byte 8 in value", base, {{"X-A", "a\x08"}}, "GET", {}, Kind::InvalidHeader},
      {"byte 31 in value", base, {{"X-A", "a\x1f"}}, "GET", {}, Kind::InvalidHeader},
      {"DEL in value", base, {{"X-A", "a\x7f"}}, "GET", {}, Kind::InvalidHeader},
      {"method with space", base, {}, "GET /x HTTP/1.1\r\nX:", {}, Kind::InvalidRequest},
      {"zero timeout", base, {}, "GET", 0ms, Kind::Timeout},
  };
  for (const auto& c : cases) {
    Request r;
    r.url = c.url;
    r.headers = c.headers;
    r.method = c.method;
    r.timeout = c.timeout;
    auto out = send(r);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().kind(), c.kind) << c.name << ": " << out.error().to_string();
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

// Names under .test have no DNS, so only a pin can make them reachable.
TEST_F(HttpClientTest, PinnedHostConnectsToThePinnedAddressUnderItsOwnName) {
  Reply closing = body_reply("pinned");
  // Closed after the answer, so the next request needs a new connection
  // and with it a fresh look at where the name goes.
  closing.headers = {{"Connection", "close"}};
  server_.script({closing, closing});
  const std::string port = std::to_string(server_.port());
  const std::string url = "http://pinned.test:" + port + "/p?q=1";

  // An IPv6 entry goes in brackets; whichever of the two answers serves.
  for (const auto& addresses : std::vector<std::vector<std::string>>{{"127.0.0.1"}, {"::1", "127.0.0.1"}}) {
    Request r;
    r.url = url;
    r.pins = {{"pinned.test", server_.port(), addresses}};
    auto out = send(r);
    ASSERT_TRUE(out) << addresses.size() << ": " << out.error().to_string();
    EXPECT_EQ(out->body, "pinned");
  }
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.header("Host"), "pinned.test:" + port);
    EXPECT_EQ(s.target, "/p?q=1");
  }

  // The pin held for its own requests only: the same client asked again
  // without one looks the name up, and there is no such name.
  auto unpinned = get(url);
  ASSERT_FALSE(unpinned);
  EXPECT_EQ(unpinned.error().kind(), Kind::Connect) << unpinned.error().to_string();
  EXPECT_EQ(server_.request_count(), 2u);
}

// A proxy taken from the environment would look the pinned name up on its
// own and dial whatever it finds: a pinned request goes straight to the pin.
// The unpinned request shows the proxy setting is live.
TEST_F(HttpClientTest, PinnedRequestNeverGoesThroughAnEnvironmentProxy) {
  FakeHttpServer proxy;
  proxy.script({body_reply("via proxy")});
  server_.script({body_reply("direct")});
  struct ProxyVariable {
    explicit ProxyVariable(const std::string& url) {
      if (const char* old = std::getenv("http_proxy")) saved = old;
      ::setenv("http_proxy", url.c_str(), 1);
    }
    ~ProxyVariable() {
      if (saved) {
        ::setenv("http_proxy", saved->c_str(), 1);
      } else {
        ::unsetenv("http_proxy");
      }
    }
    std::optional<std::string> saved;
  } variable("http://127.0.0.1:" + std::to_string(proxy.port()));
  const std::string url = "http://pinned.test:" + std::to_string(server_.port()) + "/p";

  auto through_proxy = get(url);
  ASSERT_TRUE(through_proxy) << through_proxy.error().to_string();
  EXPECT_EQ(through_proxy->body, "via proxy");

  Request r;
  r.url = url;
  r.pins = {{"pinned.test", server_.port(), {"127.0.0.1"}}};
  auto pinned = send(r);
  ASSERT_TRUE(pinned) << pinned.error().to_string();
  EXPECT_EQ(pinned->body, "direct");
  EXPECT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(HttpClientTest, PinForAnotherHostOrPortLeavesTheRequestAlone) {
  const std::uint16_t port = server_.port();
  const std::vector<std::pair<std::string, HostPin>> cases = {
      {"other host", {"elsewhere.test", port, {"127.0.0.1"}}},
      {"other port", {"pinned.test", static_cast<std::uint16_t>(port == 1 ? 2 : port - 1), {"127.0.0.1"}}},
  };
  for (const auto& [name, pin] : cases) {
    Request r;
    r.url = "http://pinned.test:" + std::to_string(port) + "/";
    r.pins = {pin};
    auto out = send(r);
    ASSERT_FALSE(out) << name;
    EXPECT_EQ(out.error().kind(), Kind::Connect) << name << ": " << out.error().to_string();
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, MalformedPinsAreRefusedBeforeAnyIo) {
  const std::uint16_t port = server_.port();
  const std::vector<std::pair<std::string, HostPin>> cases = {
      {"no address", {"pinned.test", port, {}}},
      {"name for address", {"pinned.test", port, {"example.test"}}},
      {"bracketed address", {"pinned.test", port, {"[::1]"}}},
      {"address with port", {"pinned.test", port, {"127.0.0.1:80"}}},
      {"two in one", {"pinned.test", port, {"127.0.0.1,10.0.0.1"}}},
      {"empty host", {"", port, {"127.0.0.1"}}},
      {"host with colon", {"pinned.test:1", port, {"127.0.0.1"}}},
      {"host with comma", {"a.test,b.test", port, {"127.0.0.1"}}},
      {"zero port", {"pinned.test", 0, {"127.0.0.1"}}},
      {"literal to another address", {"[::1]", port, {"::2"}}},
      {"literal to two addresses", {"[::1]", port, {"::1", "::1"}}},
      {"unbracketed literal", {"::1", port, {"::1"}}},
  };
  for (const auto& [name, pin] : cases) {
    Request r;
    r.url = "http://pinned.test:" + std::to_string(port) + "/";
    r.pins = {pin};
    auto out = send(r);
    ASSERT_FALSE(out) << name;
    EXPECT_EQ(out.error().kind(), Kind::InvalidRequest) << name << ": " << out.error().to_string();
  }
  EXPECT_EQ(server_.request_count(), 0u);
  // A bracketed IPv6 literal pinned to its one address is well formed.
  Request r;
  r.url = server_.url("/");
  r.pins = {HostPin{"[::1]", port, {"::1"}}};
  auto out = send(r);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(HttpClientTest, TabAndHighBytesInValuesPassAsSent) {
  Request r;
  r.url = server_.url();
  r.headers = {{"X-Tab", "a\tb"}, {"X-High", "caf\xc3\xa9 \x80\xff"}};
  auto out = send(r);
  ASSERT_TRUE(out) << out.error().to_string();
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("X-Tab"), "a\tb");
  EXPECT_EQ(seen[0].header("X-High"), "caf\xc3\xa9 \x80\xff");
}

TEST_F(HttpClientTest, ZeroConnectTimeoutAlsoExpiresAtOnce) {
  Request r;
  r.url = server_.url();
  r.connect_timeout = 0ms;
  auto out = send(r);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), Kind::ConnectTimeout);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, RedirectIsReturnedUnlessAsked) {
  Reply redirect;
  redirect.status = 302;
  redirect.location = "/next";
  server_.route("/start", redirect);
  server_.route("/next", body_reply("arrived"));
  auto plain = get(server_.url("/start"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 302);
  EXPECT_EQ(plain->header("location"), "/next");
  EXPECT_EQ(server_.request_count(), 1u);

  Request asked;
  asked.url = server_.url("/start");
  asked.max_redirects = 2;
  auto followed = send(asked);
  ASSERT_TRUE(followed) << followed.error().to_string();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  EXPECT_EQ(followed->url, server_.url("/next"));
}

TEST_F(HttpClientTest, CredentialsStayWithTheirOrigin) {
  FakeHttpServer other;
  Reply to_same;
  to_same.status = 307;
  to_same.location = "/hop";
  Reply to_other;
  to_other.status = 302;
  to_other.location = other.url("/landing");
  server_.route("/start", to_same);
  server_.route("/hop", to_other);

  Request r;
  const std::string base = "http://alice:s3cret@127.0.0.1:" + std::to_string(server_.port());
  r.url = base + "/start";
  r.headers = {{"Authorization", "Bearer tok-1"},
               {"Cookie", "sid=42"},
               {"X-Api-Key", "key-9"},
               {"X-Trace", "t-1"}};
  r.credential_headers = {"x-api-key"};
  r.max_redirects = 5;
  auto out = send(r);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->status, 200);

  const auto first = server_.requests();
  ASSERT_EQ(first.size(), 2u);
  for (const auto& req : first) {
    // The same origin keeps everything (the caller's Authorization replaces
    // the one from the URL's user information).
    EXPECT_EQ(req.header("Cookie"), "sid=42") << req.target;
    EXPECT_EQ(req.header("X-Api-Key"), "key-9") << req.target;
    EXPECT_EQ(req.header("Authorization"), "Bearer tok-1") << req.target;
  }
  const auto landed = other.requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].target, "/landing");
  EXPECT_EQ(landed[0].header("X-Trace"), "t-1");
  EXPECT_FALSE(landed[0].header("Authorization")) << *landed[0].header("Authorization");
  EXPECT_FALSE(landed[0].header("Cookie"));
  EXPECT_FALSE(landed[0].header("X-Api-Key"));
  drop_client();
}

TEST_F(HttpClientTest, UrlUserInfoIsNotSentToAnotherOrigin) {
  FakeHttpServer other;
  Reply to_other;
  to_other.status = 301;
  to_other.location = other.url("/landing");
  server_.route("/start", to_other);
  Request r;
  r.url = "http://alice:s3cret@127.0.0.1:" + std::to_string(server_.port()) + "/start";
  r.max_redirects = 1;
  auto out = send(r);
  ASSERT_TRUE(out) << out.error().to_string();
  const auto first = server_.requests();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].header("Authorization"), "Basic YWxpY2U6czNjcmV0");  // alice:s3cret
  // Nor user information a Location names for another origin.
  Reply with_userinfo;
  with_userinfo.status = 302;
  with_userinfo.location = "http://bob:pw@127.0.0.1:" + std::to_string(other.port()) + "/named";
  server_.route("/named", with_userinfo);
  r.url = server_.url("/named");
  ASSERT_TRUE(send(r));
  const auto landed = other.requests();
  ASSERT_EQ(landed.size(), 2u);
  for (const auto& req : landed) EXPECT_FALSE(req.header("Authorization")) << req.target;
  drop_client();
}

TEST_F(HttpClientTest, RedirectOutsideHttpOrPastTheLimitFails) {
  Reply to_file;
  to_file.status = 302;
  to_file.location = "file:///etc/passwd";
  server_.route("/file", to_file);
  Reply loop;
  loop.status = 302;
  loop.location = "/loop";
  server_.route("/loop", loop);

  Request r;
  r.url = server_.url("/file");
  r.max_redirects = 3;
  auto file = send(r);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), Kind::UnsupportedScheme);

  r.url = server_.url("/loop");
  auto looped = send(r);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind(), Kind::Redirect);
  EXPECT_EQ(server_.request_count(), 1u + 4u);
}

TEST_F(HttpClientTest, SeeOtherTurnsAPostIntoAGetWithoutBody) {
  Reply see_other;
  see_other.status = 303;
  see_other.location = "/result";
  server_.route("/submit", see_other);
  Request r;
  r.method = "POST";
  r.url = server_.url("/submit");
  r.body = JsonBody{"{\"x\":1}"};
  r.max_redirects = 1;
  auto out = send(r);
  ASSERT_TRUE(out) << out.error().to_string();
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "{\"x\":1}");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].header("Content-Type"));
}

// Servers that hold the expectation rules (Node's answers 417 to any Expect
// other than 100-continue) refuse a request with an empty Expect header, so
// none is sent. Read off the wire: the fake server drops empty headers.
TEST_F(HttpClientTest, PostsCarryNoExpectHeader) {
  asio::io_context server_io;
  asio::ip::tcp::acceptor acceptor(server_io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::string head;
  std::thread server([&] {
    asio::ip::tcp::socket socket(server_io);
    acceptor.accept(socket);
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      boost::system::error_code ec;
      const std::size_t n = socket.read_some(asio::buffer(buf), ec);
      if (ec) return;
      head.append(buf, n);
    }
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")), ec);
  });
  Request r;
  r.method = "POST";
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/in";
  r.body = JsonBody{"{}"};
  auto out = send(r);
  server.join();
  ASSERT_TRUE(out) << out.error().to_string();
  std::string lower;
  for (char c : head) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  EXPECT_EQ(lower.find("\r\nexpect:"), std::string::npos) << head;
}

TEST_F(HttpClientTest, BodyCapFailsNamingTheCap) {
  const std::string body(1000, 'x');
  server_.route("/sized", body_reply(body));
  Reply chunked;
  chunked.chunks = {std::string(600, 'y'), std::string(400, 'z')};
  server_.route("/chunked", chunked);
  for (const std::string path : {"/sized", "/chunked"}) {
    Request r;
    r.url = server_.url(path);
    r.max_body_bytes = 999;
    auto over = send(r);
    ASSERT_FALSE(over) << path;
    EXPECT_EQ(over.error().kind(), Kind::BodyTooLarge) << path << ": " << over.error().to_string();
    EXPECT_EQ(over.error().to_string(), "response body exceeds the cap of 999 bytes");
    r.max_body_bytes = 1000;
    auto fits = send(r);
    ASSERT_TRUE(fits) << path << ": " << fits.error().to_string();
    EXPECT_EQ(fits->body.size(), 1000u);
  }
  // The client's default cap can be lowered for all requests.
  use_client(with_cap(10));
  auto small = get(server_.url("/sized"));
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind(), Kind::BodyTooLarge);
}

TEST_F(HttpClientTest, StreamedBodyIsCappedUnlessLifted) {
  server_.route("/sized", body_reply(std::string(1000, 'x')));
  Reply chunked;
  chunked.chunks = {std::string(600, 'y'), std::string(400, 'z')};
  server_.route("/chunked", chunked);
  struct Case {
    std::optional<std::uint64_t> body_cap;
    std::optional<std::uint64_t> stream_cap;
    std::optional<std::uint64_t> refused_at;  // the cap named, or none: all 1000 bytes arrive
  };
  const std::vector<Case> cases = {
      {999, std::nullopt, 999},          // the body cap bounds a stream too
      {std::nullopt, 999, 999},          // a stream cap of its own
      {999, 1000, std::nullopt},         // which may be above the body cap
      {10, UINT64_MAX, std::nullopt},    // or lifted by a sink that keeps nothing
      {1000, std::nullopt, std::nullopt},
  };
  for (const std::string path : {"/sized", "/chunked"}) {
    for (const Case& c : cases) {
      Request r;
      r.url = server_.url(path);
      r.max_body_bytes = c.body_cap;
      r.max_streamed_bytes = c.stream_cap;
      std::string got;
      auto sent = common::async::run_blocking(io_, client_->send_streaming(std::move(r), [&](std::string_view chunk) {
        got += chunk;
        return Result<void, NetError>();
      }));
      const std::string what = path + " body cap " + std::to_string(c.body_cap.value_or(0)) + " stream cap " +
                               std::to_string(c.stream_cap.value_or(0));
      if (c.refused_at) {
        ASSERT_FALSE(sent) << what;
        EXPECT_EQ(sent.error().to_string(), "response body exceeds the cap of " + std::to_string(*c.refused_at) + " bytes")
            << what;
        EXPECT_LE(got.size(), *c.refused_at) << what;
      } else {
        ASSERT_TRUE(sent) << what << ": " << sent.error().to_string();
        EXPECT_EQ(sent->status, 200) << what;
        EXPECT_EQ(got.size(), 1000u) << what;
        EXPECT_TRUE(sent->body.empty()) << what;
      }
    }
  }
}

TEST_F(HttpClientTest, TotalTimeoutEndsASlowResponse) {
  Reply slow;
  slow.silent = true;
  server_.script({slow});
  Request r;
  r.url = server_.url();
  r.timeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  auto out = send(r);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), Kind::Timeout) << out.error().to_string();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(HttpClientTest, ConnectTimeoutOnAFullAcceptQueue) {
  testing::FullBacklogListener full;
  ASSERT_TRUE(full.full()) << "could not fill the accept queue";
  Request r;
  r.url = "http://127.0.0.1:" + std::to_string(full.port()) + "/";
  r.connect_timeout = 200ms;
  r.timeout = 30s;
  auto out = send(r);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), Kind::ConnectTimeout) << out.error().to_string();
}

TEST_F(HttpClientTest, AReplyThatIsNotHttpIsATransportFailure) {
  // A peer that answers without a status line: the URL was fine, the
  // exchange was not.
  asio::io_context server_io;
  asio::ip::tcp::acceptor acceptor(server_io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::thread server([&] {
    asio::ip::tcp::socket socket(server_io);
    acceptor.accept(socket);
    char buf[1024];
    boost::system::error_code ec;
    socket.read_some(asio::buffer(buf), ec);
    asio::write(socket, asio::buffer(std::string("hello, not http\n")), ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  });
  auto out = get("http://127.0.0.1:" + std::to_string(port) + "/");
  server.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), Kind::Transport) << out.error().to_string();
}

TEST_F(HttpClientTest, ClosedPortFailsToConnectWithSecretsMasked) {
  testing::ClosedPort closed;
  auto sink = common::log::CaptureSink::install();
  Request r;
  r.url = "http://alice:pw-s3cret@127.0.0.1:" + std::to_string(closed.port()) + "/x?api_key=k-123&token=t-456&q=1";
  auto out = send(r);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), Kind::Connect);
  const std::string text = out.error().to_string();
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
  EXPECT_NE(text.find("q=1"), std::string::npos) << text;
  std::string logged;
  for (const auto& e : sink->events()) logged += e.to_string() + "\n";
  EXPECT_NE(logged.find("request failed"), std::string::npos) << logged;
  // Log lines name the origin only: paths can carry secrets no rule knows.
  EXPECT_EQ(logged.find("/x"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("q=1"), std::string::npos) << logged;
  for (const std::string secret : {"pw-s3cret", "alice", "k-123", "t-456"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
  }
}

TEST_F(HttpClientTest, FormMultipartAndBytesBodiesArriveAsSent) {
  ::quorvel::testing::TempDir dir;
  const std::string path = dir.file("report.csv");
  std::ofstream(path, std::ios::binary) << "a,b\n1,2\n";

  Request form;
  form.method = "POST";
  form.url = server_.url("/form");
  form.body = FormBody{{{"q", "a b"}, {"k", "x&y=z"}}};
  ASSERT_TRUE(send(form));

  Request multi;
  multi.method = "PUT";
  multi.url = server_.url("/multi");
  multi.body = MultipartBody{{
      part("title", "hello world"),
      part("blob", std::string("\0\x01\xff", 3), "b.bin"),
      part("report", "", std::nullopt, path, "text/csv"),
  }};
  auto m = send(multi);
  ASSERT_TRUE(m) << m.error().to_string();

  Request bytes;
  bytes.method = "PATCH";
  bytes.url = server_.url("/bytes");
  bytes.body = BytesBody{std::string("\x00\x10raw", 5), "application/x-thing"};
  ASSERT_TRUE(send(bytes));

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "q=a+b&k=x%26y%3Dz");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");

  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].header("Content-Type")->rfind("multipart/form-data; boundary=", 0), 0u);
  ASSERT_EQ(seen[1].parts.size(), 3u);
  std::map<std::string, testing::RecordedPart> parts;
  for (const auto& p : seen[1].parts) parts[p.name] = p;
  EXPECT_EQ(parts["title"].content, "hello world");
  EXPECT_EQ(parts["title"].filename, "");
  EXPECT_EQ(parts["blob"].content, std::string("\0\x01\xff", 3));
  EXPECT_EQ(parts["blob"].filename, "b.bin");
  EXPECT_EQ(parts["blob"].content_type, "application/octet-stream");
  EXPECT_EQ(parts["report"].content, "a,b\n1,2\n");
  EXPECT_EQ(parts["report"].filename, "report.csv");
  EXPECT_EQ(parts["report"].content_type, "text/csv");

  EXPECT_EQ(seen[2].method, "PATCH");
  EXPECT_EQ(seen[2].body, std::string("\x00\x10raw", 5));
  EXPECT_EQ(seen[2].header("Content-Type"), "application/x-thing");
}

// Only a body has a type: curl would call an empty POST a form.
TEST_F(HttpClientTest, APostWithoutABodySendsNoContentType) {
  for (const bool typed : {false, true}) {
    Request r;
    r.method = "POST";
    r.url = server_.url("/empty");
    if (typed) r.headers.push_back({"Content-Type", "text/plain"});
    ASSERT_TRUE(send(r));
  }
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].header("Content-Type"));
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].header("Content-Type"), "text/plain");
}

TEST_F(HttpClientTest, MissingFilePartIsRefusedBeforeSending) {
  Request r;
  r.method = "POST";
  r.url = server_.url();
  r.body = MultipartBody{{part("f", "", std::nullopt, "/nonexistent/quorvel/file")}};
  auto out = send(r);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), Kind::InvalidRequest);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, SequentialRequestsReuseOneConnection) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(get(server_.url("/r" + std::to_string(i))));
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& r : seen) EXPECT_EQ(r.remote_port, seen[0].remote_port);
}

TEST_F(HttpClientTest, IdleLimitRetiresOldConnections) {
  use_client(with_idle_limit(1s));
  ASSERT_TRUE(get(server_.url("/a")));
  std::this_thread::sleep_for(2200ms);
  ASSERT_TRUE(get(server_.url("/b")));
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].remote_port, seen[1].remote_port);
}

TEST_F(HttpClientTest, ConcurrentRequestsShareTheIoContext) {
  Reply slow;
  slow.delay = 300ms;
  server_.script({slow});
  std::vector<std::optional<Result<Response, NetError>>> results(4);
  for (auto& slot : results) {
    Request r;
    r.url = server_.url();
    asio::co_spawn(io_, into(client_->send(r), slot), asio::detached);
  }
  io_.run();
  for (auto& r : results) {
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->status, 200);
  }
  EXPECT_EQ(server_.max_in_flight(), 4);
}

TEST_F(HttpClientTest, CancellationMidRequestEndsItAndKeepsTheClientUsable) {
  Reply silent;
  silent.silent = true;
  server_.route("/hang", silent);
  asio::cancellation_signal signal;
  std::optional<Result<Response, NetError>> result;
  Request r;
  r.url = server_.url("/hang");
  r.timeout = 60s;
  asio::co_spawn(io_, into(client_->send(r), result), asio::bind_cancellation_slot(signal.slot(), asio::detached));
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (server_.in_flight() == 0 && std::chrono::steady_clock::now() < give_up) io_.run_for(5ms);
  ASSERT_EQ(server_.in_flight(), 1);
  signal.emit(asio::cancellation_type::terminal);
  while (!result && std::chrono::steady_clock::now() < give_up) io_.run_for(5ms);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind(), Kind::Cancelled);
  io_.restart();
  auto after = get(server_.url("/after"));
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_EQ(after->status, 200);
}

// Kept-alive connections live in their pool, not on the io_context that
// last used them: clients on other io_contexts reuse them while that one is
// never run again, and requests in flight on two io_contexts at once each
// hold a set of their own.
TEST(ConnectionPoolTest, IdleConnectionsServeClientsOnOtherIoContexts) {
  FakeHttpServer server;
  auto pool = make_connection_pool();
  ClientOptions options;
  options.connections = pool;
  asio::io_context first, second, third;
  auto send_on = [&](asio::io_context& io, HttpClient& client, std::string path) {
    Request r;
    r.url = server.url(path);
    return common::async::run_blocking(io, client.send(std::move(r)));
  };
  {
    HttpClient a(first, options), b(second, options), c(third, options);
    ASSERT_TRUE(send_on(first, a, "/a"));
    // `first` is never run again: what its client left there ties nothing.
    ASSERT_TRUE(send_on(second, b, "/b"));
    ASSERT_TRUE(send_on(third, c, "/c"));
    ASSERT_TRUE(send_on(second, b, "/d"));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& r : seen) EXPECT_EQ(r.remote_port, seen[0].remote_port) << r.target;

    // Two requests in flight at once on two io_contexts, each run by a
    // thread of its own.
    Reply slow;
    slow.delay = 500ms;
    server.route("/slow", slow);
    std::optional<Result<Response, NetError>> on_b, on_c;
    std::thread tb([&] { on_b.emplace(send_on(second, b, "/slow")); });
    std::thread tc([&] { on_c.emplace(send_on(third, c, "/slow")); });
    tb.join();
    tc.join();
    ASSERT_TRUE(on_b && *on_b && on_c && *on_c);
    EXPECT_EQ(server.max_in_flight(), 2);
    // Both sets are back in the pool; the next request takes one of them.
    ASSERT_TRUE(send_on(first, a, "/e"));
    const auto all = server.requests();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_TRUE(all[6].remote_port == all[4].remote_port || all[6].remote_port == all[5].remote_port);
  }
  // The clients' shutdowns, then the sets' connections close with the pool.
  for (auto* io : {&first, &second, &third}) {
    io->restart();
    io->run();
  }
  pool.reset();
  options.connections.reset();
}

class HttpsTest : public ::testing::Test {
 protected:
  ::quorvel::testing::TempDir dir_;
  testing::TestCertificates certs_ = testing::make_test_certificates(dir_.file(""));
  FakeHttpServer server_{testing::TlsFiles{certs_.cert_file, certs_.key_file}};
  asio::io_context io_;
};

TEST_F(HttpsTest, TestCaIsTrustedOnlyWhenAdded) {
  server_.script({body_reply("secure")});
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    HttpClient trusting(io_, with_ca(certs_.ca_file));
    Request r;
    r.url = "https://" + host + ":" + std::to_string(server_.port()) + "/";
    auto ok = common::async::run_blocking(io_, trusting.send(r));
    ASSERT_TRUE(ok) << host << ": " << ok.error().to_string();
    EXPECT_EQ(ok->body, "secure");

    HttpClient plain(io_);
    auto refused = common::async::run_blocking(io_, plain.send(r));
    ASSERT_FALSE(refused) << host;
    EXPECT_EQ(refused.error().kind(), Kind::Tls) << refused.error().to_string();
  }
  io_.restart();
  io_.run();
}

}  // namespace
}  // namespace quorvel::net
