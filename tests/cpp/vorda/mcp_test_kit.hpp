// What the MCP channel's tests share: scripted handlers, handler records,
// one JSON-RPC exchange through a router, and the reply read back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value/json.hpp"
#include "auth_test_support.hpp"
#include "support/guard_claims.hpp"
#include "vorda/mcp/mcp_channel.hpp"

namespace quorvel::vorda::testing {

// Runs `fn` on its inputs; counts its calls and keeps the last inputs.
class ScriptedHandler final : public HandlerFn {
 public:
  using Fn = std::function<Result<core::Value, VordaError>(const core::ValueMap&)>;
  explicit ScriptedHandler(std::vector<HandlerParam> params = {}, Fn fn = nullptr)
      : params_(std::move(params)), fn_(std::move(fn)) {}
  boost::asio::awaitable<Result<core::Value, VordaError>> call(core::ValueMap inputs) const override {
    ++calls;
    last = core::Value(inputs);
    if (fn_) co_return fn_(inputs);
    co_return core::Value(std::move(inputs));
  }
  std::vector<HandlerParam> params() const override { return params_; }
  mutable std::atomic<int> calls{0};
  mutable core::Value last;

 private:
  std::vector<HandlerParam> params_;
  Fn fn_;
};

inline HandlerParam param(std::string name, ParamType type, bool required = false,
                          std::optional<std::string> description = std::nullopt) {
  HandlerParam p;
  p.name = std::move(name);
  p.param_type = type;
  p.required = required;
  p.description = std::move(description);
  return p;
}

inline HandlerRecord record(std::string name, std::shared_ptr<const HandlerFn> handler,
                            std::optional<AuthGuard> guard = std::nullopt,
                            std::optional<std::string> description = std::nullopt) {
  return HandlerRecord{std::move(name), std::move(description), std::move(handler), std::move(guard)};
}

// Ingress that admits every origin and host.
inline McpIngressSettings open_ingress(std::size_t fanout = 8192) {
  McpIngressSettings s;
  s.allowed_origins = {"*"};
  s.max_response_fanout = fanout;
  return s;
}

struct McpCall {
  std::string body;
  net::Headers headers = {};
  std::optional<auth::jwt::JwtClaims> claims = std::nullopt;
};

// POST /mcp/message with exactly these headers.
inline Request mcp_request(net::Headers headers, std::string body) {
  Request r;
  r.method = "POST";
  r.target = "/mcp/message";
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// POST /mcp/message with a JSON body; `claims` as the JWT layer would have
// attached them.
inline Response post_mcp(const Router& router, McpCall call) {
  net::Headers headers = std::move(call.headers);
  headers.push_back({"Content-Type", "application/json"});
  Request r = mcp_request(std::move(headers), std::move(call.body));
  if (call.claims) r.extensions.insert(std::move(*call.claims));
  return run(router, std::move(r));
}

// The reply's JSON; fails the test when the answer is not a 200 JSON-RPC
// reply.
inline core::Value reply_of(const Response& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  auto v = core::json::read(r.body);
  EXPECT_TRUE(v.ok()) << r.body;
  return v ? *v : core::Value();
}

// The error object's "code" and "message" as "<code> <message>", or "ok".
inline std::string error_of(const core::Value& reply) {
  const core::Value* e = reply.as_object() ? reply.as_object()->get("error") : nullptr;
  if (e == nullptr) return "ok";
  const auto& m = *e->as_object();
  return std::to_string(*m.get("code")->as_integer()) + " " + m.get("message")->as_string()->str();
}

inline std::string tool_call(std::string_view name, std::string_view more = "", std::string_view id = "1") {
  std::string params = "{\"name\":\"" + std::string(name) + "\"";
  if (!more.empty()) params += "," + std::string(more);
  params += "}";
  return R"({"jsonrpc":"2.0","method":"tools/call","params":)" + params + ",\"id\":" + std::string(id) + "}";
}

}  // namespace quorvel::vorda::testing
