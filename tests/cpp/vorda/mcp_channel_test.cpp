/*
 * Drives the MCP routes of a real router from request to response: the status object at /mcp/sse
 * and the JSON-RPC channel that the message helper posts to. A request passes the ingress
 * settings, then body parsing, then dispatch by method; failures before dispatch come back as
 * plain-text rejections, while failures inside it are JSON-RPC errors under status 200. Many
 * expectations compare whole bodies as text, so member order in the replies is part of what is
 * checked. The later tests cover which tools a caller may see, how a caller is derived from a
 * token, and how the configuration becomes ingress settings.
 */
#include "vorda/mcp/mcp_channel.hpp"

#include <gtest/gtest.h>

#include "auth_test_support.hpp"
#include "common/log.hpp"
#include "mcp_test_kit.hpp"

namespace quorvel::vorda {
namespace {

using core::Value;
using testing::claims_of;
using testing::error_of;
using testing::McpCall;
using testing::open_ingress;
using testing::param;
using testing::post_mcp;
using testing::record;
using testing::reply_of;
using testing::ScriptedHandler;
using K = ParamType::Kind;

std::shared_ptr<ScriptedHandler> echo(std::vector<HandlerParam> params = {}) {
  return std::make_shared<ScriptedHandler>(std::move(params));
}

// Each record stands for one situation: "a" has a required and an optional parameter plus
// descriptions, "b" is guarded by a role, and "c" has a doubly optional parameter and an empty
// description. The tool texts and the count of 3 in the tests below depend on this set and its
// order.
std::vector<HandlerRecord> three_handlers() {
  return {record("a", echo({param("a", K::Integer, true, "the a"), param("b", K::Text)}), std::nullopt, "first"),
          record("b", echo(), AuthGuard(AuthGuard::RequireRole{"admin"})),
          record("c", echo({param("o", ParamType::optional(ParamType::optional(K::Float)))}), std::nullopt, "")};
}

TEST(McpChannel, SseRouteAnswersTheStatusObjectAndCountsEveryHandler) {
  const auto handlers = three_handlers();
  const Router router = mcp_router(handlers, open_ingress(), std::nullopt, nullptr);
  const Response r = testing::run(router, testing::request("GET", "/mcp/sse", {}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  // The count includes the guarded tool "b", although this request carries no claims and
  // tools/list would hide it. The route reports how many handlers are registered, not how many the
  // caller may use.
  EXPECT_EQ(r.body, R"({"status":"connected","tools_available":3,"type":"mcp_sse"})");
  // Despite the route's name the answer is an ordinary complete body, not an event stream.
  EXPECT_FALSE(r.stream);
}

TEST(McpChannel, FixedMethodsAnswerWithTheRequestsId) {
  const Router router = mcp_router({}, open_ingress(), std::nullopt, nullptr);
  struct Case {
    std::string body;
    std::string reply;
  };
  // A missing id is answered as null, even for a notification, which gets a normal
  // method-not-found reply. Version "1.0" is accepted, but the reply still says "2.0". The id
  // 9007199254740993 is 2^53 + 1, which a double cannot represent, so ids must not pass through
  // floating point. An array body is read by position as jsonrpc, method, params, id. Method names
  // match exactly: "Ping" and "tools/list " with its trailing space are unknown.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"ping","id":7})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":"a","method":"ping","jsonrpc":"1.0"})", R"({"jsonrpc":"2.0","id":"a","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping","id":9007199254740993})",
       R"({"jsonrpc":"2.0","id":9007199254740993,"result":{}})"},
      {R"(["2.0","ping",null,3])", R"({"jsonrpc":"2.0","id":3,"result":{}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: notifications/initialized"}})"},
      {R"({"jsonrpc":"2.0","method":"Ping","id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: Ping"}})"},
      {R"({"jsonrpc":"2.0","method":"tools/list ","id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: tools/list "}})"},
      {R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2024-11-05"},"id":1})",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
       R"("serverInfo":{"name":"quorvel-vorda","version":"4.46.0"}}})"},
      {R"({"jsonrpc":"2.0","method":"prompts/list","id":1})", R"({"jsonrpc":"2.0","id":1,"result":{"prompts":[]}})"},
      {R"({"jsonrpc":"2.0","method":"resources/list","id":1})",
       R"({"jsonrpc":"2.0","id":1,"result":{"resources":[]}})"},
      {R"({"jsonrpc":"2.0","method":"prompts/get","params":{"name":"x"},"id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"prompt not found: x"}})"},
      {R"({"jsonrpc":"2.0","method":"prompts/get","params":{"name":5},"id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"prompts/get requires a string `name` param"}})"},
      {R"({"jsonrpc":"2.0","method":"prompts/get","id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"prompts/get requires a string `name` param"}})"},
      {R"({"jsonrpc":"2.0","method":"resources/read","params":{"uri":"mem://a"},"id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"resource not found: mem://a"}})"},
      {R"({"jsonrpc":"2.0","method":"resources/read","params":{"uri":5},"id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"resources/read requires a string `uri` param"}})"},
  };
  for (const auto& c : cases) {
    const Response r = post_mcp(router, McpCall{c.body});
    // JSON-RPC errors also travel with status 200; clients tell them apart by the error member.
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.header("content-type"), "application/json") << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
}

TEST(McpChannel, InitializeNegotiatesOnlyTheVersionsItKnows) {
  const Router router = mcp_router({}, open_ingress(), std::nullopt, nullptr);
  // A known version is echoed back. An unknown string, a number, or params that are an array or
  // null fall back to "2025-06-18" instead of producing an error, so initialize does not fail on a
  // bad version.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"}, {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"}, {R"({"protocolVersion":20241105})", "2025-06-18"},
      {R"([])", "2025-06-18"},                               {R"(null)", "2025-06-18"},
  };
  for (const auto& [params, version] : cases) {
    // The params text is spliced in unquoted as the last member, so each case must itself be valid
    // JSON.
    const Value reply = reply_of(post_mcp(
        router, McpCall{R"({"jsonrpc":"2.0","method":"initialize","id":1,"params":)" + params + "}"}));
    EXPECT_EQ(reply.as_object()->get("result")->as_object()->get("protocolVersion")->as_string()->view(), version)
        << params;
  }
}

TEST(McpChannel, BodiesThatAreNoRequestGetTheFrameworksRejections) {
  const Router router = mcp_router({}, open_ingress(), std::nullopt, nullptr);
  struct Case {
    net::Headers headers;
    std::string body;
    int status;
    std::string prefix;
  };
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  // Status 422 means valid JSON of the wrong shape, 400 means text that is not JSON, and 415 means
  // a missing or different content type. Shape is strict: the unknown member "meta", a repeated
  // "method", and a missing "jsonrpc" or "method" are all refused. Ids must fit a signed 64-bit
  // integer, so 18446744073709551615, above the limit of 9223372036854775807, fails just as 1.5
  // and true do.
  const Case cases[] = {
      {{{"Content-Type", "application/json"}}, R"({"jsonrpc":"2.0","method":"ping","id":1,"meta":{}})", 422, shape},
      {{{"Content-Type", "application/json"}}, R"({"jsonrpc":"2.0","method":"ping","id":1.5})", 422, shape},
      {{{"Content-Type", "application/json"}}, R"({"jsonrpc":"2.0","method":"ping","id":true})", 422, shape},
      {{{"Content-Type", "application/json"}}, R"({"jsonrpc":"2.0","method":"ping","id":18446744073709551615})", 422,
       shape},
      {{{"Content-Type", "application/json"}}, R"({"jsonrpc":"2.0","id":1})", 422, shape},
      {{{"Content-Type", "application/json"}}, R"({"method":"ping","id":1})", 422, shape},
      {{{"Content-Type", "application/json"}}, R"({"jsonrpc":"2.0","method":"ping","method":"ping"})", 422, shape},
      {{{"Content-Type", "application/json"}}, R"({"jsonrpc":)", 400, "Failed to parse the request body as JSON: "},
      {{{"Content-Type", "text/plain"}}, R"({"jsonrpc":"2.0","method":"ping"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {{}, R"({"jsonrpc":"2.0","method":"ping"})", 415, "Expected request with `Content-Type: application/json`"},
  };
  for (const auto& c : cases) {
    const Response r = testing::run(router, testing::mcp_request(c.headers, c.body));
    EXPECT_EQ(r.status, c.status) << c.body;
    // Only the fixed prefix is compared, because the rest of the text depends on the particular
    // error.
    EXPECT_EQ(r.body.substr(0, c.prefix.size()), c.prefix) << c.body << " -> " << r.body;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.body;
  }
  // The rejection must name the offending member, and the fixed prefix does not contain "meta", so
  // a match comes from the detail after it.
  EXPECT_NE(testing::run(router, testing::mcp_request({{"Content-Type", "application/json"}},
                                                  R"({"jsonrpc":"2.0","method":"ping","id":1,"meta":{}})"))
                .body.find("meta"),
            std::string::npos);
  Request big = testing::mcp_request({{"Content-Type", "application/json"}},
                                 R"({"jsonrpc":"2.0","method":"ping"})");
  // The body is 33 bytes long, so a limit of 8 is exceeded and the request ends in 413 even though
  // its JSON is valid.
  big.body_limit = 8;
  EXPECT_EQ(testing::run(router, std::move(big)).status, 413);
}

TEST(McpChannel, ToolsListShowsSchemasAndHidesGuardedToolsFromUnmatchedClaims) {
  const auto handlers = three_handlers();
  const Router router = mcp_router(handlers, open_ingress(), std::nullopt, nullptr);
  const std::string list = R"({"jsonrpc":"2.0","method":"tools/list","id":1})";
  // The expected texts keep object members in alphabetical order, as the replies do. Parameter "b"
  // of this tool is missing from "required" because it was not declared as required.
  const std::string a =
      R"({"description":"first","inputSchema":{"properties":{"a":{"description":"the a","type":"integer"},)"
      R"("b":{"type":"string"}},"required":["a"],"type":"object"},"name":"a"})";
  // A tool without parameters still lists empty "properties" and "required" members, while a
  // missing description is left out entirely.
  const std::string b = R"({"inputSchema":{"properties":{},"required":[],"type":"object"},"name":"b"})";
  // Both optional layers collapse to the inner type, so "o" is a plain number that is not
  // required. The empty description is dropped just like a missing one.
  const std::string c =
      R"({"inputSchema":{"properties":{"o":{"type":"number"}},"required":[],"type":"object"},"name":"c"})";
  struct Case {
    std::optional<auth::jwt::JwtClaims> claims;
    std::string tools;
  };
  // The guarded tool appears only when the claims hold the required role. Without claims it is
  // hidden rather than reported as an error, and the unguarded tools keep their order around the
  // gap.
  const Case cases[] = {
      {std::nullopt, "[" + a + "," + c + "]"},
      {claims_of("u", "user"), "[" + a + "," + c + "]"},
      {claims_of("u", "admin"), "[" + a + "," + b + "," + c + "]"},
  };
  for (const auto& cs : cases) {
    const Response r = post_mcp(router, McpCall{list, {}, cs.claims});
    EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","id":1,"result":{"tools":)" + cs.tools + "}}");
  }
}

TEST(McpChannel, ToolsListUnderAPermissionManagerNeedsAVerifiedCaller) {
  auto permissions = std::make_shared<mcp::PermissionManager>();
  // The permission "read" covers tool "a" alone, so it is the only name that a holder of "read"
  // can expect in the list.
  permissions->register_tool("read", "a");
  auto enforcer = mcp::McpGovernanceEnforcer::create({});
  ASSERT_TRUE(enforcer);
  McpGovernanceGate gate;
  gate.enforcer = std::make_shared<const mcp::McpGovernanceEnforcer>(std::move(*enforcer));
  gate.permissions = permissions;
  gate.authenticator = std::make_shared<const McpAuthenticator>(
      McpAuthenticatorOptions{.enabled = true, .jwt_secret = std::string(testing::kSecret)});
  // Self-asserted callers are allowed on purpose: the rows without a verified token must still get
  // an empty list, which shows that this setting does not open up tools/list.
  gate.allow_self_asserted_caller = true;
  const auto handlers = three_handlers();
  const Router router = mcp_router(handlers, open_ingress(), gate, nullptr);
  const std::string list = R"({"jsonrpc":"2.0","method":"tools/list","id":1})";
  const std::string token = testing::hs256(testing::claims("u", R"("permissions":["read"])"));
  struct Case {
    net::Headers headers;
    std::vector<std::string> names;
  };
  // A missing header, a malformed token and a valid token followed by the byte 0x80 give an empty
  // list, not an error. With the intact token "a" appears; "c" stays hidden although it has no
  // guard, since no permission names it.
  const Case cases[] = {
      {{}, {}},
      {{{"Authorization", "Bearer not-a-token"}}, {}},
      {{{"Authorization", "Bearer " + token + "\x80"}}, {}},
      {{{"Authorization", "Bearer " + token}}, {"a"}},
  };
  for (const auto& c : cases) {
    // The reply is kept in a local because the loop below walks pointers into it; iterating over a
    // temporary would leave them dangling.
    const Value reply = reply_of(post_mcp(router, McpCall{list, c.headers}));
    std::vector<std::string> names;
    for (const Value& t : *reply.as_object()->get("result")->as_object()->get("tools")->as_array()) {
      names.push_back(t.as_object()->get("name")->as_string()->str());
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST(McpChannel, AuthenticateCallerYieldsOnlyCallersWithAnIdentity) {
  const McpAuthenticator keys_and_jwt(
      {.enabled = true, .api_keys = std::vector<std::string>{"k"}, .jwt_secret = std::string(testing::kSecret)});
  EXPECT_FALSE(authenticate_caller(nullptr, "Bearer k"));
  // The key "k" authenticates, but an API key has no identity, so no caller comes out of it.
  EXPECT_FALSE(authenticate_caller(&keys_and_jwt, "Bearer k"));
  EXPECT_FALSE(authenticate_caller(&keys_and_jwt, std::nullopt));
  const std::string token =
      testing::hs256(testing::claims("u", R"("permissions":["p"],"tenant":"t","clearance":"secret")"));
  // The permissions claim becomes the scopes, and the tenant is taken from the "tenant" claim
  // since no tenant_id is present. The issuer is the name of the method, "jwt", not an iss claim.
  auto caller = authenticate_caller(&keys_and_jwt, "Bearer " + token);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->subject, "u");
  EXPECT_EQ(caller->scopes, std::vector<std::string>{"p"});
  EXPECT_EQ(caller->issuer, "jwt");
  EXPECT_EQ(caller->tenant_id, "t");
  EXPECT_EQ(caller->clearance, "secret");
  const McpAuthenticator off({});
  // The same token yields no caller under default options, so a caller depends on a method having
  // verified it.
  EXPECT_FALSE(authenticate_caller(&off, "Bearer " + token));
}

TEST(McpChannel, IngressComesFromTheConfiguration) {
  VordaConfig config;
  config.mcp_allowed_origins = {"https://a"};
  config.mcp_allowed_hosts = {"h"};
  config.mcp_allow_absent_origin = true;
  config.mcp_max_response_fanout = 0;
  const McpIngressSettings s = mcp_ingress_settings(config);
  EXPECT_EQ(s.allowed_origins, mcp::AllowList{"https://a"});
  EXPECT_EQ(s.allowed_hosts, mcp::AllowList{"h"});
  EXPECT_TRUE(s.allow_absent_origin);
  // The configured fan-out of 0 is raised to 1, so a zero does not reach the channel as its limit.
  EXPECT_EQ(s.max_response_fanout, 1u);
  // Both routes are gated by the default configuration.
  const Router router = mcp_router({}, mcp_ingress_settings(VordaConfig{}), std::nullopt, nullptr);
  // With default settings a request without an Origin is told "origin required" and one with an
  // unlisted Origin "origin not allowed". Both texts come from the gate, which answers before the
  // JSON-RPC dispatch.
  EXPECT_EQ(testing::run(router, testing::request("GET", "/mcp/sse", {})).body, "origin required");
  EXPECT_EQ(post_mcp(router, McpCall{R"({"jsonrpc":"2.0","method":"ping"})", {{"Origin", "https://x"}}}).body,
            "origin not allowed");
}

}  // namespace
}  // namespace quorvel::vorda
