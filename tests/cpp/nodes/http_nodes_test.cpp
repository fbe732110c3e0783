// The HTTP family's pure parts: the retry back-off, authentication, header
// conversion, response reading, query encoding, the GraphQL document and
// reply, what executions take from their inputs, and the seven records.
// Requests over the wire are tested from Python against a loopback fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "core/node/node_registry.hpp"
#include "core/value/json.hpp"
#include "nodes/http/auth.hpp"
#include "nodes/http/graphql_node.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/http/http_request_node.hpp"
#include "nodes/support/library_factory.hpp"

namespace {

using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes::http;
namespace core = quorvel::core;
namespace net = quorvel::net;

// Bad JSON is recorded as a failure and gives an empty map, so a mistyped literal shows up here
// and not only in a later comparison.
ValueMap json_map(std::string_view text) {
  auto v = core::json::read_map(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : ValueMap{};
}

TEST(HttpBackoff, DelaysDoubleAreCappedThenJittered) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t base;
    std::uint32_t attempt;
    std::uint64_t delay;
  };
  // The delay is base * 2^(attempt - 1), held at 60000 ms, then multiplied by 0.9 on odd attempts
  // and 1.1 on even ones. So 1000 at attempt 4 gives 8000 and then 8800, and at attempt 7 gives
  // 64000, capped to 60000, then 54000. Because the factor comes last, a delay can reach 66000,
  // above the cap.
  const std::vector<Case> cases = {
      {1000, 1, 900},   {1000, 2, 2200},  {1000, 3, 3600},  {1000, 4, 8800},
      {100000, 1, 54000}, {100000, 2, 66000}, {100000, 3, 54000},
      // The cap comes before the factor, and the doubling saturates.
      {1000, 7, 54000}, {1000, 8, 66000}, {kMax, 1, 54000}, {3, 64, 66000}, {3, 65, 54000}, {1, 300, 66000},
      // Never below one millisecond.
      {0, 1, 1}, {0, 2, 1}, {1, 1, 1}, {10, 1, 9}, {10, 2, 22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backoff_delay_ms(c.base, c.attempt), c.delay) << c.base << " attempt " << c.attempt;
  }
}

TEST(HttpAuth, ParsesTheThreeModes) {
  // The mode is matched without regard to case. Bearer and basic need no header name, so its
  // absence is not an error for them.
  EXPECT_EQ(*parse_auth_type("Bearer", std::nullopt), AuthType{AuthBearer{}});
  EXPECT_EQ(*parse_auth_type("BASIC", std::nullopt), AuthType{AuthBasic{}});
  for (std::string_view spelling : {"api_key", "API-KEY", "apikey"}) {
    EXPECT_EQ(*parse_auth_type(spelling, "X-Api-Key"), AuthType{AuthApiKey{"X-Api-Key"}}) << spelling;
  }
  // An absent name and an empty one must fail alike and with the same text, since neither can name
  // a header.
  for (std::optional<std::string_view> name : {std::optional<std::string_view>{}, std::optional<std::string_view>{""}}) {
    auto missing = parse_auth_type("apikey", name);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(),
              "invalid input 'auth_header_name': expected non-empty header name for api_key auth, got empty or "
              "missing");
  }
  // The message gives the mode in lower case, the form in which it was compared, not as it was
  // written.
  auto digest = parse_auth_type("DIGEST", std::nullopt);
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().to_string(), "invalid input 'auth_type': expected one of: basic, bearer, api_key, got digest");
}

TEST(HttpAuth, AppliesHeadersAndMarksApiKeyHeadersAsCredentials) {
  struct Case {
    AuthType auth;
    std::string credentials;
    net::Header header;
  };
  const std::vector<Case> cases = {
      {AuthBearer{}, "tok", {"Authorization", "Bearer tok"}},
      // A second colon stays in the password; no colon means a user alone.
      {AuthBasic{}, "u:p:q", {"Authorization", "Basic " + quorvel::common::base64_encode("u:p:q")}},
      {AuthBasic{}, "user", {"Authorization", "Basic " + quorvel::common::base64_encode("user:")}},
      {AuthApiKey{"X-Api-Key"}, "k1", {"X-Api-Key", "k1"}},
  };
  for (const Case& c : cases) {
    // Headers given as input: the one of the configured name (any case) is
    // replaced, never sent beside the configured one; the others stay.
    net::Request request;
    // One header of the three must go and the configured one is added at the end, so the count
    // stays at three. Both possible targets are present in lower case, so a case-sensitive
    // comparison would leave a duplicate.
    request.headers = {{"authorization", "from input"}, {"x-api-key", "from input"}, {"X-Other", "kept"}};
    apply_auth(request, c.auth, c.credentials);
    ASSERT_EQ(request.headers.size(), 3u);
    EXPECT_EQ(request.headers.back(), c.header);
    // The header that belongs to the other mode is ordinary input here and must survive with its
    // value.
    const std::string other = c.header.name == "Authorization" ? "x-api-key" : "authorization";
    EXPECT_EQ(request.headers[0], net::Header({other, "from input"}));
    EXPECT_EQ(request.headers[1], net::Header({"X-Other", "kept"}));
    const bool api_key = std::holds_alternative<AuthApiKey>(c.auth);
    // Only the header name chosen for an API key is listed as a credential; for the Authorization
    // modes the list stays empty.
    EXPECT_EQ(request.credential_headers,
              api_key ? std::vector<std::string>{"X-Api-Key"} : std::vector<std::string>{});
  }
  // Pins the encoded text as a literal, because the expected values in the table come from
  // base64_encode and would follow any change in it.
  EXPECT_EQ(net::Header({"Authorization", "Basic dTpwOnE="}), cases[1].header);
}

TEST(HttpAuth, LineBreaksOrNulInCredentialsOrHeaderNameAreRefused) {
  // An empty result means the credentials may be used; a value is the error to return in place of
  // sending.
  EXPECT_FALSE(auth_refusal(AuthBearer{}, "plain-secret").has_value());
  EXPECT_FALSE(auth_refusal(AuthApiKey{"X-Key"}, "tab\tok").has_value());
  // The length 3 is needed for the NUL case, as the constructor taking only a C string would stop
  // at the NUL and produce a plain "a".
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    // Basic is held to the same rule even though its credentials travel base64-encoded, where a
    // line break would not reach the header.
    for (const AuthType& auth : {AuthType{AuthBasic{}}, AuthType{AuthBearer{}}, AuthType{AuthApiKey{"X-Key"}}}) {
      auto refused = auth_refusal(auth, bad);
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(refused->kind(), net::NetError::Kind::InvalidHeader);
      // The error must not repeat the credential, because error text can end up where a secret
      // should not be.
      EXPECT_EQ(refused->to_string().find(bad), std::string::npos);
    }
    // The configured header name goes on the wire too, so it is checked even when the credential
    // is fine.
    EXPECT_TRUE(auth_refusal(AuthApiKey{"X-Key" + bad}, "secret").has_value());
  }
}

TEST(HttpHeaders, ConvertsStringValuesAndRefusesBadText) {
  // Values that are not strings are dropped without an error; neither null nor the number 2
  // becomes a header.
  auto mixed = header_map_from_values(json_map(R"({"A": null, "B": 2, "X-Token": "v"})"));
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(*mixed, (net::Headers{{"x-token", "v"}}));

  // Names fold to lower case; of two that differ in case the later key wins.
  auto folded = header_map_from_values(json_map(R"({"X-A": "upper", "x-a": "lower", "Tab": "a\tb", "Uml": "ä"})"));
  ASSERT_TRUE(folded.ok());
  // A tab and non-ASCII text are both accepted in a value, unlike the line feed in the next case.
  EXPECT_EQ(*folded, (net::Headers{{"tab", "a\tb"}, {"uml", "ä"}, {"x-a", "lower"}}));

  // The raw string holds a JSON escape, so the parsed value contains a real line feed. The message
  // names the header but does not quote its value.
  auto line_feed = header_map_from_values(json_map(R"({"X-Bad": "a\nb"})"));
  ASSERT_FALSE(line_feed.ok());
  EXPECT_EQ(line_feed.error().to_string(),
            "invalid input 'headers': expected valid HTTP header value, got invalid header value for 'X-Bad': failed "
            "to parse header value");
  auto name = header_map_from_values(json_map(R"({"Bad Name": "v"})"));
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().to_string(),
            "invalid input 'headers': expected valid HTTP header name, got invalid header name 'Bad Name': invalid "
            "HTTP header name");
}

TEST(HttpHeaders, ReplacingRemovesEveryEarlierValueOfTheName) {
  net::Request request;
  // Both spellings of X-A are one header name, so both must go. The new value is appended, which
  // leaves X-B first.
  request.headers = {{"X-A", "1"}, {"x-a", "1b"}, {"X-B", "1"}};
  replace_headers(request, {{"x-a", "2"}});
  EXPECT_EQ(request.headers, (net::Headers{{"X-B", "1"}, {"x-a", "2"}}));
}

TEST(HttpResponse, DecodesInvalidUtf8LikeTheUnicodeRecommendation) {
  const std::string r = "\xEF\xBF\xBD";
  // Each longest run of bytes that could begin a valid character becomes one replacement: the
  // cut-off E2 82 gives one. F0 80, ED A0 and F4 90 cannot begin any character, being overlong, a
  // surrogate and past U+10FFFF, so there each byte is replaced by itself. The literal "a\xFF" "b"
  // is split because the hex escape would otherwise take in the b as another digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xE2\x82", r},
      {"\xF0\x80\x80", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xE2\x82" "a", r + "a"},
      {"\xC0\xAF", r + r},
      {"\xF0\x9F\x98", r},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE0\x80\xAF", r + r + r},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_lossy(in), out) << in;
}

TEST(HttpResponse, ReadsHeadersAndParsesJsonOnlyWhenDeclared) {
  net::Response response;
  response.status = 201;
  // Names are lowercased and the later of two equal ones wins, so only the second cookie remains.
  // The X-Binary value is not ASCII and is left out of the outputs, while the tab is kept.
  response.headers = {{"Content-Type", "Application/JSON; charset=utf-8"},
                      {"Set-Cookie", "a=1"},
                      {"Set-Cookie", "b=2"},
                      {"X-Binary", "caf\xC3\xA9"},
                      {"X-Tab", "a\tb"}};
  response.body = "[1,2]";
  HttpResponseParts parts = read_http_response(response);
  EXPECT_EQ(parts.status, 201);
  EXPECT_EQ(parts.headers, json_map(R"({"content-type": "Application/JSON; charset=utf-8", "set-cookie": "b=2",
                                        "x-tab": "a\tb"})"));
  // The media type is compared without regard to case and without its parameters, so
  // "Application/JSON; charset=utf-8" is enough for the body to be parsed.
  EXPECT_EQ(parts.body, Value(core::Array{Value(1), Value(2)}));

  struct Case {
    net::Headers headers;
    std::string body;
    Value expected;
  };
  // A body that is declared JSON but does not parse falls back to its text and is no failure. The
  // +json suffix does not count as JSON, and neither does a second Content-Type after text/plain,
  // although the headers output would keep that later value. Invalid bytes become the replacement
  // character.
  const std::vector<Case> cases = {
      {{{"Content-Type", "application/json"}}, "not json", Value("not json")},
      {{}, R"({"a":1})", Value(R"({"a":1})")},
      {{{"Content-Type", "application/problem+json"}}, R"({"a":1})", Value(R"({"a":1})")},
      {{{"Content-Type", "text/plain"}, {"Content-Type", "application/json"}}, "[1]", Value("[1]")},
      {{{"Content-Type", "text/plain"}}, "a\xFF", Value("a\xEF\xBF\xBD")},
  };
  for (const Case& c : cases) {
    net::Response r;
    r.status = 200;
    r.headers = c.headers;
    r.body = c.body;
    EXPECT_EQ(read_http_response(r).body, c.expected) << c.body;
  }
}

TEST(HttpRequestQuery, AppendsFormPairsInKeyOrderAfterTheExistingQuery) {
  struct Case {
    std::string url;
    std::string params;
    std::string expected;
  };
  // Null, objects and arrays add no pair. Whole floats lose their fraction, so 2.0 becomes 2, and
  // 1e21 is written out in full. Text is form-encoded, with a space as '+' and '&' as %26. The
  // pairs go before a fragment, and text that is not a URL comes back unchanged.
  const std::vector<Case> cases = {
      {"http://h.test/p?x=1", R"({"b": 2, "a": true, "c": null})", "http://h.test/p?x=1&a=true&b=2"},
      {"http://h.test/p", R"({"s": "a b&c=d", "f": 1.5, "g": 1e21, "h": 2.0, "n": -3})",
       "http://h.test/p?f=1.5&g=1000000000000000000000&h=2&n=-3&s=a+b%26c%3Dd"},
      {"http://h.test/p#frag", R"({"a": "1"})", "http://h.test/p?a=1#frag"},
      // Nothing to add: no '?' appears.
      {"http://h.test/p", R"({"o": {}, "l": [1], "z": null})", "http://h.test/p"},
      {"not a url", R"({"a": 1})", "not a url"},
  };
  for (const Case& c : cases) EXPECT_EQ(append_query_params(c.url, json_map(c.params)), c.expected) << c.url;
  // Bytes have no query text, so the result is empty and not an error.
  EXPECT_FALSE(query_value_text(Value::bytes("x")).has_value());
  EXPECT_EQ(*query_value_text(Value(0.1)), "0.1");
  // Small numbers are written out as well, with no exponent.
  EXPECT_EQ(*query_value_text(Value(1e-7)), "0.0000001");
}

TEST(HttpRequestBody, StringsAndBytesGoAsTheyAreOtherValuesAsJson) {
  net::Request text;
  // A string is sent as raw bytes even when it looks like the start of JSON, and no content type
  // is attached to it.
  set_request_body(text, Value("raw {"));
  ASSERT_TRUE(std::holds_alternative<net::BytesBody>(text.body));
  EXPECT_EQ(std::get<net::BytesBody>(text.body).bytes, "raw {");
  EXPECT_EQ(std::get<net::BytesBody>(text.body).content_type, "");
  net::Request object;
  set_request_body(object, Value(json_map(R"({"k": 1})")));
  ASSERT_TRUE(std::holds_alternative<net::JsonBody>(object.body));
  EXPECT_EQ(std::get<net::JsonBody>(object.body).text, R"({"k":1})");
  net::Request null;
  // A null value is still a body: it is sent as the JSON text null, which differs from sending
  // nothing.
  set_request_body(null, Value());
  EXPECT_EQ(std::get<net::JsonBody>(null.body).text, "null");
}

TEST(HttpRequestSettings, DefaultsAndConfiguredValues) {
  // A null pointer stands for a node without configuration, so these are the defaults.
  auto none = http_request_settings(nullptr);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->method, "GET");
  EXPECT_EQ(none->max_retries, 3u);
  EXPECT_EQ(none->retry_backoff_ms, 1000u);
  EXPECT_EQ(none->client.timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(none->client.max_redirects, 10);
  EXPECT_FALSE(none->default_headers.has_value());

  // The count 4294967298 is 2^32 + 2, so its low 32 bits are 2. The timeout is given as a string,
  // which is not a number and leaves the default of 30000. Refusing redirects is expressed as a
  // limit of 0, and an empty header object counts as none.
  const ValueMap config = json_map(R"({"method": "post", "max_retries": 4294967298, "timeout_ms": "5",
      "follow_redirects": false, "default_headers": {}, "auth_type": "Bearer", "auth_credentials": "s"})");
  auto s = http_request_settings(&config);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->method, "POST");
  EXPECT_EQ(s->max_retries, 2u);  // the low 32 bits
  EXPECT_EQ(s->client.timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(s->client.max_redirects, 0);
  EXPECT_FALSE(s->default_headers.has_value());
  EXPECT_EQ(s->auth, AuthType{AuthBearer{}});

  // The API key mode without a header name stops the settings as a whole, so the mistake shows
  // before any request is made.
  const ValueMap bad = json_map(R"({"auth_type": "api_key"})");
  auto refused = http_request_settings(&bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), NodeError::Kind::InvalidInput);
  // A negative count read as unsigned is held at the longest time limit.
  const ValueMap negative = json_map(R"({"timeout_ms": -1})");
  // Read as unsigned, -1 is 2^64 - 1 ms; it is held at 2^31 - 1, which is 2147483647.
  EXPECT_EQ(http_request_settings(&negative)->client.timeout, std::chrono::milliseconds(2147483647));
}

TEST(HttpClientSettings, TimeoutAndRedirectPolicy) {
  // An absent timeout takes the default, while an explicit 0 in the third check is passed on as 0
  // and must not be mistaken for absent.
  EXPECT_EQ(build_http_client(std::nullopt, true)->timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(build_http_client(std::nullopt, true)->max_redirects, 10);
  EXPECT_EQ(build_http_client(0, false)->timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(build_http_client(1500, false)->max_redirects, 0);
}

TEST(HttpInputs, EachTypeTakesItsInputsByKind) {
  const HttpRequestInputs posted =
      take_http_request_inputs(json_map(R"({"url": "u", "method": "post", "headers": "x", "body": null})"));
  EXPECT_EQ(posted.url, "u");
  EXPECT_EQ(posted.method, "POST");
  EXPECT_FALSE(posted.headers.has_value());
  ASSERT_TRUE(posted.body.has_value());
  EXPECT_TRUE(posted.body->is_null());
  // The numbers given for url and method are ignored, but an empty object is the right kind for
  // query_params and so is present.
  const HttpRequestInputs odd = take_http_request_inputs(json_map(R"({"url": 1, "method": 5, "query_params": {}})"));
  EXPECT_FALSE(odd.url.has_value());
  EXPECT_FALSE(odd.method.has_value());
  EXPECT_TRUE(odd.query_params.has_value());
  const HttpRequestInputs empty = take_http_request_inputs({});
  EXPECT_FALSE(empty.url || empty.body || empty.headers || empty.query_params || empty.method);

  // The action is folded to lower case, the opposite of the HTTP method.
  EXPECT_EQ(take_websocket_inputs(json_map(R"({"action": "SEND"})")).action, "send");
  EXPECT_FALSE(take_websocket_inputs({}).message.has_value());
  // Starting is the default, and only the boolean false turns it off. The string "false" is not a
  // boolean, so it still starts.
  EXPECT_TRUE(take_webhook_start({}));
  EXPECT_TRUE(take_webhook_start(json_map(R"({"start": "false"})")));
  EXPECT_FALSE(take_webhook_start(json_map(R"({"start": false})")));
  // The batch input is handed over whatever its kind, here the number 3, so checking that it is a
  // list is left to the caller.
  EXPECT_EQ(take_http_batch_requests(json_map(R"({"requests": 3})")), Value(3));
  EXPECT_FALSE(take_http_batch_requests({}).has_value());

  EXPECT_EQ(duration_from_ms(1500), std::chrono::seconds(1) + std::chrono::nanoseconds(500000000));
  // The largest count of milliseconds does not fit in nanoseconds, so the result is held at the
  // longest duration instead of wrapping.
  EXPECT_EQ(duration_from_ms(std::numeric_limits<std::uint64_t>::max()), std::chrono::nanoseconds::max());
}

TEST(Graphql, RequestDocumentKeysInByteOrder) {
  // "variables" is written in every case, as null when none are given and as {} for an empty map,
  // whereas "operationName" is left out when absent.
  EXPECT_EQ(graphql_request_document("{a}", std::nullopt, std::nullopt), R"({"query":"{a}","variables":null})");
  EXPECT_EQ(graphql_request_document("{a}", ValueMap{}, std::nullopt), R"({"query":"{a}","variables":{}})");
  // The order also holds inside the variables: "b" comes first in the input and "a" first in the
  // document.
  EXPECT_EQ(graphql_request_document("q", json_map(R"({"b": 1, "a": [true]})"), "Op"),
            R"({"operationName":"Op","query":"q","variables":{"a":[true],"b":1}})");
}

TEST(Graphql, ReplyOutputs) {
  struct Case {
    std::string reply;
    std::string outputs;  // empty: fails
    std::string error;
  };
  // Errors beside real data are passed on with it as a partial result. Errors with null or missing
  // data fail the node, and the mere presence of the key is enough, as the empty list shows. A
  // reply that is not an object, or has neither key, gives null data and succeeds.
  const std::vector<Case> cases = {
      {R"({"data": {"a": 1}})", R"({"data": {"a": 1}})", ""},
      {R"({"data": {"a": 1}, "errors": [{"message": "m"}], "extensions": {"t": 2}})",
       R"({"data": {"a": 1}, "errors": [{"message": "m"}], "extensions": {"t": 2}})", ""},
      {R"([1, 2])", R"({"data": null})", ""},
      {R"({})", R"({"data": null})", ""},
      {R"("text")", R"({"data": null})", ""},
      {R"({"other": 1})", R"({"data": null})", ""},
      {R"({"data": null, "errors": [{"message": "bad", "path": ["a"]}]})", "",
       R"(node execution failed: GraphQL errors: [{"message":"bad","path":["a"]}])"},
      {R"({"errors": []})", "", "node execution failed: GraphQL errors: []"},
  };
  for (const Case& c : cases) {
    auto reply = core::json::read(c.reply);
    ASSERT_TRUE(reply.ok());
    auto out = graphql_outputs(*reply);
    // An empty outputs text marks a row that must fail, and only then is the error column
    // compared.
    if (c.outputs.empty()) {
      ASSERT_FALSE(out.ok()) << c.reply;
      EXPECT_EQ(out.error().to_string(), c.error);
    } else {
      ASSERT_TRUE(out.ok()) << c.reply;
      EXPECT_EQ(*out, json_map(c.outputs)) << c.reply;
    }
  }
}

TEST(Graphql, EndpointIsRequired) {
  const ValueMap none;
  const ValueMap number = json_map(R"({"endpoint": 5})");
  // The cast gives all three list elements one type, without which the list's element type could
  // not be deduced. No configuration, an empty one and an endpoint of the wrong kind must all read
  // as a missing endpoint.
  for (const ValueMap* config : {static_cast<const ValueMap*>(nullptr), &none, &number}) {
    auto s = graphql_settings(config);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_string(), "missing required input: endpoint");
  }
  const ValueMap ok = json_map(R"({"endpoint": "http://g.test/q", "timeout_ms": 5})");
  auto s = graphql_settings(&ok);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->client.timeout, std::chrono::milliseconds(5));
  EXPECT_EQ(s->client.max_redirects, 10);
}

core::ParamDef param(std::string_view name, core::ParamType type, std::optional<std::string> description,
                     bool required = false) {
  // The third member, the default value, is left empty. Definitions are compared whole, so each
  // use of this helper also checks that the parameter declares no default and has the right
  // required flag.
  return core::ParamDef{std::move(type), std::move(description), std::nullopt, core::SharedText(name), required};
}

TEST(HttpRegistration, SevenRecordsFirstRegistrationStays) {
  using K = core::ParamType::Kind;
  core::NodeRegistry registry;
  register_http_nodes(registry);
  // The record belongs to its factory: the same address means the same
  // factory.
  const core::NodeMetadata* first = registry.get_metadata("HTTPRequestNode");
  register_http_nodes(registry);
  EXPECT_EQ(registry.get_metadata("HTTPRequestNode"), first);
  EXPECT_EQ(registry.size(), 7u);
  const std::vector<std::string> names = {"GraphQLNode",   "HTTPBatchNode",      "HTTPRequestNode", "RateLimitedAPINode",
                                          "WebScrapingNode", "WebSocketNode", "WebhookNode"};
  std::vector<std::string> listed = registry.list_types();
  // Sorted before comparing, so the test does not depend on the order in which the registry lists
  // its types.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, names);
  for (const std::string& name : names) {
    const core::NodeMetadata* meta = registry.get_metadata(name);
    EXPECT_EQ(meta->category, "http");
    EXPECT_EQ(meta->version, "0.1.0");
    EXPECT_EQ(meta->author, "Quorvel Authors");
  }

  const core::NodeMetadata* request = registry.get_metadata("HTTPRequestNode");
  EXPECT_EQ(request->description, "General-purpose HTTP client with retry, auth, and JSON parsing");
  EXPECT_EQ(request->tags, (std::vector<std::string>{"http", "request", "rest", "api"}));
  // Comparing whole vectors fixes the order of the parameters as well as their contents.
  EXPECT_EQ(request->inputs, (std::vector<core::ParamDef>{
                                 param("url", K::String, "The URL to request", true),
                                 param("body", K::Any, "Request body"),
                                 param("headers", K::Object, "Additional request headers"),
                                 param("query_params", K::Object, "URL query parameters"),
                                 param("method", K::String, "Override configured HTTP method"),
                             }));
  EXPECT_EQ(request->outputs, (std::vector<core::ParamDef>{
                                  param("status_code", K::Integer, "HTTP response status code"),
                                  param("headers", K::Object, "Response headers"),
                                  param("body", K::Any, "Response body"),
                                  param("elapsed_ms", K::Integer, "Request duration in ms"),
                              }));

  const core::NodeMetadata* graphql = registry.get_metadata("GraphQLNode");
  EXPECT_EQ(graphql->tags, (std::vector<std::string>{"http", "graphql", "api"}));
  EXPECT_EQ(graphql->outputs[1], param("errors", core::ParamType::array(K::Any), "GraphQL errors array"));

  const core::NodeMetadata* webhook = registry.get_metadata("WebhookNode");
  ASSERT_EQ(webhook->inputs.size(), 1u);
  // The declared default agrees with take_webhook_start, which also gives true when the input is
  // absent; the two have to change together.
  EXPECT_EQ(webhook->inputs[0].default_value, Value(true));
  EXPECT_EQ(webhook->outputs.size(), 6u);

  const core::NodeMetadata* limited = registry.get_metadata("RateLimitedAPINode");
  // The name of the limiter appears in both the description and the last tag, so both are tied to
  // the same constant.
  EXPECT_EQ(limited->description, "HTTP client with token-bucket rate limiting via " + std::string(kRateLimiterName));
  ASSERT_EQ(limited->tags.size(), 4u);
  EXPECT_EQ(limited->tags[3], kRateLimiterName);
  EXPECT_EQ(limited->inputs.size(), 7u);
  EXPECT_EQ(limited->inputs[4], param("requests_per_second", K::Float, std::nullopt));
  // This node declares its body as a string, whereas HTTPRequestNode declares Any because it may
  // hand out parsed JSON.
  EXPECT_EQ(limited->outputs[1], param("body", K::String, std::nullopt));

  const core::NodeMetadata* scraping = registry.get_metadata("WebScrapingNode");
  EXPECT_EQ(scraping->tags, (std::vector<std::string>{"web", "scraping", "html", "css", "extraction"}));
  EXPECT_EQ(scraping->inputs[2], param("selector", K::String, std::nullopt, true));
  EXPECT_EQ(scraping->outputs[0], param("results", core::ParamType::array(K::String), std::nullopt));

  const core::NodeMetadata* batch = registry.get_metadata("HTTPBatchNode");
  // The declared type is an array of objects, but take_http_batch_requests lets other kinds
  // through, so the declaration alone does not guarantee the input's shape.
  EXPECT_EQ(batch->inputs[0], param("requests", core::ParamType::array(K::Object), "Array of request objects", true));
  EXPECT_EQ(registry.get_metadata("WebSocketNode")->description,
            "Stateless WebSocket communication (connect, send, receive, close)");

  // Instances carry the longer descriptions.
  auto node = registry.create("HTTPRequestNode", {});
  ASSERT_TRUE(node.ok());
  // The registry's record says only "Request body" for the same parameter, so the two texts are
  // kept separately and a change to one does not carry over to the other.
  EXPECT_EQ((*node)->input_params()[1].description, "Request body (JSON-serialized for POST/PUT/PATCH)");
  EXPECT_TRUE((*node)->suspends());
  // A required setting that is missing fails when the node is created, before it ever runs. The
  // expected text is built through NodeError, so it follows changes to the wording.
  auto no_url = registry.create("WebSocketNode", {});
  ASSERT_FALSE(no_url.ok());
  EXPECT_EQ(no_url.error().to_string(), NodeError::missing_input("url").to_string());
  auto no_endpoint = registry.create("GraphQLNode", {});
  ASSERT_FALSE(no_endpoint.ok());
  EXPECT_EQ(no_endpoint.error().kind(), NodeError::Kind::MissingInput);
}

}  // namespace
