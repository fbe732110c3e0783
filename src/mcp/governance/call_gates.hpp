// The call gates of the MCP server core: before a "tools/call" runs its tool
// or a "resources/read" reads its resource, decide who is calling and
// whether they may. The caller is the verified CallerIdentity of the
// transport, or, only when the server allows it, the identity the request
// names for itself ("agent_id" of params or of params.metadata, and
// metadata "tenant_id"). Fail-closed: without a usable identity a governed
// call is refused.
//
// gate_tool_call: the permission check (PermissionManager::check_tool),
// then, with an enforcer, caller resolution, the action context (the
// arguments, params.metadata, params.cost_estimate, now from the clock; a
// verified caller's tenant and clearance written over the client's
// metadata) and McpGovernanceEnforcer::check_tool_call; a decision other
// than auto_approved or flagged (held included) denies with
// "governance <level>: <reason>". gate_resource_read applies only with an
// enforcer whose tenant grants are configured. The server turns a denial
// into McpError::ToolExecution.
//
// Events (target quorvel_mcp::server::core, no argument values):
//   mcp.governance.caller_resolved                   debug  agent_id, issuer (verified), source
//   mcp.governance.caller_empty_subject_denied       warn   tool
//   mcp.governance.caller_unauthenticated_denied     warn   tool
//   mcp.governance.cost_estimate_unreadable_denied   warn   tool
//
// The gates hold no state and no locks of their own; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/value/value.hpp"
#include "mcp/auth/permission_manager.hpp"
#include "mcp/caller_identity.hpp"
#include "mcp/governance/enforcer.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::mcp {

inline constexpr std::string_view kServerCoreLogTarget = "quorvel_mcp::server::core";

// What the server session gates with; the pointers may be null (not
// configured) and must outlive the call.
struct CallGates {
  const PermissionManager* permissions = nullptr;
  const McpGovernanceEnforcer* enforcer = nullptr;
  bool allow_self_asserted_caller = false;
  const common::async::Clock* clock = nullptr;  // the real clock when null
};

// nullopt: proceed; otherwise the denial text.
std::optional<std::string> gate_tool_call(const CallGates& gates, const CallerIdentity* caller,
                                          const core::Value& params, std::string_view tool,
                                          const core::Value& arguments);
std::optional<std::string> gate_resource_read(const CallGates& gates, const CallerIdentity* caller,
                                              const core::Value& params, std::string_view uri);

}  // namespace quorvel::mcp
