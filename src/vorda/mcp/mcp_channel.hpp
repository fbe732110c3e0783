// The platform's MCP channel: every registered handler offered as an MCP
// tool over the platform's own HTTP server, one JSON-RPC 2.0 request per
// POST /mcp/message answered in the HTTP response, and GET /mcp/sse, which
// answers a status object and streams nothing. The channel keeps no
// sessions and remembers nothing between requests; "initialize" changes
// nothing and every method works without it.
//
//   Router mcp = mcp_router(handlers, ingress, gate, handler_concurrency_limit(config));
//   QV_TRY(platform_router.merge(std::move(mcp)));
//
// POST /mcp/message, in order: the body is read as a JsonRpcRequest (the
// framework's plain-text rejections: 415 without a JSON Content-Type, 413
// past the body limit, 400 "Failed to parse the request body as JSON: ..."
// for malformed JSON, 422 "Failed to deserialize the JSON body into the
// target type: ..." for JSON of the wrong shape: a fifth member, a missing
// jsonrpc or method, an id that is neither an int64 nor a string); with a
// gate, the caller is authenticated (authenticate_caller; a failure only
// leaves the request without a verified caller); the method is dispatched
// by exact name:
//   "ping" {}; "initialize" (channel_replies.hpp); "tools/list" the tool
//   entries the caller may see; "tools/call" (tools_call.hpp);
//   "prompts/list" {"prompts":[]}, "resources/list" {"resources":[]};
//   "prompts/get", "resources/read" always -32602; anything else (a
//   notification too) -32601 "method not found: <method>".
// Every request gets exactly one reply, 200 application/json, carrying its
// id (null when it had none). The "jsonrpc" text is read, never checked.
//
// Both routes sit behind the Origin and Host gate (origin_gate.hpp); with a
// worker limit, POST /mcp/message alone also waits for a permit of it, the
// one the API channel's handlers share.
//
// Thread safety: the channel state is a snapshot taken when the routes are
// built and only read afterwards, so requests run concurrently without a
// lock; handlers, authenticator, permission manager and enforcer must
// accept concurrent use.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "auth/jwt.hpp"
#include "mcp/auth/permission_manager.hpp"
#include "mcp/caller_identity.hpp"
#include "mcp/governance/enforcer.hpp"
#include "mcp/http_allow_lists.hpp"
#include "mcp/json_rpc.hpp"
#include "vorda/handler/concurrency_limit.hpp"
#include "vorda/mcp/mcp_authenticator.hpp"
#include "vorda/mcp/mcp_governance_gate.hpp"
#include "vorda/platform/vorda.hpp"
#include "vorda/router/request.hpp"
#include "vorda/router/response.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// The MCP part of VordaConfig.
struct McpIngressSettings {
  quorvel::mcp::AllowList allowed_origins;
  quorvel::mcp::AllowList allowed_hosts;
  bool allow_absent_origin = false;
  std::size_t max_response_fanout = 8192;  // at least 1
};

// From the configuration's mcp_* fields.
McpIngressSettings mcp_ingress_settings(const VordaConfig& config);

struct McpChannelState {
  std::vector<HandlerRecord> handlers;  // registration order; the handlers shared
  std::optional<McpGovernanceGate> gate;
  std::size_t response_fanout_limit = 8192;
};

// POST /mcp/message and GET /mcp/sse over a snapshot of `handlers`, behind
// the gate of `ingress`, the POST route under `limit` when one is given.
Router mcp_router(std::span<const HandlerRecord> handlers, const McpIngressSettings& ingress,
                  std::optional<McpGovernanceGate> gate, HandlerConcurrencyLimit limit);

// GET /mcp/sse: 200 {"status":"connected","tools_available":<handlers>,
// "type":"mcp_sse"}; guards and permissions do not reduce the count.
Response mcp_sse_status(const McpChannelState& state);

// POST /mcp/message as above. Never fails: every failure is an answer.
boost::asio::awaitable<Response> mcp_message(std::shared_ptr<const McpChannelState> state, Request request);

// The verified caller of a request: none without an authenticator, when
// authentication fails, or when it succeeds without an identity (an API
// key, a disabled authenticator). Otherwise the identity as subject, the
// permissions as scopes, the tenant and clearance, and the accepting method
// ("jwt") as issuer.
std::optional<quorvel::mcp::CallerIdentity> authenticate_caller(const McpAuthenticator* authenticator,
                                                       std::optional<std::string_view> authorization);

// The tools/list entries, in handler order: a guarded handler only when
// `claims` meet its guard; with a gate, only the handlers the permission
// manager does not refuse the caller (none at all for a manager and no
// verified caller). Each entry {"description" (when not empty),
// "inputSchema","name"}; the schema {"properties":{<param>:{"description"
// (when given),"type"}},"required":[<required params in order>],
// "type":"object"}, types by ParamType::json_type_name.
core::Array mcp_tool_entries(const McpChannelState& state, const quorvel::mcp::CallerIdentity* caller,
                             const auth::jwt::JwtClaims* claims);

}  // namespace quorvel::vorda
