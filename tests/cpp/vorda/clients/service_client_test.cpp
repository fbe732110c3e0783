// The platform's service client against the loopback fake: URL joining,
// header configuration, the three events and what they leave out, the JSON,
// raw and typed operations over one request core, and the texts of its
// errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_test_kit.hpp"
#include "common/log.hpp"
#include "core/value/json.hpp"
#include "vorda/clients/service_client.hpp"

namespace quorvel::vorda::testing {
namespace {

using clients::HttpClientError;
using clients::HttpResponse;
using clients::ServiceClient;
using clients::ServiceClientError;
using clients::TypedServiceClient;
using Kind = ServiceClientError::Kind;
using core::Value;

// Returns the first match. A missing key yields a marker text, so a comparison with the expected
// value fails readably.
std::string field(const common::log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

// Keeps the order in which the event carries its fields. Comparing the result with a literal list
// therefore pins the exact fields and their order, and an added field fails the test.
std::vector<std::string> keys(const common::log::Event& e) {
  std::vector<std::string> out;
  for (const auto& f : e.fields) out.push_back(f.key);
  return out;
}

class ServiceClientTest : public ClientTest {
 protected:
  // An empty base stands for the loopback server's root, so this helper cannot build a client with
  // an empty base. Tests of that case construct ServiceClient directly.
  ServiceClient service(std::string base = {}) {
    return ServiceClient(base.empty() ? url("") : std::move(base), client());
  }
  // The events of the client's own target, in order.
  std::vector<common::log::Event> events() const {
    std::vector<common::log::Event> out;
    for (auto& e : sink_->events()) {
      // The move relies on the sink handing out a list of its own on each call: the masking test
      // below calls events() twice and expects full events both times.
      if (e.target == "quorvel_vorda::service_client") out.push_back(std::move(e));
    }
    return out;
  }
  // Installed while the fixture is constructed, so it is in place before the test body sends
  // anything. It lives for the whole test, which is why a test with several cases has to clear it
  // in between.
  std::shared_ptr<common::log::CaptureSink> sink_ = common::log::CaptureSink::install();
};

TEST(ServiceClientErrorTest, DisplayTextsShowNoBody) {
  // Each row pairs an error with its whole text. The deserialize and http_status rows are given a
  // body that the expected text lacks; code that needs the body reads it through detail().
  const struct {
    ServiceClientError error;
    std::string text;
  } cases[] = {
      {ServiceClientError::http(HttpClientError::timeout()), "http error: request timed out"},
      {ServiceClientError::http(HttpClientError::ssrf_blocked("URL points to private/loopback network")),
       "http error: SSRF blocked: URL points to private/loopback network"},
      {ServiceClientError::serialize("m"), "failed to serialize request body: m"},
      {ServiceClientError::deserialize("secret body", "m", 200), "failed to deserialize response body (status=200): m"},
      {ServiceClientError::http_status("secret body", 503), "server returned non-success status 503"},
      {ServiceClientError::invalid_path("base URL is empty"), "invalid path: base URL is empty"},
      {ServiceClientError::invalid_header("x"), "invalid header: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(ServiceClientHelpersTest, TruncateBodyCutsOnACharacterBoundary) {
  EXPECT_EQ(clients::truncate_body(""), "");
  // The limit is inclusive: 4096 bytes come back whole, and the 4097th is the first to be cut and
  // counted.
  const std::string exact(4096, 'a');
  EXPECT_EQ(clients::truncate_body(exact), exact);
  EXPECT_EQ(clients::truncate_body(exact + "b"), exact + "... [truncated 1 bytes]");
  // Byte 4096 is the second of a two-byte character: the cut moves before it.
  const std::string split = std::string(4095, 'a') + "\xC3\xA9" + "b";
  // The input has 4095 + 2 + 1 = 4098 bytes. Cutting at 4096 would leave half a character, so 4095
  // are kept and 4098 - 4095 = 3 are reported, not the 2 beyond the limit.
  EXPECT_EQ(clients::truncate_body(split), std::string(4095, 'a') + "... [truncated 3 bytes]");
}

TEST(ServiceClientHelpersTest, JsonBodiesAndStatuses) {
  auto value = clients::decode_json_value(" [1,{\"a\":null}] ", 200);
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_EQ(core::json::write(*value), "[1,{\"a\":null}]");
  // No value, an unfinished one, and a second value after a complete one. The status passed in
  // does not decide the outcome; it is only carried into the error next to the untouched body.
  for (const std::string_view body : {"", "{", "1 2"}) {
    auto bad = clients::decode_json_value(body, 204);
    ASSERT_FALSE(bad) << body;
    ASSERT_EQ(bad.error().kind(), Kind::Deserialize);
    const auto& d = std::get<ServiceClientError::Deserialize>(bad.error().detail());
    EXPECT_EQ(d.status, 204);
    EXPECT_EQ(d.body, body);
    EXPECT_TRUE(bad.error().to_string().starts_with("failed to deserialize response body (status=204): "));
  }
  // 199 and 300 sit directly outside the accepted range 200 to 299. A refusal keeps the status and
  // the full body for the caller.
  for (const std::uint16_t status : {100, 199, 300, 404, 503}) {
    auto refused = clients::ensure_success(HttpResponse{status, {{"x", "y"}}, "body"});
    ASSERT_FALSE(refused) << status;
    const auto& s = std::get<ServiceClientError::HttpStatus>(refused.error().detail());
    EXPECT_EQ(s.status, status);
    EXPECT_EQ(s.body, "body");
  }
  for (const std::uint16_t status : {200, 204, 299}) EXPECT_TRUE(clients::ensure_success(HttpResponse{status, {}, ""}));

  // The members go in as b, a and come out as a, b: output is sorted by key and has no whitespace
  // except inside strings.
  auto compact = clients::serialize_body(Value(core::ValueMap{{"b", Value(1)}, {"a", Value("x y")}}));
  ASSERT_TRUE(compact);
  EXPECT_EQ(*compact, R"({"a":"x y","b":1})");
  // The byte 0xff cannot occur in UTF-8, so the value has no JSON form. The failure comes back as
  // an error value rather than as altered text.
  auto broken = clients::serialize_body(Value(std::string_view("\xff")));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), Kind::Serialize);
}

TEST_F(ServiceClientTest, BuildUrlJoinsWithOneSlash) {
  // Slashes at the end of the base and at the start of the path are dropped, then one is put
  // between them, or none if no path remains. Slashes further inside, as in "q=a/b", stay. The
  // base "///" shrinks to nothing yet still joins to "/x".
  const struct {
    std::string base, path, joined;
  } cases[] = {
      {"https://svc.test///", "///x", "https://svc.test/x"},
      {"https://svc.test/v1", "items?q=a/b#f", "https://svc.test/v1/items?q=a/b#f"},
      {"https://svc.test/", "", "https://svc.test"},
      {"https://svc.test", "/", "https://svc.test"},
      {"https://svc.test", "///", "https://svc.test"},
      {"///", "x", "/x"},
  };
  for (const auto& c : cases) {
    auto joined = ServiceClient(c.base).build_url(c.path);
    ASSERT_TRUE(joined) << c.base << " + " << c.path;
    EXPECT_EQ(*joined, c.joined);
  }
  // Only a base that is empty as given is refused, unlike "///" above, which passes this check and
  // fails later in the HTTP client.
  auto empty = ServiceClient("").build_url("/x");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "invalid path: base URL is empty");
}

TEST_F(ServiceClientTest, HeadersAreCheckedAndStoredAsGiven) {
  // A space, a colon and an empty name are not HTTP tokens. The three share one text, which does
  // not repeat the offending name.
  for (const std::string name : {"a b", "a:b", ""}) {
    auto r = ServiceClient("https://svc.test").try_with_header(name, "v");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().to_string(), "invalid header: invalid header name: invalid HTTP header name");
  }
  // The explicit length 3 matters: built from the bare literal, the string would end at the NUL
  // and be the valid value "a".
  for (const std::string& value : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("a\x7f")}) {
    auto r = ServiceClient("https://svc.test").try_with_header("X-A", value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "invalid header: invalid header value: failed to parse header value");
  }
  // The token becomes part of a header value and passes through the same check, so a line break in
  // it is refused with the same text.
  auto bearer = ServiceClient("https://svc.test").default_headers("a\nb");
  ASSERT_FALSE(bearer);
  EXPECT_EQ(bearer.error().to_string(), "invalid header: invalid header value: failed to parse header value");

  // A tab and bytes above 0x7f are accepted in a value and stored unchanged, while the control
  // bytes tried above are not.
  auto configured = ServiceClient("https://svc.test").try_with_header("X-Mixed", "\tcaf\xc3\xa9");
  ASSERT_TRUE(configured);
  // Configuring hands the client back inside a Result, so it is moved on from step to step. Use
  // only the newest variable; the earlier ones are spent.
  auto with_token = std::move(*configured).default_headers("abc");
  ASSERT_TRUE(with_token);
  // A second call replaces the token instead of adding a header. An empty token still leaves a
  // header, with the value "Bearer " including its trailing space.
  auto replaced = std::move(*with_token).default_headers("");
  ASSERT_TRUE(replaced);
  auto lower = std::move(*replaced).try_with_header("authorization", "Basic x");
  ASSERT_TRUE(lower);
  // Names are told apart by case here: "Authorization" and "authorization" stay two entries, so
  // setting the lower-case name does not override the bearer token.
  EXPECT_EQ(lower->headers(), (clients::HeaderMap{{"Authorization", "Bearer "},
                                                  {"X-Mixed", "\tcaf\xc3\xa9"},
                                                  {"authorization", "Basic x"}}));
}

TEST_F(ServiceClientTest, AnErrorStatusIsLoggedAsOkThenRefused) {
  // This one scripted reply answers both requests of the test, the JSON call and the raw call.
  server_.script({reply(404, R"({"missing":true})")});
  auto svc = service();
  auto got = run(svc.get("/things/7"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "server returned non-success status 404");
  EXPECT_EQ(std::get<ServiceClientError::HttpStatus>(got.error().detail()).body, R"({"missing":true})");
  const auto logged = events();
  // The "ok" event means that an answer arrived, not that its status was accepted. The status is
  // judged after logging, hence an ok event with status 404 beside a returned error.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].message, "service_client.request.start");
  EXPECT_EQ(logged[0].level, common::log::Level::Info);
  EXPECT_EQ(keys(logged[0]), (std::vector<std::string>{"method", "path", "has_auth"}));
  EXPECT_EQ(field(logged[0], "method"), "GET");
  EXPECT_EQ(field(logged[0], "path"), "/things/7");
  EXPECT_EQ(field(logged[0], "has_auth"), "false");
  EXPECT_EQ(logged[1].message, "service_client.request.ok");
  EXPECT_EQ(keys(logged[1]), (std::vector<std::string>{"method", "path", "status", "latency_ms"}));
  EXPECT_EQ(field(logged[1], "status"), "404");

  // Raw operations skip the status check, so a 404 counts as a result and the caller has to look
  // at the status itself.
  auto raw = run(svc.get_raw("/things/7"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 404);
  EXPECT_EQ(raw->body, R"({"missing":true})");
}

TEST_F(ServiceClientTest, EmptyBodiesDoNotDecode) {
  server_.script({reply(204, "")});
  auto svc = service();
  // 204 passes the status check, and then the empty body fails to decode. For an endpoint that
  // answers without content, the raw form is the one that succeeds.
  auto json = run(svc.delete_("/x"));
  ASSERT_FALSE(json);
  ASSERT_EQ(json.error().kind(), Kind::Deserialize);
  EXPECT_EQ(std::get<ServiceClientError::Deserialize>(json.error().detail()).status, 204);
  auto raw = run(svc.delete_raw("/x"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 204);
  // The typed form hands its decoder the empty body as well, so this decoder fails just as the
  // JSON operation does.
  const TypedServiceClient<Value> typed(service(), clients::decode_json_value);
  auto decoded = run(typed.get_typed("/x"));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind(), Kind::Deserialize);
}

TEST_F(ServiceClientTest, JsonOperationsSendCompactBodiesAndTheirHeaders) {
  server_.script({reply(200, R"({"ok":1})")});
  auto configured = std::move(service()).default_headers("tok");
  ASSERT_TRUE(configured);
  auto svc = std::move(*configured).try_with_header("X-Trace", "t");
  ASSERT_TRUE(svc);
  auto posted = run(svc->post("/a", Value(core::ValueMap{{"n", Value(2)}, {"l", Value(core::Array{})}})));
  ASSERT_TRUE(posted) << posted.error().to_string();
  EXPECT_EQ(core::json::write(*posted), R"({"ok":1})");
  ASSERT_TRUE(run(svc->put("/b", Value("s"))));
  // service() builds a new client without the headers configured above, so the third request shows
  // what is sent by default.
  ASSERT_TRUE(run(service().get("/c")));
  const auto recorded = server_.requests();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].body, R"({"l":[],"n":2})");
  EXPECT_EQ(recorded[0].header("content-type"), "application/json");
  EXPECT_EQ(recorded[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(recorded[0].header("x-trace"), "t");
  EXPECT_EQ(recorded[1].method, "PUT");
  EXPECT_EQ(recorded[1].body, "\"s\"");
  // No headers configured and no body: nothing but what the transport adds.
  EXPECT_FALSE(recorded[2].header("content-type"));
  EXPECT_FALSE(recorded[2].header("authorization"));
  const auto logged = events();
  // Each request logs a start and an end event, so three requests give six, and index 4 is the
  // start of the third.
  ASSERT_EQ(logged.size(), 6u);
  EXPECT_EQ(field(logged[0], "has_auth"), "true");
  EXPECT_EQ(field(logged[4], "has_auth"), "false");
  // Searches the whole printed event, not just known fields. The token must not appear anywhere;
  // has_auth tells only that there is one.
  for (const auto& e : logged) EXPECT_EQ(e.to_string().find("tok"), std::string::npos) << e.to_string();
}

TEST_F(ServiceClientTest, FailuresBeforeSendingLogNothing) {
  // The URL is joined before the start event is logged, so this failure leaves no trace in the
  // log.
  auto empty = run(ServiceClient("", client()).get("/x"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "invalid path: base URL is empty");
  // 0xc3 opens a two-byte character that never ends, so the body cannot be serialized. That step
  // also precedes both logging and sending.
  auto unencodable = run(service().post_raw("/x", Value(std::string_view("\xc3"))));
  ASSERT_FALSE(unencodable);
  EXPECT_EQ(unencodable.error().kind(), Kind::Serialize);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ServiceClientTest, HttpFailuresLogStartThenError) {
  // Both bases join to a URL, so the start event is logged before the HTTP client refuses them:
  // the first as a private address, the second because "///" becomes "/x", which has no host.
  // Texts are compared as prefixes, leaving the end of the second open.
  const struct {
    std::string base;
    std::string text;
  } cases[] = {
      {"http://10.0.0.1", "http error: SSRF blocked: URL points to private/loopback network"},
      {"///", "http error: invalid URL: malformed URL: "},
  };
  for (const auto& c : cases) {
    // Without this the second case would find four events instead of two.
    sink_->clear();
    auto r = run(ServiceClient(c.base, client()).get("/x"));
    ASSERT_FALSE(r) << c.base;
    EXPECT_EQ(r.error().kind(), Kind::Http);
    EXPECT_TRUE(r.error().to_string().starts_with(c.text)) << r.error().to_string();
    const auto logged = events();
    ASSERT_EQ(logged.size(), 2u) << c.base;
    EXPECT_EQ(logged[1].message, "service_client.request.error");
    EXPECT_EQ(logged[1].level, common::log::Level::Warn);
    // There is no status field because no answer arrived; the error text takes its place.
    EXPECT_EQ(keys(logged[1]), (std::vector<std::string>{"method", "path", "latency_ms", "error"}));
    EXPECT_EQ(field(logged[1], "error"), r.error().to_string());
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ServiceClientTest, LoggedPathsMaskSecretsAndNeverShowTheBase) {
  server_.script({reply(200, "{}")});
  auto svc = ServiceClient(url("/base-secret-segment"), client());
  // The base path takes part in the request, but the log shows only the path passed to the call,
  // with the api_key value masked and the harmless q left readable.
  ASSERT_TRUE(run(svc.get("/items?q=1&api_key=hunter2")));
  for (const auto& e : events()) {
    EXPECT_EQ(e.to_string().find("hunter2"), std::string::npos) << e.to_string();
    EXPECT_EQ(e.to_string().find("base-secret-segment"), std::string::npos) << e.to_string();
  }
  EXPECT_EQ(field(events()[0], "path"), "/items?q=1&api_key=***");
}

TEST_F(ServiceClientTest, TypedOperationsDecodeOnlySuccess) {
  server_.route("/ok", reply(200, R"([true])"));
  server_.route("/bad", reply(500, "boom"));
  // Being static, the counter can be used in the lambda without a capture.
  static int decoded_calls = 0;
  const TypedServiceClient<std::size_t> typed(
      service(), [](std::string_view body, std::uint16_t status) -> Result<std::size_t, ServiceClientError> {
        ++decoded_calls;
        if (status != 200) return Err(ServiceClientError::deserialize(std::string(body), "unexpected", status));
        return body.size();
      });
  auto ok = run(typed.post_typed("/ok", Value(1)));
  ASSERT_TRUE(ok);
  // The decoder returns the body's length, and "[true]" has 6 bytes.
  EXPECT_EQ(*ok, 6u);
  auto bad = run(typed.delete_typed("/bad"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "server returned non-success status 500");
  // Still 1 from the first call: the 500 was refused before the decoder could run.
  EXPECT_EQ(decoded_calls, 1);
  const TypedServiceClient<Value> json(service(), clients::decode_json_value);
  auto value = run(json.put_typed("/ok", Value(nullptr)));
  ASSERT_TRUE(value);
  EXPECT_EQ(core::json::write(*value), "[true]");
}

TEST_F(ServiceClientTest, WithTimeoutReachesTheHttpClient) {
  // The server accepts the request but sends no answer, so only the client's timeout can end it.
  Reply silent;
  silent.silent = true;
  server_.script({silent});
  // With retries off, a single attempt of 150 ms decides the outcome.
  auto svc = ServiceClient(url(""), client().with_max_retries(0)).with_timeout(std::chrono::milliseconds(150));
  EXPECT_EQ(svc.http_client().timeout(), std::chrono::milliseconds(150));
  auto r = run(svc.get("/slow"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "http error: request timed out");
  const auto logged = events();
  ASSERT_EQ(logged.size(), 2u);
  // The bound lies 50 ms below the timeout to leave room for timer and rounding differences. There
  // is no upper bound, so a slow machine does not fail the test.
  EXPECT_GE(std::stoll(field(logged[1], "latency_ms")), 100);
}

TEST_F(ServiceClientTest, BlockingFormsRunOnTheGivenRuntime) {
  server_.script({reply(200, R"({"v":1})")});
  asio::io_context runtime;
  const auto svc = service();
  // The blocking calls below share one runtime in turn, so each must leave it usable for the next.
  auto got = svc.get_blocking(runtime, "/v");
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(core::json::write(*got), R"({"v":1})");
  EXPECT_TRUE(svc.delete_blocking(runtime, "/v"));
  auto posted = svc.post_raw_blocking(runtime, "/v", Value(1));
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200);
  EXPECT_TRUE(svc.get_raw_blocking(runtime, "/v"));
  EXPECT_EQ(server_.request_count(), 4u);
  // An io_context that has run out of work stays stopped until restart(). poll() then runs
  // whatever handlers are ready, without waiting, before the runtime is destroyed.
  runtime.restart();
  runtime.poll();
}

}  // namespace
}  // namespace quorvel::vorda::testing
