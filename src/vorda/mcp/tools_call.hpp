// "tools/call" on the platform's MCP channel: find the registered handler
// the request names, run it with the request's arguments, and answer its
// result as one text content item. With a governance gate every call first
// passes, in this order, the permission check, caller resolution, the cost
// estimate, the tenant check and the enforcer's decision. Fail-closed: any
// doubt about the caller, the tenant or the cost ends the call, and no
// refusal lets the handler run.
//
// Steps and their answers (events: target quorvel_vorda::mcp::sse, field
// tool = the requested name unless said otherwise; caller identities only
// as fingerprints):
//   1  params not an object with a string "name"    -32602 "missing 'name' parameter in tools/call"
//      (arguments: params.arguments as sent, {} when absent)
//   2  no gate: on at 9
//   3  PermissionManager::check_tool (verified caller only, logging on):
//      no verified caller, manager set   -32000 "permission denied: authenticated caller identity required"
//                                          WARN mcp.sse.permissions.caller_unauthenticated_denied
//      denied                             -32000 "permission denied: <reason>"
//                                          WARN mcp.sse.permissions.tool_denied
//   4  caller: a verified one with a blank subject (Unicode white space)
//        -32000 "governance blocked: verified caller has an empty subject; ..."
//        WARN mcp.sse.governance.caller_empty_subject_denied; else its
//        subject as sent (DEBUG mcp.sse.governance.caller_resolved: agent_id,
//        issuer, source "verified"); without one and self-assertion on,
//        metadata_agent_id of params.agent_id ("" when none; DEBUG
//        caller_resolved: agent_id, source "self_asserted"); else
//        -32000 "governance blocked: authenticated caller identity required; ..."
//        WARN mcp.sse.governance.caller_unauthenticated_denied
//   5  context: tool, agent, arguments, params.metadata (null when absent),
//      params.cost_estimate as a float; a cost that is not a number
//        -32000 "governance blocked: cost_estimate is present but is not a number, ..."
//        WARN mcp.sse.governance.cost_estimate_unreadable_denied
//   6  metadata tenant_id and caller_clearance set from the verified caller,
//      else removed: the body never names them
//   7  no verified tenant under tenant isolation
//        -32000 "governance blocked: tenant isolation is enabled but ..."
//        WARN mcp.sse.governance.tenant_unresolved_denied
//   8  the enforcer: auto_approved or flagged go on; otherwise
//        -32000 "governance <level>: <reason>"
//   9  the first handler of that name, else -32602 "tool not found: <name>"
//        DEBUG mcp.sse.tool_not_found
//   10 a guard without claims (WARN mcp.sse.guard.unauthenticated_denied
//      (reported as tool-not-found)) or with claims that fail it (WARN
//      mcp.sse.guard.forbidden_denied (reported as tool-not-found), DEBUG
//      ...forbidden_denied.subject with sub): the same answer as step 9
//   11 arguments through the MCP walker (mcp/sse_walker.hpp): -32602 with
//      the VordaError text ("invalid input: arguments must be a JSON
//      object", depth, fanout)
//   12 the handler (defaults applied, required parameters checked):
//      -32603 with the VordaError text
//   13 the result through value_to_json under response_fanout_limit:
//      -32602 with the depth or fanout text
//   14 {"content":[{"text":<compact JSON>,"type":"text"}]}
// (core's JSON writer cannot fail, so no serialisation failure is answered.)
//
// Thread safety: calls run concurrently, each on its own copies; the only
// wait is the handler's run.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "auth/jwt.hpp"
#include "mcp/caller_identity.hpp"
#include "mcp/json_rpc.hpp"
#include "vorda/mcp/mcp_channel.hpp"

namespace quorvel::vorda {

// The reply to one "tools/call" request, carrying its id. `caller` and
// `claims` may be null; everything referred to must outlive the call.
boost::asio::awaitable<quorvel::mcp::JsonRpcResponse> mcp_tools_call(const quorvel::mcp::JsonRpcRequest& request,
                                                            const McpChannelState& state,
                                                            const quorvel::mcp::CallerIdentity* caller,
                                                            const auth::jwt::JwtClaims* claims);

// `agent_id` when given; else params.metadata.agent_id when params is an
// object whose "metadata" is an object with a string "agent_id"; else none.
std::optional<std::string_view> metadata_agent_id(std::optional<std::string_view> agent_id,
                                                  const std::optional<core::Value>& params);

// True for "auto_approved" and "flagged".
bool governance_level_allows(std::string_view level) noexcept;

}  // namespace quorvel::vorda
