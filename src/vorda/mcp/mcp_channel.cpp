/*
 * Serves MCP over two HTTP routes. mcp_router takes a snapshot of the handlers and gate that both
 * routes share. A POST goes through mcp_message, which reads the body, works out the caller when
 * there is a gate, and hands the request to dispatch, which picks the reply by method name. Two
 * identities travel side by side: the caller found by the gate's authenticator, which permission
 * checks use, and the JWT claims attached to the request, which handler guards use.
 */
#include "vorda/mcp/mcp_channel.hpp"

#include <variant>

#include "core/value/json.hpp"
#include "vorda/mcp/channel_replies.hpp"
#include "vorda/mcp/origin_gate.hpp"
#include "vorda/mcp/tools_call.hpp"
#include "vorda/router/body.hpp"

namespace quorvel::vorda {

namespace {

namespace asio = boost::asio;
using core::Array;
using core::Value;
using core::ValueMap;
using quorvel::mcp::JsonRpcRequest;
using quorvel::mcp::JsonRpcResponse;

quorvel::mcp::AllowList allow_list(const std::set<std::string>& entries) { return quorvel::mcp::AllowList(entries.begin(), entries.end()); }

// The body as a JsonRpcRequest, or the framework's rejection. One pass over
// the text reads the record (a member given twice is refused there, which a
// parsed value could no longer tell); only a refused body is parsed again,
// to tell text that is no JSON (400) from JSON of the wrong shape (422).
Extracted<JsonRpcRequest> read_json_rpc_request(const Request& request) {
  auto body = required_json_body_text(request);
  if (auto* refused = std::get_if<Response>(&body)) return std::move(*refused);
  const std::string_view text = std::get<std::string_view>(body);
  auto read = quorvel::mcp::json_rpc_request_from_json(text);
  if (read) return std::move(read).value();
  // The text `{"id":1` fails this second read and gives 400. `{"id":1}` passes it, so its fault is
  // the shape, and the 422 carries the error of the first read.
  if (auto syntax = core::json::read(text); !syntax) return json_syntax_rejection(syntax.error().to_string());
  return json_shape_rejection(read.error().to_string());
}

Value input_schema(const HandlerFn& handler) {
  ValueMap properties;
  Array required;
  // Every parameter goes into `properties`, but only the required ones into `required`. A handler
  // without parameters still gets both members, empty.
  for (const HandlerParam& p : handler.params()) {
    ValueMap property{{"type", Value(p.param_type.json_type_name())}};
    if (p.description) property.insert("description", Value(*p.description));
    properties.insert(p.name, Value(std::move(property)));
    if (p.required) required.push_back(Value(p.name));
  }
  return Value(ValueMap{
      {"properties", Value(std::move(properties))}, {"required", Value(std::move(required))}, {"type", Value("object")}});
}

bool visible(const McpChannelState& state, const HandlerRecord& handler, const quorvel::mcp::CallerIdentity* caller,
             const auth::jwt::JwtClaims* claims) {
  // The guard comes first and looks only at the claims, never at `caller`. A guarded handler is
  // hidden when the request has no claims, even if the gate has verified a caller.
  if (handler.guard && (claims == nullptr || !handler.guard->check(*claims))) return false;
  if (!state.gate) return true;
  // A listing has no call arguments to judge, so the permission check gets a default Value in
  // their place.
  static const Value kNoParams;
  return quorvel::mcp::PermissionManager::check_tool(state.gate->permissions.get(), caller, kNoParams, false, handler.name, true)
      .proceeds();
}

// The arguments are references and raw pointers that this coroutine keeps using after it suspends,
// so the awaiting code must hold their targets until it finishes; mcp_message keeps them in its
// own frame. Names match exactly, so "Ping" ends in method not found.
asio::awaitable<JsonRpcResponse> dispatch(const JsonRpcRequest& request, const McpChannelState& state,
                                          const quorvel::mcp::CallerIdentity* caller, const auth::jwt::JwtClaims* claims) {
  const std::string_view method = request.method;
  if (method == "tools/call") co_return co_await mcp_tools_call(request, state, caller, claims);
  if (method == "tools/list") {
    co_return jsonrpc_result(request.id, Value(ValueMap{{"tools", Value(mcp_tool_entries(state, caller, claims))}}));
  }
  if (method == "ping") co_return mcp_ping(request);
  if (method == "initialize") co_return mcp_initialize(request);
  if (method == "prompts/list") co_return mcp_prompts_list(request.id);
  if (method == "prompts/get") co_return mcp_prompts_get(request);
  if (method == "resources/list") co_return mcp_resources_list(request.id);
  if (method == "resources/read") co_return mcp_resources_read(request);
  co_return mcp_method_not_found(request);
}

}  // namespace

McpIngressSettings mcp_ingress_settings(const VordaConfig& config) {
  // A configured fan-out of 0 becomes 1. mcp_router applies the same floor again, since settings
  // can also be filled in without this function.
  return McpIngressSettings{allow_list(config.mcp_allowed_origins), allow_list(config.mcp_allowed_hosts),
                            config.mcp_allow_absent_origin, std::max<std::size_t>(config.mcp_max_response_fanout, 1)};
}

std::optional<quorvel::mcp::CallerIdentity> authenticate_caller(const McpAuthenticator* authenticator,
                                                       std::optional<std::string_view> authorization) {
  if (authenticator == nullptr) return std::nullopt;
  auto outcome = authenticator->authenticate(authorization);
  // A failure and a success without an identity end alike, with no caller. A JWT without "sub"
  // does yield one, because its identity is "anonymous".
  if (!outcome || !outcome->identity) return std::nullopt;
  quorvel::mcp::CallerIdentity caller;
  caller.subject = std::move(*outcome->identity);
  caller.scopes = std::move(outcome->permissions);
  // The issuer is the name of the accepting method, "jwt", not the token's "iss" claim.
  caller.issuer = outcome->method.value_or(std::string());
  caller.tenant_id = std::move(outcome->tenant);
  caller.clearance = std::move(outcome->clearance);
  return caller;
}

Array mcp_tool_entries(const McpChannelState& state, const quorvel::mcp::CallerIdentity* caller,
                       const auth::jwt::JwtClaims* claims) {
  Array tools;
  for (const HandlerRecord& handler : state.handlers) {
    if (!visible(state, handler, caller, claims)) continue;
    ValueMap entry{{"inputSchema", input_schema(*handler.handler)}, {"name", Value(handler.name)}};
    if (handler.description && !handler.description->empty()) entry.insert("description", Value(*handler.description));
    tools.push_back(Value(std::move(entry)));
  }
  return tools;
}

Response mcp_sse_status(const McpChannelState& state) {
  const Value status(ValueMap{{"status", Value("connected")},
                              {"tools_available", Value(static_cast<std::int64_t>(state.handlers.size()))},
                              {"type", Value("mcp_sse")}});
  return Response::json(200, core::json::write(status));
}

// Both parameters are taken by value so that they live in the coroutine frame across suspensions.
// `rpc` refers into `read`, and the pointers given to dispatch lead to `caller` and into
// `request`, so all of these must stay in place until the reply is ready.
asio::awaitable<Response> mcp_message(std::shared_ptr<const McpChannelState> state, Request request) {
  auto read = read_json_rpc_request(request);
  if (auto* refused = std::get_if<Response>(&read)) co_return std::move(*refused);
  const JsonRpcRequest& rpc = std::get<JsonRpcRequest>(read);
  std::optional<quorvel::mcp::CallerIdentity> caller;
  // Without a gate the header is not looked at and the caller stays empty.
  if (state->gate) caller = authenticate_caller(state->gate->authenticator.get(), request.visible_header("authorization"));
  const auto* claims = request.extensions.get<auth::jwt::JwtClaims>();
  const JsonRpcResponse reply = co_await dispatch(rpc, *state, caller ? &*caller : nullptr, claims);
  // The HTTP status is 200 for JSON-RPC errors as well; a client finds them in the body. Only the
  // body rejections above return another status.
  co_return Response::json(200, reply.to_json());
}

Router mcp_router(std::span<const HandlerRecord> handlers, const McpIngressSettings& ingress,
                  std::optional<McpGovernanceGate> gate, HandlerConcurrencyLimit limit) {
  auto state = std::make_shared<McpChannelState>();
  // Copies the records, so `handlers` need not outlive this call, and a handler registered later
  // does not show up on these routes.
  state->handlers.assign(handlers.begin(), handlers.end());
  state->gate = std::move(gate);
  state->response_fanout_limit = std::max<std::size_t>(ingress.max_response_fanout, 1);
  // From here on the state is reachable only as const. Each service captures its own shared_ptr,
  // which keeps the state alive as long as the service.
  std::shared_ptr<const McpChannelState> shared = std::move(state);
  const Layer gate_layer = mcp_origin_gate(std::make_shared<const McpOriginGateState>(
      McpOriginGateState{ingress.allowed_origins, ingress.allowed_hosts, ingress.allow_absent_origin}));

  Service post = [shared](Request request) { return mcp_message(shared, std::move(request)); };
  // The POST service alone: the route's 405 answer takes no permit.
  if (limit) post = concurrency_limit_layer(std::move(limit))(std::move(post));
  MethodRouter message;
  message.on(HttpMethod::Post, std::move(post));
  // The gate goes on after the limit and so around it: a request it refuses does not wait for a
  // permit.
  message.layer(gate_layer);
  MethodRouter status;
  // Unlike the POST lambda, this one is itself a coroutine and reads `shared` from the stored
  // closure when it runs, so the service must still exist at that point.
  status.on(HttpMethod::Get, [shared](Request) -> asio::awaitable<Response> { co_return mcp_sse_status(*shared); });
  status.layer(gate_layer);

  Router router;
  // Two fixed templates on a new router: neither can conflict.
  (void)router.route("/mcp/message", std::move(message));
  (void)router.route("/mcp/sse", std::move(status));
  return router;
}

}  // namespace quorvel::vorda
