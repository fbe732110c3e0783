/*
 * Carries a tools/call request from its params to a JSON-RPC reply. mcp_tools_call reads the name
 * and arguments, lets the optional gate refuse, finds the handler and tests its guard, and only
 * then converts the arguments, runs the handler and converts its result. The gate looks at
 * permissions, caller identity, cost estimate, tenant and the enforcer's decision, in that order,
 * and the first refusal ends the call before a handler runs. `caller` feeds the gate while
 * `claims` feed the guard, so the two are separate inputs.
 */
#include "vorda/mcp/tools_call.hpp"

#include "common/async/clock.hpp"
#include "common/fingerprint.hpp"
#include "common/log.hpp"
#include "common/white_space.hpp"
#include "core/value/json.hpp"
#include "vorda/mcp/channel_replies.hpp"
#include "vorda/mcp/origin_gate.hpp"
#include "vorda/mcp/sse_walker.hpp"

namespace quorvel::vorda {

namespace {

namespace log = common::log;
using common::log_safety::fingerprint;
using core::Array;
using core::Value;
using core::ValueMap;
using quorvel::mcp::JsonRpcResponse;

constexpr std::string_view kEmptySubject =
    "governance blocked: verified caller has an empty subject; a non-empty principal identity is required to key "
    "authorization";
constexpr std::string_view kCallerRequired =
    "governance blocked: authenticated caller identity required; no verified caller was supplied and self-asserted "
    "callers are not enabled (see McpGovernanceGate::allow_self_asserted_caller)";
constexpr std::string_view kTenantUnresolved =
    "governance blocked: tenant isolation is enabled but the request carried no verified tenant; a network caller "
    "must present its tenant via the authenticated token, never the request body";

// Gives null both for a missing key and for a value that is not an object, so callers need no type
// check of their own.
const Value* member(const Value& v, std::string_view key) {
  const ValueMap* map = v.as_object();
  return map == nullptr ? nullptr : map->get(key);
}

void warn(std::string_view message, std::string_view tool) {
  log::warn(kMcpSseTarget, message, {{"tool", std::string(tool)}});
}

// Steps 3 to 8; nothing when the call may go on, else the refusal.
std::optional<JsonRpcResponse> governance_refusal(const McpGovernanceGate& gate, const quorvel::mcp::JsonRpcRequest& request,
                                                  const quorvel::mcp::CallerIdentity* caller, std::string_view tool,
                                                  const Value& arguments) {
  // Static, so that `params` can be a plain reference in either case without copying the request's
  // value.
  static const Value kNoParams;
  const Value& params = request.params ? *request.params : kNoParams;
  const quorvel::mcp::PermissionOutcome permission =
      quorvel::mcp::PermissionManager::check_tool(gate.permissions.get(), caller, params, false, tool, false);
  // This stage can only refuse. A gate without a permission manager, or a permitted tool, still
  // has to pass the governance checks below.
  switch (permission.kind) {
    case quorvel::mcp::PermissionOutcome::Kind::NotConfigured:
    case quorvel::mcp::PermissionOutcome::Kind::Allowed: break;
    case quorvel::mcp::PermissionOutcome::Kind::Unauthenticated:
      warn("mcp.sse.permissions.caller_unauthenticated_denied", tool);
      return jsonrpc_server_error(request.id, "permission denied: authenticated caller identity required");
    case quorvel::mcp::PermissionOutcome::Kind::Denied:
      warn("mcp.sse.permissions.tool_denied", tool);
      return jsonrpc_server_error(request.id, "permission denied: " + permission.to_string());
  }

  quorvel::mcp::McpActionContext ctx;
  if (caller != nullptr) {
    // A blank subject such as "  " ends the call even when self-asserted callers are enabled: a
    // verified caller never falls back to the identity in the body. Trimming serves the test only;
    // agent_id keeps the subject as given.
    if (common::trim_white_space(caller->subject).empty()) {
      warn("mcp.sse.governance.caller_empty_subject_denied", tool);
      return jsonrpc_server_error(request.id, std::string(kEmptySubject));
    }
    ctx.agent_id = caller->subject;
    log::debug(kMcpSseTarget, "mcp.sse.governance.caller_resolved",
               {{"agent_id", fingerprint(ctx.agent_id)}, {"issuer", caller->issuer}, {"source", "verified"}});
  } else if (gate.allow_self_asserted_caller) {
    // A top-level agent_id wins over metadata.agent_id. Both are views into the request's params,
    // hence the copy into the context.
    const auto* top = params_string(request.params, "agent_id");
    const auto asserted =
        metadata_agent_id(top != nullptr ? std::optional<std::string_view>(top->view()) : std::nullopt, request.params);
    ctx.agent_id = std::string(asserted.value_or(std::string_view()));
    log::debug(kMcpSseTarget, "mcp.sse.governance.caller_resolved",
               {{"agent_id", fingerprint(ctx.agent_id)}, {"source", "self_asserted"}});
  } else {
    warn("mcp.sse.governance.caller_unauthenticated_denied", tool);
    return jsonrpc_server_error(request.id, std::string(kCallerRequired));
  }

  ctx.tool_name = std::string(tool);
  ctx.args = arguments;
  ctx.timestamp = quorvel::mcp::UtcDateTime::from_system(common::async::system_clock().system_now());
  if (const Value* metadata = member(params, "metadata")) ctx.metadata = *metadata;
  if (auto cost = ctx.apply_cost_estimate(params); !cost) {
    warn("mcp.sse.governance.cost_estimate_unreadable_denied", tool);
    return jsonrpc_server_error(request.id, "governance blocked: " + cost.error());
  }
  // What the token verified counts, never what the body wrote.
  const std::optional<std::string> no_fact;
  // Both setters run even without a caller, then with an empty optional, so the context is told
  // outright that no verified value exists.
  ctx.set_tenant_id(caller != nullptr ? caller->tenant_id : no_fact);
  ctx.set_caller_clearance(caller != nullptr ? caller->clearance : no_fact);

  const bool tenant_verified = caller != nullptr && caller->tenant_id.has_value();
  // Comes before the enforcer's decision, so under isolation a verified caller whose token names
  // no tenant is refused just like an unverified one. With isolation off, the call goes on to the
  // enforcer without a tenant.
  if (!tenant_verified && gate.enforcer->tenant_isolation()) {
    warn("mcp.sse.governance.tenant_unresolved_denied", tool);
    return jsonrpc_server_error(request.id, std::string(kTenantUnresolved));
  }
  const quorvel::mcp::GovernanceDecision decision = gate.enforcer->check_tool_call(ctx);
  const std::string_view level = quorvel::mcp::decision_level_text(decision.level);
  if (governance_level_allows(level)) return std::nullopt;
  return jsonrpc_server_error(request.id, "governance " + std::string(level) + ": " + decision.reason);
}

}  // namespace

// A given agent_id is returned as it is, even when empty; metadata is consulted only when there is
// none. A nested agent_id that is not a string counts as absent. The returned view points into
// `params` or the given text, which must outlive it.
std::optional<std::string_view> metadata_agent_id(std::optional<std::string_view> agent_id,
                                                  const std::optional<Value>& params) {
  if (agent_id) return agent_id;
  if (!params) return std::nullopt;
  const Value* metadata = member(*params, "metadata");
  const Value* nested = metadata == nullptr ? nullptr : member(*metadata, "agent_id");
  const auto* text = nested == nullptr ? nullptr : nested->as_string();
  if (text == nullptr) return std::nullopt;
  return text->view();
}

// A list of what passes, compared exactly, so a level not named here blocks the call, including
// one added later.
bool governance_level_allows(std::string_view level) noexcept { return level == "flagged" || level == "auto_approved"; }

// The coroutine keeps the references and pointers it is given and uses `request` and `state` again
// after awaiting the handler, so they must live until it completes.
boost::asio::awaitable<JsonRpcResponse> mcp_tools_call(const quorvel::mcp::JsonRpcRequest& request,
                                                       const McpChannelState& state,
                                                       const quorvel::mcp::CallerIdentity* caller,
                                                       const auth::jwt::JwtClaims* claims) {
  const auto* name = params_string(request.params, "name");
  if (name == nullptr) co_return jsonrpc_error(request.id, -32602, "missing 'name' parameter in tools/call");
  const std::string_view tool = name->view();
  // Dereferencing params unchecked relies on the name having been found in it above. Missing
  // arguments become an empty object; a sent null passes the gate as null and becomes an empty map
  // later.
  const Value* sent = member(*request.params, "arguments");
  const Value arguments = sent != nullptr ? *sent : Value(ValueMap{});

  if (state.gate) {
    if (auto refused = governance_refusal(*state.gate, request, caller, tool, arguments)) co_return std::move(*refused);
  }

  const HandlerRecord* record = nullptr;
  // The first handler of that name wins; a later duplicate is not reached.
  for (const HandlerRecord& h : state.handlers) {
    if (h.name == tool) {
      record = &h;
      break;
    }
  }
  // Guard refusals share this reply with unknown names, so a client cannot learn from it that a
  // guarded tool exists. The log keeps the real reason.
  const auto not_found = [&] { return jsonrpc_error(request.id, -32602, "tool not found: " + std::string(tool)); };
  if (record == nullptr) {
    log::debug(kMcpSseTarget, "mcp.sse.tool_not_found", {{"tool", std::string(tool)}});
    co_return not_found();
  }
  if (record->guard) {
    if (claims == nullptr) {
      warn("mcp.sse.guard.unauthenticated_denied (reported as tool-not-found)", tool);
      co_return not_found();
    }
    if (!record->guard->check(*claims)) {
      warn("mcp.sse.guard.forbidden_denied (reported as tool-not-found)", tool);
      log::debug(kMcpSseTarget, "mcp.sse.guard.forbidden_denied.subject",
                 {{"tool", std::string(tool)}, {"sub", fingerprint(claims->sub)}});
      co_return not_found();
    }
  }

  // Converted only after the guard, so a caller it turns away gets the not-found reply even when
  // the arguments are malformed.
  auto inputs = mcp::sse::json_object_to_value_map(arguments);
  if (!inputs) co_return jsonrpc_error(request.id, -32602, inputs.error().to_string());
  auto result = co_await call_handler(*record->handler, std::move(*inputs));
  if (!result) co_return jsonrpc_error(request.id, -32603, result.error().to_string());
  // The limits apply after the handler has run: a result that is too deep or too wide answers
  // -32602, but whatever the handler did stands.
  auto json = mcp::sse::value_to_json(*result, 0, state.response_fanout_limit);
  if (!json) co_return jsonrpc_error(request.id, -32602, json.error().to_string());
  Value item(ValueMap{{"text", Value(core::json::write(*json))}, {"type", Value("text")}});
  co_return jsonrpc_result(request.id, Value(ValueMap{{"content", Value(Array{std::move(item)})}}));
}

}  // namespace quorvel::vorda
