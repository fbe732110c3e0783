// The REST source adapter: its address guard, its lifecycle, and fetches,
// health and change probes against the loopback fake HTTP server (with
// allow_private_networks set, since the fake listens on 127.0.0.1).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "connection_test_util.hpp"
#include "watchers_test_util.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/test_routes.hpp"
#include "net/url.hpp"
#include "zantoria/adapters/rest/rest_source.hpp"

namespace quorvel::zantoria {
namespace {

namespace asio = boost::asio;
using core::Value;
using net::testing::FakeHttpServer;
using net::testing::Reply;
using zantoria::testing::run_on;

class RestSource : public ::testing::Test {
 protected:
  std::unique_ptr<RestSourceAdapter> make(std::string url, bool allow_private = true, RestAuth auth = {}) {
    RestSourceConfig cfg;
    cfg.base_url = std::move(url);
    cfg.allow_private_networks = allow_private;
    cfg.auth = std::move(auth);
    cfg.timeout = std::chrono::seconds(10);
    return make(std::move(cfg));
  }
  std::unique_ptr<RestSourceAdapter> make(RestSourceConfig cfg) {
    auto a = RestSourceAdapter::create(io_, std::move(cfg));
    EXPECT_TRUE(a) << a.error().to_string();
    return a ? std::move(*a) : nullptr;
  }
  template <class T>
  T run(asio::awaitable<T> aw) {
    return run_on(io_, std::move(aw));
  }
  static Reply json(std::string body, int status = 200) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
  }

  // Declared before the io_context, so the client connections it still
  // holds close before the servers wait for them.
  FakeHttpServer server_;
  FakeHttpServer elsewhere_;
  asio::io_context io_;
};

// The calling thread in a network namespace of its own (loopback only, and
// down) while this lives, then back in the one it had: nothing the thread
// connects to meanwhile is reached, on this machine or off it.
class IsolatedNetwork {
 public:
  IsolatedNetwork() : original_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    entered_ = original_ >= 0 && ::unshare(CLONE_NEWNET) == 0;
  }
  IsolatedNetwork(const IsolatedNetwork&) = delete;
  IsolatedNetwork& operator=(const IsolatedNetwork&) = delete;
  ~IsolatedNetwork() {
    if (entered_ && ::setns(original_, CLONE_NEWNET) != 0) std::abort();  // later tests would run cut off
    if (original_ >= 0) ::close(original_);
  }
  bool entered() const { return entered_; }

 private:
  int original_;
  bool entered_ = false;
};

TEST(PrivateAddress, RangesAndEmbeddedIpv4) {
  struct Case {
    const char* address;
    bool refused;
  };
  const Case cases[] = {
      {"0.1.2.3", true},        {"10.1.2.3", true},        {"127.0.0.1", true},     {"100.64.0.1", true},
      {"100.127.255.255", true}, {"100.128.0.1", false},    {"172.16.0.1", true},    {"172.31.255.255", true},
      {"172.32.0.1", false},    {"192.168.1.1", true},     {"169.254.1.1", true},   {"224.0.0.1", true},
      {"239.255.255.255", true}, {"198.18.0.1", true},      {"198.19.255.255", true}, {"198.20.0.1", false},
      {"255.255.255.255", true}, {"255.255.255.254", false}, {"240.0.0.1", false},    {"192.0.2.10", false},
      {"8.8.8.8", false},       {"::", true},              {"::1", true},           {"::0.0.0.2", true},
      {"fe80::1", true},        {"febf::1", true},         {"fec0::1", false},      {"fd00::1", true},
      {"fc00::1", true},        {"ff02::1", true},         {"2001:db8::1", false},  {"::ffff:10.0.0.1", true},
      {"::ffff:8.8.8.8", false}, {"::ffff:0:10.0.0.1", true}, {"::ffff:0:8.8.8.8", false},
      {"64:ff9b::7f00:1", true}, {"64:ff9b::808:808", false}, {"::1:0:0:1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_private_address(asio::ip::make_address(c.address)), c.refused) << c.address;
}

TEST(PinCheckedAddresses, PinsExactlyTheCheckedAddressesOrRefuses) {
  struct Case {
    const char* url;
    std::vector<const char*> resolved;
    std::uint16_t port;                  // of the pin
    std::vector<std::string> addresses;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"https://API.Example.test/items", {"192.0.2.10"}, 443, {"192.0.2.10"}},
      {"http://api.example.test/items", {"192.0.2.10", "2001:db8::7"}, 80, {"192.0.2.10", "2001:db8::7"}},
      {"http://api.example.test:8080/", {"::ffff:192.0.2.10", "192.0.2.10", "192.0.2.11"}, 8080,
       {"192.0.2.10", "192.0.2.11"}},
      // A rebinding answer that mixes in a private address is refused, not
      // pinned to its public part.
      {"http://api.example.test/", {"192.0.2.10", "10.0.0.1"}, 80, {}},
      {"http://api.example.test/", {"::ffff:127.0.0.1"}, 80, {}},
      {"http://api.example.test/", {}, 80, {}},
  };
  for (const auto& c : cases) {
    auto url = net::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    std::vector<asio::ip::address> resolved;
    for (const char* a : c.resolved) resolved.push_back(asio::ip::make_address(a));
    auto pins = pin_checked_addresses(*url, resolved);
    if (c.addresses.empty()) {
      ASSERT_FALSE(pins) << c.url;
      EXPECT_NE(pins.error().to_string().find("SSRF protection"), std::string::npos) << pins.error().to_string();
      continue;
    }
    ASSERT_TRUE(pins) << c.url << ": " << pins.error().to_string();
    ASSERT_EQ(pins->size(), 1u) << c.url;
    EXPECT_EQ((*pins)[0].host, "api.example.test") << c.url;
    EXPECT_EQ((*pins)[0].port, c.port) << c.url;
    EXPECT_EQ((*pins)[0].addresses, c.addresses) << c.url;
  }
}

TEST_F(RestSource, ConnectGuardsLocalAndPrivateHosts) {
  struct Case {
    const char* url;
    const char* error;  // nullptr: passes
  };
  const Case cases[] = {
      {"http://localhost/x", "configuration error: SSRF protection: requests to localhost are blocked"},
      {"http://LOCALHOST/x", "configuration error: SSRF protection: requests to localhost are blocked"},
      {"http://api.localhost/x", "configuration error: SSRF protection: requests to api.localhost are blocked"},
      {"http://127.0.0.1/x", "configuration error: SSRF protection: requests to private IP 127.0.0.1 are blocked"},
      {"http://10.1.2.3/x", "configuration error: SSRF protection: requests to private IP 10.1.2.3 are blocked"},
      {"http://172.20.0.1/", "configuration error: SSRF protection: requests to private IP 172.20.0.1 are blocked"},
      {"http://192.168.1.1/", "configuration error: SSRF protection: requests to private IP 192.168.1.1 are blocked"},
      {"http://169.254.1.1/", "configuration error: SSRF protection: requests to private IP 169.254.1.1 are blocked"},
      {"http://100.64.0.1/", "configuration error: SSRF protection: requests to private IP 100.64.0.1 are blocked"},
      {"http://[::1]/", "configuration error: SSRF protection: requests to private IP ::1 are blocked"},
      {"http://[fe80::1]/", "configuration error: SSRF protection: requests to private IP fe80::1 are blocked"},
      {"http://[fd00::1]/", "configuration error: SSRF protection: requests to private IP fd00::1 are blocked"},
      {"http://[::ffff:10.0.0.1]/",
       "configuration error: SSRF protection: requests to private IP ::ffff:10.0.0.1 are blocked"},
      {"http://192.0.2.10/", nullptr},
      {"http://[2001:db8::1]/", nullptr},
  };
  for (const auto& c : cases) {
    auto a = make(c.url, false);
    auto r = run(a->connect());
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.url << ": " << r.error().to_string();
      EXPECT_EQ(a->state(), AdapterState::Active) << c.url;
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().to_string(), c.error);
      EXPECT_EQ(a->state(), AdapterState::Connecting) << c.url;
    }
  }
}

// The address guard runs again before each request: a name that passed at
// connect and answers with a loopback address by the time of a later fetch
// or change probe is refused then. "0xc000020a" is the numeric form of
// 192.0.2.10, which the system resolver answers without a lookup, so the
// connect passes offline; a test route then makes the name answer
// 127.0.0.1, as a changed DNS answer would.
TEST_F(RestSource, TheGuardRunsAgainBeforeEachRequest) {
  auto a = make("http://0xc000020a/data", false);
  ASSERT_TRUE(run(a->connect()));  // sends nothing
  EXPECT_EQ(a->state(), AdapterState::Active);
  net::set_test_routes({{"0xc000020a", server_.port()}}, std::nullopt);
  struct Unroute {
    ~Unroute() { net::clear_test_routes(); }
  } unroute;
  // Without the check a request would leave for 192.0.2.10 itself (the
  // HTTP library reads the numeric name as that address, so the loopback
  // route does not catch it): the requests run cut off from every network.
  IsolatedNetwork isolated;
  if (!isolated.entered()) GTEST_SKIP() << "cannot give this thread a network namespace of its own";
  const std::string refused =
      "configuration error: SSRF protection: requests to 0xc000020a are blocked (it resolves to private IP 127.0.0.1)";
  auto fetched = run(a->fetch(std::nullopt));
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().to_string().starts_with(refused)) << fetched.error().to_string();
  auto changed = run(a->has_changed());
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().to_string().starts_with(refused)) << changed.error().to_string();
}

TEST_F(RestSource, LifecycleAndStateTexts) {
  EXPECT_FALSE(RestSourceAdapter::create(io_, RestSourceConfig{}));
  EXPECT_EQ(RestSourceAdapter::create(io_, RestSourceConfig{}).error().to_string(),
            "configuration error: REST source adapter URL cannot be empty");
  auto& server = server_;
  server.script({json("[1]")});
  auto a = make(server.url("/x"));
  EXPECT_EQ(a->state(), AdapterState::Registered);
  EXPECT_EQ(a->kind(), 0);
  EXPECT_EQ(a->held_value(), std::nullopt);
  // Never connected: the probes have no client.
  EXPECT_EQ(run(a->health_check()).error().to_string(), "configuration error: REST adapter not connected");
  EXPECT_EQ(run(a->has_changed()).error().to_string(), "configuration error: REST adapter not connected");
  // A registered source connects on its first fetch.
  auto first = run(a->fetch(std::nullopt));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(a->state(), AdapterState::Active);
  run(zantoria::testing::done_of(a->disconnect()));
  EXPECT_EQ(a->state(), AdapterState::Disconnected);
  EXPECT_EQ(run(a->fetch(std::nullopt)).error().to_string(),
            "configuration error: adapter not active (state: Disconnected)");
  EXPECT_EQ(run(a->health_check()).error().to_string(), "configuration error: REST adapter not connected");
  EXPECT_EQ(run(a->has_changed()).error().to_string(), "configuration error: REST adapter not connected");
  EXPECT_EQ(server.request_count(), 1u);
  ASSERT_TRUE(run(a->connect()));
  EXPECT_TRUE(run(a->fetch(std::nullopt)));

  const char* names[] = {"Registered", "Connecting", "Active", "Paused", "Error", "Disconnected"};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(fabric::adapter_state_name(static_cast<AdapterState>(i)), names[i]);
}

TEST_F(RestSource, FetchConvertsJsonAndAppendsTheQuery) {
  auto& server = server_;
  server.script({json(R"([1, 2.5, "s", null, 18446744073709551615, -9223372036854775808, {"b": true, "a": []}])")});
  auto a = make(server.url("/x"));
  auto v = run(a->fetch(std::string("page=2")));
  ASSERT_TRUE(v) << v.error().to_string();
  const auto& items = *v->as_array();
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0], Value(std::int64_t{1}));
  EXPECT_EQ(items[1], Value(2.5));
  EXPECT_EQ(items[2], Value("s"));
  EXPECT_TRUE(items[3].is_null());
  EXPECT_EQ(items[4].kind(), core::ValueKind::Float);
  EXPECT_EQ(items[5], Value(std::numeric_limits<std::int64_t>::min()));
  ASSERT_NE(items[6].as_object(), nullptr);
  EXPECT_EQ(items[6].as_object()->begin()->first.view(), "a");  // members by key

  auto q = make(server.url("/x?fixed=1"));
  ASSERT_TRUE(run(q->fetch(std::string("page=2"))));
  ASSERT_TRUE(run(q->fetch(std::string(""))));
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].target, "/x?page=2");
  EXPECT_EQ(recorded[1].target, "/x?fixed=1&page=2");
  EXPECT_EQ(recorded[2].target, "/x?fixed=1&");
  EXPECT_EQ(recorded[0].method, "GET");
}

// Control characters in the base URL or the query are refused before any
// request, never cleaned into another URL; a connect the address guard
// refused is tried again by the next fetch, which gives the guard's reason
// again rather than a state text.
TEST_F(RestSource, ControlCharactersAndRefusedConnectsSendNothing) {
  auto& server = server_;
  server.script({json("[]")});
  const std::string refused = "configuration error: request URL holds a control character; refused";
  for (const std::string query : {std::string("a\r\nX-Injected: 1"), std::string("a\tb"), std::string("a\0b", 3),
                                   std::string("a\x7f")}) {
    auto r = run(make(server.url("/x"))->fetch(query));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), refused);
  }
  auto base = run(make(server.url("/x") + "\n")->fetch(std::nullopt));
  ASSERT_FALSE(base);
  EXPECT_EQ(base.error().to_string(), refused);
  auto guarded = make(server.url("/x"), false);
  for (int i = 0; i < 2; ++i) {
    auto r = run(guarded->fetch(std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "configuration error: SSRF protection: requests to private IP 127.0.0.1 are blocked");
  }
  EXPECT_EQ(server.request_count(), 0u);
  ASSERT_TRUE(run(make(server.url("/x"))->fetch(std::string("page=1"))));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(RestSource, FetchFailuresMaskTheUrl) {
  auto& server = server_;
  Reply empty;
  empty.status = 204;
  server.route("/x", json("{}", 404));
  server.route("/empty", empty);
  server.route("/bad", json("{not json"));
  const std::string port = std::to_string(server.port());
  auto a = make("http://user:pw-SECRET@127.0.0.1:" + port + "/x?token=q-SECRET");
  auto r = run(a->fetch(std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "configuration error: HTTP 404 Not Found from http://***@127.0.0.1:" + port + "/x");
  auto e = run(make(server.url("/empty"))->fetch(std::nullopt));
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().to_string().starts_with("configuration error: JSON parse error in response: "))
      << e.error().to_string();
  auto b = run(make(server.url("/bad"))->fetch(std::nullopt));
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().to_string().starts_with("configuration error: JSON parse error in response: "));
}

TEST_F(RestSource, AuthenticationHeaders) {
  auto& server = server_;
  server.script({json("{}")});
  ASSERT_TRUE(run(make(server.url("/"), true, RestAuth::bearer("tok"))->fetch(std::nullopt)));
  ASSERT_TRUE(run(make(server.url("/"), true, RestAuth::basic("al", "pw:x"))->fetch(std::nullopt)));
  ASSERT_TRUE(run(make(server.url("/"), true, RestAuth::api_key("X-Api-Key", "k1"))->fetch(std::nullopt)));
  ASSERT_TRUE(run(make(server.url("/"), true, RestAuth::none())->fetch(std::nullopt)));
  auto rec = server.requests();
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_EQ(rec[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(rec[1].header("authorization"), "Basic YWw6cHc6eA==");
  EXPECT_EQ(rec[2].header("x-api-key"), "k1");
  EXPECT_EQ(rec[3].header("authorization"), std::nullopt);
  // A key the HTTP layer would refuse fails the request, without echoing it.
  auto bad = run(make(server.url("/"), true, RestAuth::bearer("a\nSECRET"))->fetch(std::nullopt));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().find("SECRET"), std::string::npos) << bad.error().to_string();
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(RestSource, HealthAndChangeProbes) {
  auto& server = server_;
  Reply moved;
  moved.status = 301;
  moved.location = "http://10.0.0.1/";
  Reply fail;
  fail.status = 500;
  Reply tagged;
  tagged.headers = {{"ETag", "\"v1\""}};
  server.route("/moved", moved);
  server.route("/fail", fail);
  server.route("/tagged", tagged);
  server.route("/plain", Reply{});
  auto health = [&](const std::string& path) {
    auto a = make(server.url(path));
    EXPECT_TRUE(run(a->connect()));
    auto r = run(a->health_check());
    EXPECT_TRUE(r) << r.error().to_string();
    return r && *r;
  };
  EXPECT_TRUE(health("/moved"));
  EXPECT_FALSE(health("/fail"));
  EXPECT_TRUE(health("/plain"));
  net::testing::ClosedPort closed;
  auto unreachable = make("http://127.0.0.1:" + std::to_string(closed.port()) + "/");
  ASSERT_TRUE(run(unreachable->connect()));
  EXPECT_EQ(*run(unreachable->health_check()), false);

  auto t = make(server.url("/tagged"));
  ASSERT_TRUE(run(t->connect()));
  EXPECT_TRUE(*run(t->has_changed()));  // no ETag held
  t->set_etag("\"v1\"");
  EXPECT_FALSE(*run(t->has_changed()));
  t->set_etag("\"v2\"");
  EXPECT_TRUE(*run(t->has_changed()));
  auto p = make(server.url("/plain"));
  ASSERT_TRUE(run(p->connect()));
  p->set_etag("\"v1\"");
  EXPECT_TRUE(*run(p->has_changed()));  // no ETag answered
  for (const auto& r : server.requests()) EXPECT_EQ(r.method, "HEAD");
}

TEST_F(RestSource, SecurityRefusalsSendNothingAndLeakNoSecret) {
  auto sink = common::log::CaptureSink::install();
  auto& server = server_;
  auto& elsewhere = elsewhere_;  // stands in for 10.0.0.1 should a redirect be followed
  Reply redirect;
  redirect.status = 302;
  redirect.location = "http://10.0.0.1/";
  server.route("/redirect", redirect);
  Reply huge;
  huge.body.assign(std::size_t{70} << 20, ' ');
  huge.body.front() = '[';
  huge.body.back() = ']';
  huge.content_type = "application/json";
  server.route("/huge", huge);
  net::set_test_routes({{"internal.example.test", server.port()}, {"10.0.0.1", elsewhere.port()}}, std::nullopt);
  struct Unroute {
    ~Unroute() { net::clear_test_routes(); }
  } unroute;

  const std::string token = "tok-SECRET-7", password = "pw-SECRET-7", key = "key-SECRET-7";
  std::vector<std::string> errors;
  auto expect_refused = [&](RestSourceConfig cfg, const std::string& starts) {
    cfg.auth = RestAuth::bearer(token);
    auto a = make(std::move(cfg));
    auto r = run(a->fetch(std::nullopt));
    ASSERT_FALSE(r) << starts;
    errors.push_back(r.error().to_string());
    EXPECT_TRUE(errors.back().starts_with(starts)) << errors.back();
  };
  RestSourceConfig routed;
  routed.base_url = "http://user:" + password + "@internal.example.test:" + std::to_string(server.port()) + "/x";
  expect_refused(routed,
                 "configuration error: SSRF protection: requests to internal.example.test are blocked (it resolves "
                 "to private IP 127.0.0.1)");
  RestSourceConfig file;
  file.base_url = "file:///x";
  file.allow_private_networks = true;
  expect_refused(file, "configuration error: unsupported URL scheme: file");
  RestSourceConfig gopher;
  gopher.base_url = "gopher://x";
  gopher.allow_private_networks = true;
  expect_refused(gopher, "configuration error: unsupported URL scheme: gopher");
  RestSourceConfig zero;
  zero.base_url = server.url("/zero");
  zero.allow_private_networks = true;
  zero.timeout = std::chrono::milliseconds(0);
  expect_refused(zero, "configuration error: failed to build HTTP client: ");
  EXPECT_EQ(server.request_count(), 0u);

  RestSourceConfig redirected;
  redirected.base_url = server.url("/redirect");
  redirected.allow_private_networks = true;
  expect_refused(redirected, "configuration error: HTTP 302 Found from http://127.0.0.1:");
  EXPECT_EQ(elsewhere.request_count(), 0u);
  RestSourceConfig big;
  big.base_url = server.url("/huge");
  big.allow_private_networks = true;
  expect_refused(big, "configuration error: response body exceeds 16777216 bytes");
  EXPECT_EQ(server.request_count(), 2u);

  // Secrets of every kind, in URLs and headers, on failing requests.
  RestSourceConfig with_key;
  with_key.base_url = "http://127.0.0.1:1/x?api_key=" + key;
  with_key.allow_private_networks = true;
  with_key.auth = RestAuth::api_key("X-Api-Key", key);
  auto k = run(make(with_key)->fetch(std::nullopt));
  ASSERT_FALSE(k);
  errors.push_back(k.error().to_string());
  RestSourceConfig basic;
  basic.base_url = server.url("/missing");
  basic.allow_private_networks = true;
  basic.auth = RestAuth::basic("user", password);
  auto bas = run(make(basic)->fetch(std::nullopt));
  ASSERT_FALSE(bas);
  errors.push_back(bas.error().to_string());

  std::vector<std::string> texts = errors;
  for (const auto& e : sink->events()) texts.push_back(e.to_string());
  for (const auto& t : texts)
    for (const auto& secret : {token, password, key}) EXPECT_EQ(t.find(secret), std::string::npos) << t;
}

}  // namespace
}  // namespace quorvel::zantoria
