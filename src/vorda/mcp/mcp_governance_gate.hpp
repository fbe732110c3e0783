// McpGovernanceGate: the MCP governance set-up a platform may carry; when
// present, every tools/call of the MCP channel passes it (tools_call.hpp).
// Its own header so the platform record can hold one without the channel.
//
// A plain record of shared, immutable parts; safe to share between threads.
#pragma once

#include <memory>

#include "mcp/auth/permission_manager.hpp"
#include "mcp/governance/enforcer.hpp"
#include "vorda/mcp/mcp_authenticator.hpp"

namespace quorvel::vorda {

struct McpGovernanceGate {
  std::shared_ptr<const quorvel::mcp::McpGovernanceEnforcer> enforcer;  // required
  std::shared_ptr<const McpAuthenticator> authenticator;                // optional
  std::shared_ptr<const quorvel::mcp::PermissionManager> permissions;   // optional
  // Without a verified caller, accept the identity the request names.
  bool allow_self_asserted_caller = false;
};

}  // namespace quorvel::vorda
