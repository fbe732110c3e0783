// A fuzz target for POST /mcp/message behind its gate: an input's first
// bytes pick the Origin, Host, Authorization and Content-Type headers and
// whether the request carries JWT claims, the rest is the body. Every
// answer must be one of the gate's 403s, one of the framework's plain-text
// rejections, or a 200 JSON-RPC reply with the request's id, exactly one of
// result and error, and a code of the channel's. In the test suite it runs
// a fixed corpus and seeded random inputs; for long runs build it by hand
// with libFuzzer and -DQUORVEL_MCP_MESSAGE_LIBFUZZER, as json_body_fuzz_test
// says, linking the vorda and mcp libraries.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.hpp"
#include "common/log.hpp"
#include "core/value/json.hpp"
#include "mcp/json_rpc.hpp"
#include "support/router_probe.hpp"
#include "vorda/mcp/mcp_channel.hpp"

namespace {

namespace json = quorvel::core::json;
namespace qmcp = quorvel::mcp;
using quorvel::Result;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using quorvel::vorda::AuthGuard;
using quorvel::vorda::HandlerFn;
using quorvel::vorda::HandlerParam;
using quorvel::vorda::HandlerRecord;
using quorvel::vorda::McpAuthenticator;
using quorvel::vorda::McpAuthenticatorOptions;
using quorvel::vorda::McpGovernanceGate;
using quorvel::vorda::McpIngressSettings;
using quorvel::vorda::ParamType;
using quorvel::vorda::Request;
using quorvel::vorda::Response;
using quorvel::vorda::Router;
using quorvel::vorda::VordaError;
using quorvel::vorda::mcp_router;
namespace kit = quorvel::vorda::testing;

// Used both to sign the tokens and to configure the gated router's authenticator, so the two must
// stay the same or no token would verify.
constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

// Returns its inputs as the result, so the fuzzer's arguments flow back into the reply and have to
// survive serialization there.
class Echo final : public HandlerFn {
 public:
  explicit Echo(std::vector<HandlerParam> params) : params_(std::move(params)) {}
  boost::asio::awaitable<Result<Value, VordaError>> call(ValueMap inputs) const override {
    co_return Value(std::move(inputs));
  }
  std::vector<HandlerParam> params() const override { return params_; }

 private:
  std::vector<HandlerParam> params_;
};

// Returns an empty string if encoding fails. The header built from it would then hold no token,
// and the cases that need a verified caller would silently stop covering that path.
std::string token(std::string_view claims) {
  quorvel::auth::jwt::Header header;
  auto t = quorvel::auth::jwt::encode(header, claims, quorvel::auth::jwt::Key::hmac(kSecret));
  return t ? *t : std::string();
}

// Both routers serve the same three handlers, so a difference between their answers comes from
// ingress and governance. The tools differ in what can refuse a call: nothing, a required integer
// argument, or a role.
struct Fixture {
  Router open;   // wildcard origin, no gate
  Router gated;  // one listed origin and host, a full governance gate
  Fixture() {
    HandlerParam a;
    a.name = "a";
    a.param_type = ParamType::Kind::Integer;
    a.required = true;
    std::vector<HandlerRecord> handlers{
        {"echo", "echoes", std::make_shared<Echo>(std::vector<HandlerParam>{}), std::nullopt},
        {"needs_a", std::nullopt, std::make_shared<Echo>(std::vector<HandlerParam>{a}), std::nullopt},
        {"admin", std::nullopt, std::make_shared<Echo>(std::vector<HandlerParam>{}),
         AuthGuard(AuthGuard::RequireRole{"admin"})},
    };
    McpIngressSettings open_ingress;
    open_ingress.allowed_origins = {"*"};
    // The generators below send arrays of five elements such as [1,2,3,4,5], one more than this
    // limit, so the open router sees arguments on both sides of it.
    open_ingress.max_response_fanout = 4;
    open = mcp_router(handlers, open_ingress, std::nullopt, nullptr);

    qmcp::McpGovernanceConfig config;
    config.default_policy = qmcp::DefaultPolicy::Allow;
    // Tenant "acme" is granted only "echo", while the permission "all" registered below covers the
    // three tools. A caller can therefore hold the permission for a tool that its tenant was not
    // granted.
    config.tenant_grants["acme"] = {"echo"};
    auto permissions = std::make_shared<qmcp::PermissionManager>();
    permissions->register_many("all", std::vector<std::string>{"echo", "needs_a", "admin"});
    McpGovernanceGate gate;
    gate.enforcer = std::make_shared<const qmcp::McpGovernanceEnforcer>(*qmcp::McpGovernanceEnforcer::create(config));
    gate.authenticator = std::make_shared<const McpAuthenticator>(McpAuthenticatorOptions{
        .enabled = true, .api_keys = std::vector<std::string>{"key-1"}, .jwt_secret = std::string(kSecret)});
    gate.permissions = permissions;
    gate.allow_self_asserted_caller = true;
    McpIngressSettings listed;
    listed.allowed_origins = {"https://a.example"};
    listed.allowed_hosts = {"h:1"};
    gated = mcp_router(handlers, listed, gate, nullptr);
  }
};

// Built on first use and then kept for the whole run, so the routers are not rebuilt for each
// input. State held by the gate lasts from one input to the next.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// One entry equals the listed origin; the others differ from it in letter case, by a trailing byte
// or entirely. Adding or removing entries in these tables changes which headers a selector byte
// stands for, including the fixed values used in the test.
const std::array<std::optional<std::string>, 6> kOrigins = {
    std::nullopt, "https://a.example", "https://A.example", "*", "https://a.example\x80", "null"};
const std::array<std::optional<std::string>, 4> kHosts = {std::nullopt, "h:1", "h", "h:1\x7f"};
const std::array<std::optional<std::string>, 4> kContentTypes = {"application/json", std::nullopt, "text/plain",
                                                                 "application/vnd.x+json"};

// A function-local table, so the tokens are signed at first use and not during static
// initialization. It mixes an API key, a full token, a token with a blank subject, one whose
// tenant_id is a number, and two headers that are not usable bearer tokens.
const std::vector<std::optional<std::string>>& authorizations() {
  static const std::vector<std::optional<std::string>> all = {
      std::nullopt,
      "Bearer key-1",
      "Bearer " + token(R"({"sub":"u","exp":4102444800,"permissions":["all"],"tenant_id":"acme"})"),
      "Bearer " + token(R"({"sub":" ","exp":4102444800,"permissions":["all"]})"),
      "Bearer " + token(R"({"exp":4102444800,"tenant_id":5})"),
      "BEARER x",
      "Bearer \x80",
  };
  return all;
}

// Returns an empty string when the answer fits the input, otherwise a short description of the
// mismatch. It parses the body again on its own and checks that the status agrees, so a wrong
// rejection is caught as well as a malformed reply.
std::string answer_problem(const Response& r, const std::string& body, const std::optional<std::string>& type) {
  auto plain = [&](std::string_view prefix) -> std::string {
    if (r.header("content-type") != "text/plain; charset=utf-8") return "rejection not plain text";
    if (r.body.compare(0, prefix.size(), prefix) != 0) return "rejection text " + r.body;
    return {};
  };
  switch (r.status) {
    case 403:
      if (r.body != "origin not allowed" && r.body != "origin required" && r.body != "host not allowed")
        return "gate text " + r.body;
      // The empty prefix matches any text, which leaves only the content-type check; the body was
      // compared in full just above.
      return plain("");
    case 415:
      // Only a missing type or one starting with "text" may lead to 415. This makes
      // "application/vnd.x+json" count as JSON, as "application/json" does.
      if (type && !type->starts_with("text")) return "415 for a JSON content type";
      return plain("Expected request with `Content-Type: application/json`");
    case 400:
      if (json::read(body)) return "400 for JSON text";
      return plain("Failed to parse the request body as JSON: ");
    case 422:
      // A 422 is right only in the gap between two readers: the text must parse as JSON and yet
      // not be a request. Failing the first calls for 400, and passing both calls for a reply.
      if (!json::read(body) || qmcp::json_rpc_request_from_json(body)) return "422 for a body that is no shape error";
      return plain("Failed to deserialize the JSON body into the target type: ");
    case 200: break;
    default: return "status " + std::to_string(r.status);
  }
  auto request = qmcp::json_rpc_request_from_json(body);
  if (!request) return "200 for an unreadable request";
  auto reply = qmcp::json_rpc_response_from_json(r.body);
  if (!reply) return "reply does not read back: " + r.body;
  if (reply->id != request->id) return "reply id differs: " + r.body;
  // Equal flags mean that both members are present or both are absent, and each of these is an
  // invalid reply.
  if (reply->result.has_value() == reply->error.has_value()) return "not exactly one of result and error";
  if (reply->error) {
    const int code = reply->error->code;
    if (code != -32601 && code != -32602 && code != -32603 && code != -32000) return "code " + std::to_string(code);
    if (reply->error->data) return "error with data";
    // The method name must come back unchanged, even after random bytes have altered it.
    if (code == -32601 && reply->error->message != "method not found: " + request->method) return "-32601 text";
  }
  // Serializing the parsed reply must reproduce the body byte for byte, which catches extra
  // members, odd member order and number forms that the parser would tolerate.
  if (r.body != reply->to_json()) return "reply not in its canonical form: " + r.body;
  return {};
}

// What the random run reached, so a generator that stops reaching the
// dispatch fails the test instead of passing vacuously.
struct Reached {
  int replies = 0;
  int tool_results = 0;
  int refusals = 0;
};
Reached reached;

// The selector picks the headers by mixed radix, origin by 6, host by 4, type by 4, so they repeat
// every 96 values; its top bit picks the router. For 199: 199 % 6 is 1, the listed origin; 199 / 6
// is 33 and 33 % 4 is 1, the listed host; 199 / 24 is 8 and 8 % 4 is 0, JSON; and 0x80 is set, so
// the gated router is used.
std::string check(std::uint8_t selector, std::uint8_t auth, std::string body) {
  const Fixture& f = fixture();
  quorvel::net::Headers headers;
  const auto& origin = kOrigins[selector % kOrigins.size()];
  const auto& host = kHosts[(selector / 6) % kHosts.size()];
  const auto& type = kContentTypes[(selector / 24) % kContentTypes.size()];
  const auto& authorization = authorizations()[auth % authorizations().size()];
  if (origin) headers.push_back({"Origin", *origin});
  if (host) headers.push_back({"Host", *host});
  if (type) headers.push_back({"Content-Type", *type});
  if (authorization) headers.push_back({"Authorization", *authorization});
  // The body is copied into the request, not moved, because answer_problem needs it again
  // afterwards.
  Request request = kit::request("POST", "/mcp/message", std::move(headers), body);
  // Bit 0x80 attaches claims directly to the request, independent of the Authorization header, and
  // bit 0x40 then decides between admin and user. Without 0x80, bit 0x40 still influences which
  // header is chosen but no role.
  if (auth & 0x80) {
    quorvel::auth::jwt::JwtClaims claims;
    claims.sub = "u";
    claims.role = (auth & 0x40) ? "admin" : "user";
    request.extensions.insert(std::move(claims));
  }
  const Router& router = (selector & 0x80) ? f.gated : f.open;
  const Response r = kit::run(router, std::move(request));
  if (r.status == 200) ++reached.replies;
  if (r.status == 403) ++reached.refusals;
  if (r.body.find(R"("result":{"content")") != std::string::npos) ++reached.tool_results;
  return answer_problem(r, body, type);
}

std::string check_input(const std::uint8_t* data, std::size_t size) {
  // Two bytes are needed for selector and auth. Shorter inputs count as passing, and an input of
  // exactly two bytes tests the empty body.
  if (size < 2) return {};
  return check(data[0], data[1], std::string(reinterpret_cast<const char*>(data + 2), size - 2));
}

}  // namespace

extern "C" int quorvel_fuzz_mcp_message(const std::uint8_t* data, std::size_t size) {
  // A fuzzer notices a failure by the process dying, so a mismatch has to abort; returning a value
  // would go unnoticed.
  if (!check_input(data, size).empty()) std::abort();
  return 0;
}

#ifdef QUORVEL_MCP_MESSAGE_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quorvel_fuzz_mcp_message(data, size);
}
#else
#include <gtest/gtest.h>

namespace {

// The last two names are not methods of the channel and lead to method-not-found replies.
const std::vector<std::string> kMethods = {"ping",         "initialize",     "tools/list",     "tools/call",
                                           "prompts/list", "prompts/get",    "resources/list", "resources/read",
                                           "Ping",         "notifications/initialized"};
// Used for ids, params and single params members alike. It includes the largest signed 64-bit
// integer and a value beyond it, so as an id some of these are accepted and others must give 422.
const std::vector<std::string> kValues = {"null", "true", "1", "-1", "1.5", "\"s\"", "[]", "{}", "[1,2,3,4,5]",
                                          "9223372036854775807", "18446744073709551615", "\"\\u0000\""};

std::string pick(std::mt19937& rng, const std::vector<std::string>& from) { return from[rng() % from.size()]; }

std::string random_params(std::mt19937& rng) {
  static const std::vector<std::string> names = {"\"echo\"", "\"needs_a\"", "\"admin\"", "\"nope\"", "5", "null"};
  std::string out = "{";
  std::vector<std::string> members;
  // A name is present three times in four, and half of those are simply "echo", so that enough
  // calls reach a handler instead of ending at an unknown tool.
  if (rng() % 4 != 0) members.push_back("\"name\":" + (rng() % 2 ? std::string("\"echo\"") : pick(rng, names)));
  if (rng() % 2) members.push_back("\"arguments\":" + (rng() % 2 ? std::string(R"({"a":1,"b":[1,2,3,4,5]})") : pick(rng, kValues)));
  if (rng() % 4 == 0) members.push_back("\"cost_estimate\":" + pick(rng, kValues));
  if (rng() % 4 == 0) members.push_back(R"("metadata":{"agent_id":"m","tenant_id":"acme"})");
  if (rng() % 4 == 0) members.push_back("\"agent_id\":" + pick(rng, kValues));
  if (rng() % 4 == 0) members.push_back("\"protocolVersion\":" + (rng() % 2 ? std::string("\"2024-11-05\"") : pick(rng, kValues)));
  if (rng() % 4 == 0) members.push_back("\"uri\":" + pick(rng, kValues));
  // The comma goes before each member but the first, so an empty list still gives a valid "{}".
  for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
  return out + "}";
}

std::string random_request(std::mt19937& rng) {
  // Two in five requests are tools/call outright, and the pick adds a tenth of the other three
  // fifths, so about 46 percent take the longest path.
  const std::string method = rng() % 5 < 2 ? std::string("tools/call") : pick(rng, kMethods);
  std::vector<std::string> members = {"\"jsonrpc\":\"2.0\"", "\"method\":\"" + method + "\""};
  if (rng() % 3) members.push_back("\"params\":" + (rng() % 5 ? random_params(rng) : pick(rng, kValues)));
  if (rng() % 4) members.push_back("\"id\":" + pick(rng, kValues));
  // An unknown member makes the request a shape error, so it is added rarely; otherwise most
  // inputs would stop at 422.
  if (rng() % 15 == 0) members.push_back("\"extra\":1");
  // Drops one arbitrary member, possibly jsonrpc or method. The list holds at least those two
  // here, so the modulo is never taken by zero.
  if (rng() % 15 == 0) members.erase(members.begin() + static_cast<long>(rng() % members.size()));
  std::shuffle(members.begin(), members.end(), rng);
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
  return out + "}";
}

TEST(McpMessageFuzz, CorpusAndRandomRequestsGetTypedRepliesOrRejections) {
  // Refused authentication logs warnings, and with thousands of requests these would drown the
  // test output.
  quorvel::common::log::set_stderr_level(quorvel::common::log::Level::Error);
  const std::vector<std::string> corpus = {
      "", "null", "{}", "[]", R"(["2.0","ping"])", R"(["2.0","ping",null,1,5])",
      R"({"jsonrpc":"2.0","method":"ping","id":1})", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"},"id":"x"})",
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"admin"},"id":2})",
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"needs_a","arguments":{"a":1}},"id":3})",
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo","arguments":{"k":[1,2,3,4,5]}},"id":4})",
      R"({"jsonrpc":2,"method":"ping"})", R"({"jsonrpc":"2.0","method":"ping","id":{}})",
      std::string(300, '['), "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\x00",
  };
  for (const auto& body : corpus) {
    for (unsigned selector = 0; selector < 256; selector += 7) {
      // Steps of 37 give seven auth values whose remainders modulo 7 are 0, 2, 4, 6, 1, 3 and 5,
      // so each Authorization entry is used. 148, 185 and 222 also set the claims bit, and 222
      // adds the admin role.
      for (unsigned auth = 0; auth < 256; auth += 37) {
        ASSERT_EQ(check(static_cast<std::uint8_t>(selector), static_cast<std::uint8_t>(auth), body), "")
            << ::testing::PrintToString(body) << " selector " << selector << " auth " << auth;
      }
    }
  }
  // The corpus run above has already raised the counters; without this reset it could help satisfy
  // the minimums meant for the random run.
  reached = {};
  std::mt19937 rng(20250612);
  for (int i = 0; i < 10000; ++i) {
    std::string body = random_request(rng);
    if (rng() % 5 == 0) {
      // Overwrites one to three bytes, since k starts at 0, 1 or 2 and the loop includes 0. The
      // body is never empty because it has at least its braces.
      for (int k = static_cast<int>(rng() % 3); k >= 0; --k) body[rng() % body.size()] = static_cast<char>(rng() % 256);
    }
    // Mostly past the gate, so the dispatch sees it: 199 is the listed
    // origin and host with JSON on the governed router, 0 JSON on the open
    // one.
    const unsigned roll = rng() % 4;
    // Half of the requests use 199, a quarter use 0, and a quarter take any selector so that the
    // gate's refusals are reached too.
    const std::uint8_t selector = roll == 0 ? static_cast<std::uint8_t>(rng()) : roll == 1 ? std::uint8_t{0} : std::uint8_t{199};
    const std::uint8_t auth = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(check(selector, auth, body), "") << ::testing::PrintToString(body) << " selector " << int(selector);
  }
  // The minimums are far below 10000, so they leave room for changes in the mix and fail only when
  // a whole class of answers nearly disappears.
  EXPECT_GT(reached.replies, 1000);
  EXPECT_GT(reached.tool_results, 50);
  EXPECT_GT(reached.refusals, 100);
}

}  // namespace
#endif
