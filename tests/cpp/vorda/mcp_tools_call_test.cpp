/*
 * Sends JSON-RPC tools/call requests through a router and compares the reply text, the handler's
 * run count, the log events and the audit entries with expected values. A Channel pairs one
 * scripted handler with the router that serves it as tool "t", and outcome() flattens a reply into
 * one string, so a case is mostly a body and the text it should give. Tests of access control pass
 * a gate built from an enforcer, an optional authenticator, an optional permission manager and a
 * flag for self-asserted callers. A capture sink has to be installed before the request whose
 * events the test reads.
 */
#include "vorda/mcp/tools_call.hpp"

#include <gtest/gtest.h>

#include "auth_test_support.hpp"
#include "common/fingerprint.hpp"
#include "common/log.hpp"
#include "mcp_test_kit.hpp"

namespace quorvel::vorda {
namespace {

using common::log::CaptureSink;
using common::log::Level;
using core::Value;
using core::ValueMap;
using testing::claims_of;
using testing::error_of;
using testing::McpCall;
using testing::open_ingress;
using testing::param;
using testing::post_mcp;
using testing::record;
using testing::reply_of;
using testing::ScriptedHandler;
using testing::tool_call;
using K = ParamType::Kind;

std::string field(const common::log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<none>";
}

// The content text of a successful reply, or its error.
std::string outcome(const Value& reply) {
  const std::string error = error_of(reply);
  // An error leaves here first, because a JSON-RPC error reply has no result member and the lines
  // below would dereference nothing.
  if (error != "ok") return error;
  const auto& result = *reply.as_object()->get("result")->as_object();
  // The sizes are checked so that an extra member beside content, or a second content item, fails
  // the test instead of being passed over by the text comparison.
  EXPECT_EQ(result.size(), 1u);
  const auto& items = *result.get("content")->as_array();
  EXPECT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].as_object()->get("type")->as_string()->view(), "text");
  return items[0].as_object()->get("text")->as_string()->str();
}

// Creation can fail, so its error text goes into the test output. The enforcer is shared because a
// test may keep its own pointer beside the gate's and read audit_entries() after the request.
std::shared_ptr<const mcp::McpGovernanceEnforcer> enforcer(mcp::McpGovernanceConfig config) {
  auto made = mcp::McpGovernanceEnforcer::create(std::move(config));
  EXPECT_TRUE(made) << (made ? "" : made.error());
  return std::make_shared<const mcp::McpGovernanceEnforcer>(std::move(*made));
}

// An enforcer that lets every tool through and keeps an audit of what it saw.
mcp::McpGovernanceConfig allow_all() {
  mcp::McpGovernanceConfig c;
  c.default_policy = mcp::DefaultPolicy::Allow;
  return c;
}

// Knows only the test secret and no API keys. The cases below rely on tokens from bearer()
// verifying against it, so both must keep using the same secret.
std::shared_ptr<const McpAuthenticator> jwt_authenticator() {
  return std::make_shared<const McpAuthenticator>(
      McpAuthenticatorOptions{.enabled = true, .jwt_secret = std::string(testing::kSecret)});
}

net::Headers bearer(std::string_view claims_json) {
  return {{"Authorization", "Bearer " + testing::hs256(claims_json)}};
}

// The handler is kept beside the router that also uses it, so that a test can read its call
// counter after requests have passed through.
struct Channel {
  std::shared_ptr<ScriptedHandler> handler;
  Router router;
};

// Serves a single tool "t" whose parameter "x" is an optional integer. Without a function the
// scripted handler answers with the arguments it was given, which is why {"x":1} comes back as
// {"x":1} and a call without arguments as {}. A nullopt gate turns governance off, and a guard
// restricts the tool itself.
Channel channel(std::optional<McpGovernanceGate> gate, std::size_t fanout = 8192,
                ScriptedHandler::Fn fn = nullptr, std::optional<AuthGuard> guard = std::nullopt) {
  auto handler = std::make_shared<ScriptedHandler>(std::vector<HandlerParam>{param("x", K::Integer)}, std::move(fn));
  std::vector<HandlerRecord> handlers{record("t", handler, std::move(guard))};
  return Channel{handler, mcp_router(handlers, open_ingress(fanout), std::move(gate), nullptr)};
}

TEST(McpToolsCall, WithoutAGateRunsTheNamedHandler) {
  Channel ch = channel(std::nullopt);
  struct Case {
    std::string body;
    std::string outcome;
  };
  // Absent and null arguments both run as an empty object, while other non-object arguments are
  // refused. A missing, null or array params and a name that is not a string all give the same
  // error as a missing name.
  const Case cases[] = {
      {tool_call("t", R"("arguments":{"x":1})"), R"({"x":1})"},
      {tool_call("t"), "{}"},
      {tool_call("t", R"("arguments":null)"), "{}"},
      {tool_call("t", R"("arguments":[1])"), "-32602 invalid input: arguments must be a JSON object"},
      {tool_call("t", R"("arguments":"s")"), "-32602 invalid input: arguments must be a JSON object"},
      {tool_call("nope"), "-32602 tool not found: nope"},
      {R"({"jsonrpc":"2.0","method":"tools/call","id":1})", "-32602 missing 'name' parameter in tools/call"},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":null,"id":1})",
       "-32602 missing 'name' parameter in tools/call"},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":["t"],"id":1})",
       "-32602 missing 'name' parameter in tools/call"},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":5},"id":1})",
       "-32602 missing 'name' parameter in tools/call"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(reply_of(post_mcp(ch.router, McpCall{c.body}))), c.outcome) << c.body;
  // Three of the ten bodies reach the handler: the object, the absent and the null arguments. The
  // count shows that the refusals happen before the run and not after it.
  EXPECT_EQ(ch.handler->calls.load(), 3);
}

TEST(McpToolsCall, HandlerFailuresAndResultLimitsAnswerTheirErrorTexts) {
  // The text is captured by value because the returned function runs later, inside the request.
  // The parse result is dereferenced unchecked, so pass valid JSON only.
  auto value_of = [](std::string json) {
    return [json](const ValueMap&) -> Result<Value, VordaError> { return *core::json::read(json); };
  };
  // Starts from one empty array and wraps it levels - 1 times, which is why the loop begins at 1:
  // nested(1) is [] and nested(3) is [[[]]].
  auto nested = [](int levels) {
    return [levels](const ValueMap&) -> Result<Value, VordaError> {
      Value v{core::Array{}};
      for (int i = 1; i < levels; ++i) v = Value(core::Array{v});
      return v;
    };
  };
  struct Case {
    ScriptedHandler::Fn fn;
    std::size_t fanout;
    std::string outcome;
  };
  // The fanout limit is inclusive: with a limit of 3, three elements pass and four are refused.
  // The first case also shows that object keys come out sorted, since b is given before a and
  // written after it.
  const Case cases[] = {
      {value_of(R"({"b":1,"a":[true]})"), 8192, R"({"a":[true],"b":1})"},
      {value_of(R"("x")"), 8192, R"("x")"},
      {value_of("[1,2,3]"), 3, "[1,2,3]"},
      {value_of("[1,2,3,4]"), 3, "-32602 fanout exceeded (3 array elements) while walking SSE MCP tools/call response"},
      // The top value sits at level 0: 256 arrays reach level 255, 257 level 256.
      {nested(256), 8192, std::string(256, '[') + std::string(256, ']')},
      {nested(257), 8192, "-32602 nesting depth exceeded (256) while walking SSE MCP tools/call response"},
      {[](const ValueMap&) -> Result<Value, VordaError> { return Err(VordaError::internal("boom")); }, 8192,
       "-32603 internal error: boom"},
  };
  for (const auto& c : cases) {
    Channel ch = channel(std::nullopt, c.fanout, c.fn);
    EXPECT_EQ(outcome(reply_of(post_mcp(ch.router, McpCall{tool_call("t")}))), c.outcome);
  }
  // Declared parameters are applied before the run.
  auto handler = std::make_shared<ScriptedHandler>(std::vector<HandlerParam>{param("a", K::Integer, true)});
  const std::vector<HandlerRecord> handlers{record("t", handler)};
  const Router router = mcp_router(handlers, open_ingress(), std::nullopt, nullptr);
  // The handler declares "a" as required and the call leaves it out. The error therefore comes
  // from the parameter step, and the zero count below proves that the handler was not entered.
  EXPECT_EQ(outcome(reply_of(post_mcp(router, McpCall{tool_call("t")}))), "-32603 missing required parameter: a");
  EXPECT_EQ(handler->calls.load(), 0);
}

// A caller without the role gets the same text as for a tool that does not exist, so the reply
// does not reveal that the tool is there. Only the log tells the cases apart: no claims gives the
// unauthenticated event, and claims with the wrong role give the forbidden one.
TEST(McpToolsCall, AGuardedToolLooksMissingToCallersWhoFailItsGuard) {
  Channel ch = channel(std::nullopt, 8192, nullptr, AuthGuard(AuthGuard::RequireRole{"admin"}));
  auto capture = CaptureSink::install();
  EXPECT_EQ(outcome(reply_of(post_mcp(ch.router, McpCall{tool_call("t")}))), "-32602 tool not found: t");
  EXPECT_EQ(capture->find("mcp.sse.guard.unauthenticated_denied (reported as tool-not-found)").size(), 1u);
  EXPECT_EQ(outcome(reply_of(post_mcp(ch.router, McpCall{tool_call("t"), {}, claims_of("bob", "user")}))),
            "-32602 tool not found: t");
  ASSERT_EQ(capture->find("mcp.sse.guard.forbidden_denied (reported as tool-not-found)").size(), 1u);
  // The subject goes into a separate Debug event, as a fingerprint and not as the plain "bob".
  // Logging the raw subject would break the comparison below.
  const auto subject = capture->find("mcp.sse.guard.forbidden_denied.subject");
  ASSERT_EQ(subject.size(), 1u);
  EXPECT_EQ(subject[0].level, Level::Debug);
  EXPECT_EQ(field(subject[0], "sub"), common::log_safety::fingerprint("bob"));
  EXPECT_EQ(field(subject[0], "tool"), "t");
  EXPECT_EQ(ch.handler->calls.load(), 0);
  // The same subject on the same router now carries the admin role and gets through, so the two
  // refusals above came from the guard and not from the tool's setup.
  EXPECT_EQ(outcome(reply_of(post_mcp(ch.router, McpCall{tool_call("t"), {}, claims_of("bob", "admin")}))), "{}");
}

TEST(McpToolsCall, TheGateRefusesInItsOrderAndNeverRunsTheHandler) {
  // The manager knows the tool but no case grants a scope for it, so a verified caller without
  // scopes is still denied. The cases that pass it share this one instance.
  auto permissions = std::make_shared<mcp::PermissionManager>();
  permissions->register_tool("tools", "t");
  mcp::McpGovernanceConfig tenants = allow_all();
  // One tenant grant is enough to make the enforcer ask for a tenant on a request, even though the
  // default policy allows the tool.
  tenants.tenant_grants["acme"] = {"t"};
  const std::string far = std::to_string(testing::kFarExp);

  struct Case {
    const char* what;
    McpGovernanceGate gate;
    std::string body;
    net::Headers headers;
    std::string outcome;
    std::string event;  // "" when the refusal logs nothing of the channel
  };
  // The first case has a permission manager and no token, so it would fail the caller check too;
  // its params error shows which check comes first. The second sets the self-assertion flag and is
  // still denied, since the permission manager wants an authenticated caller regardless. The blank
  // subject is passed as a backslash and a t, not as a raw tab, which JSON does not permit inside
  // a string.
  const Case cases[] = {
      {"params checked first", {enforcer(allow_all()), jwt_authenticator(), permissions, true},
       R"({"jsonrpc":"2.0","method":"tools/call","params":[],"id":1})", {},
       "-32602 missing 'name' parameter in tools/call", ""},
      {"permission manager, no token", {enforcer(allow_all()), jwt_authenticator(), permissions, true},
       tool_call("t"), {}, "-32000 permission denied: authenticated caller identity required",
       "mcp.sse.permissions.caller_unauthenticated_denied"},
      {"permission manager, no scope", {enforcer(allow_all()), jwt_authenticator(), permissions, false},
       tool_call("t"), bearer(testing::claims("u")),
       "-32000 permission denied: permission denied for tool 't' (scope_count=0)", "mcp.sse.permissions.tool_denied"},
      {"blank subject", {enforcer(allow_all()), jwt_authenticator(), nullptr, false}, tool_call("t"),
       bearer(testing::claims(" \\t ")),
       "-32000 governance blocked: verified caller has an empty subject; a non-empty principal identity is required "
       "to key authorization",
       "mcp.sse.governance.caller_empty_subject_denied"},
      {"no caller, self-assertion off", {enforcer(allow_all()), jwt_authenticator(), nullptr, false}, tool_call("t"),
       {},
       "-32000 governance blocked: authenticated caller identity required; no verified caller was supplied and "
       "self-asserted callers are not enabled (see McpGovernanceGate::allow_self_asserted_caller)",
       "mcp.sse.governance.caller_unauthenticated_denied"},
      {"an API key is no verified caller",
       {enforcer(allow_all()),
        std::make_shared<const McpAuthenticator>(
            McpAuthenticatorOptions{.enabled = true, .api_keys = std::vector<std::string>{"k"}}),
        nullptr, false},
       tool_call("t"), {{"Authorization", "Bearer k"}},
       "-32000 governance blocked: authenticated caller identity required; no verified caller was supplied and "
       "self-asserted callers are not enabled (see McpGovernanceGate::allow_self_asserted_caller)",
       "mcp.sse.governance.caller_unauthenticated_denied"},
      {"cost as text", {enforcer(allow_all()), nullptr, nullptr, true}, tool_call("t", R"("cost_estimate":"12")"), {},
       "-32000 governance blocked: cost_estimate is present but is not a number, so the spending limit cannot be "
       "evaluated",
       "mcp.sse.governance.cost_estimate_unreadable_denied"},
      {"tenant isolation, body tenant only", {enforcer(tenants), nullptr, nullptr, true},
       tool_call("t", R"("metadata":{"tenant_id":"acme"})"), {},
       "-32000 governance blocked: tenant isolation is enabled but the request carried no verified tenant; a network "
       "caller must present its tenant via the authenticated token, never the request body",
       "mcp.sse.governance.tenant_unresolved_denied"},
      {"blocked by default-deny", {enforcer({}), nullptr, nullptr, true}, tool_call("t"), {},
       "-32000 governance blocked: ", ""},
  };
  for (const auto& c : cases) {
    // A new sink and a new channel for each case keep the counts below to that case alone. Shared
    // ones would add up the events of cases that expect the same name.
    auto capture = CaptureSink::install();
    Channel ch = channel(c.gate);
    const std::string got = outcome(reply_of(post_mcp(ch.router, McpCall{c.body, c.headers})));
    // Only the start is compared, because the default-deny case stops at "governance blocked: "
    // and leaves the enforcer's own reason open. The full text is printed on a mismatch.
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.what << ": " << got;
    EXPECT_EQ(ch.handler->calls.load(), 0) << c.what;
    if (!c.event.empty()) {
      const auto events = capture->find(c.event);
      ASSERT_EQ(events.size(), 1u) << c.what;
      EXPECT_EQ(events[0].level, Level::Warn);
      EXPECT_EQ(events[0].target, "quorvel_vorda::mcp::sse");
      EXPECT_EQ(field(events[0], "tool"), "t");
    }
  }
}

// Uses two tool policies to reach the different verdicts. With max_cost at 10, the 80% mark is 8:
// a cost of 9 is above it and is flagged but still runs, while 12 is over the maximum and is
// blocked. A tool that requires approval is held, which also stops the run.
TEST(McpToolsCall, VerdictsGateTheRunByLevel) {
  mcp::McpToolPolicy held;
  held.tool_name = "t";
  held.requires_approval = true;
  mcp::McpGovernanceConfig holding = allow_all();
  holding.tool_policies["t"] = held;
  mcp::McpToolPolicy costly;
  costly.tool_name = "t";
  costly.max_cost = 10.0;
  mcp::McpGovernanceConfig flagging = allow_all();
  flagging.tool_policies["t"] = costly;

  struct Case {
    mcp::McpGovernanceConfig config;
    std::string body;
    std::string outcome;
  };
  const Case cases[] = {
      {allow_all(), tool_call("t"), "{}"},
      {flagging, tool_call("t", R"("cost_estimate":9)"), "{}"},       // flagged above 80%
      {flagging, tool_call("t", R"("cost_estimate":12)"), "-32000 governance blocked: "},
      {holding, tool_call("t"), "-32000 governance held: "},
  };
  for (const auto& c : cases) {
    Channel ch = channel(McpGovernanceGate{enforcer(c.config), nullptr, nullptr, true});
    const std::string got = outcome(reply_of(post_mcp(ch.router, McpCall{c.body})));
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.body << ": " << got;
    // A run is expected exactly when the outcome is "{}", so a verdict that refuses in the reply
    // but still runs the handler would be caught here.
    EXPECT_EQ(ch.handler->calls.load(), c.outcome == "{}" ? 1 : 0) << c.body;
  }
  EXPECT_TRUE(governance_level_allows("auto_approved"));
  EXPECT_TRUE(governance_level_allows("flagged"));
  EXPECT_FALSE(governance_level_allows("held"));
  // The level is compared with its case, so any spelling other than the lower-case one is refused.
  EXPECT_FALSE(governance_level_allows("Flagged"));
}

TEST(McpToolsCall, TheEnforcerSeesOnlyVerifiedIdentityFacts) {
  struct Case {
    const char* what;
    std::string more;
    net::Headers headers;
    std::string agent;
    std::string metadata;  // as the enforcer saw it (with its args_keys)
    std::optional<double> cost;
  };
  const std::string verified = testing::claims("u1", R"("tenant":"acme","clearance":"secret")");
  // A text agent_id at the top level beats the one in metadata, and a numeric one is skipped in
  // favour of it. Cost is taken from the top level only: 12 counts while the 99 stays behind as
  // plain metadata. Tenant and clearance in the body are stripped, and only a verified token can
  // put them back. Metadata that is a string is replaced by an object.
  const Case cases[] = {
      {"self-asserted beside metadata", R"("agent_id":"a1","metadata":{"agent_id":"a2","tenant_id":"evil"})", {},
       "a1", R"({"agent_id":"a2","args_keys":[]})", std::nullopt},
      {"numeric top-level agent", R"("agent_id":5,"metadata":{"agent_id":"a2"})", {}, "a2",
       R"({"agent_id":"a2","args_keys":[]})", std::nullopt},
      {"no agent at all", R"("arguments":{"x":1})", {}, "", R"({"args_keys":["x"]})", std::nullopt},
      {"cost at the top level", R"("cost_estimate":12,"metadata":{"cost_estimate":99})", {}, "",
       R"({"args_keys":[],"cost_estimate":99})", 12.0},
      {"verified tenant over a string metadata", R"("agent_id":"a1","metadata":"junk")", bearer(verified), "u1",
       R"({"args_keys":[],"caller_clearance":"secret","tenant_id":"acme"})", std::nullopt},
      {"verified caller without tenant", R"("metadata":{"tenant_id":"evil","caller_clearance":"top_secret"})",
       bearer(testing::claims("u2")), "u2", R"({"args_keys":[]})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto capture = CaptureSink::install();
    auto seen = enforcer(allow_all());
    Channel ch = channel(McpGovernanceGate{seen, jwt_authenticator(), nullptr, true});
    // A successful reply here is a JSON object, while an error starts with its negative code, so
    // the first character is enough to tell them apart.
    EXPECT_EQ(outcome(reply_of(post_mcp(ch.router, McpCall{tool_call("t", c.more), c.headers}))).substr(0, 1), "{")
        << c.what;
    const auto audit = seen->audit_entries();
    ASSERT_EQ(audit.size(), 1u) << c.what;
    EXPECT_EQ(audit[0].agent_id, c.agent) << c.what;
    EXPECT_EQ(core::json::write(audit[0].metadata), c.metadata) << c.what;
    EXPECT_EQ(audit[0].cost_estimate, c.cost) << c.what;
    const auto resolved = capture->find("mcp.sse.governance.caller_resolved");
    ASSERT_EQ(resolved.size(), 1u) << c.what;
    EXPECT_EQ(resolved[0].level, Level::Debug);
    EXPECT_EQ(field(resolved[0], "agent_id"), common::log_safety::fingerprint(c.agent)) << c.what;
    // In this table the cases with headers are exactly those with a verified token, so an empty
    // header list stands for a self-asserted caller. A case with a bad token would need a column
    // of its own.
    EXPECT_EQ(field(resolved[0], "source"), c.headers.empty() ? "self_asserted" : "verified") << c.what;
    EXPECT_EQ(field(resolved[0], "tool"), "<none>");
  }
}

TEST(McpToolsCall, AVerifiedTenantPassesTenantIsolation) {
  mcp::McpGovernanceConfig tenants = allow_all();
  tenants.tenant_grants["acme"] = {"t"};
  Channel ch = channel(McpGovernanceGate{enforcer(tenants), jwt_authenticator(), nullptr, false});
  // The tenant is given as the claim "tenant_id" here and as "tenant" in the identity test, so
  // both claim names have to keep working.
  EXPECT_EQ(outcome(reply_of(post_mcp(
                ch.router, McpCall{tool_call("t"), bearer(testing::claims("u", R"("tenant_id":"acme")"))}))),
            "{}");
  // A verified tenant without a grant is refused as well. The cut at 26 characters is the length
  // of the expected prefix, so the two must change together.
  EXPECT_EQ(outcome(reply_of(post_mcp(
                        ch.router, McpCall{tool_call("t"), bearer(testing::claims("u", R"("tenant_id":"other")"))})))
                .substr(0, 26),
            "-32000 governance blocked:");
}

TEST(McpToolsCall, MetadataAgentIdPrefersTheGivenText) {
  const auto params = core::json::read(R"({"metadata":{"agent_id":"m"}})");
  EXPECT_EQ(metadata_agent_id("top", *params), "top");
  EXPECT_EQ(metadata_agent_id(std::nullopt, *params), "m");
  // A number in metadata is not converted to text. It gives no agent, as do metadata that is not
  // an object and params that are absent.
  EXPECT_EQ(metadata_agent_id(std::nullopt, *core::json::read(R"({"metadata":{"agent_id":1}})")), std::nullopt);
  EXPECT_EQ(metadata_agent_id(std::nullopt, *core::json::read(R"({"metadata":"m"})")), std::nullopt);
  EXPECT_EQ(metadata_agent_id(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quorvel::vorda
