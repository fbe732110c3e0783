/*
 * Reduces the MCP origin settings to one status; the tests run in order and the first match wins.
 */
#include "vorda/config/vorda_config.hpp"

namespace quorvel::vorda {

McpIngressStatus VordaConfig::mcp_ingress_status() const {
  using Kind = McpIngressStatus::Kind;
  if (!enable_mcp) return {Kind::Disabled};
  if (mcp_allowed_origins.size() == 1 && *mcp_allowed_origins.begin() == "*") return {Kind::AnyOrigin};
  if (mcp_allowed_origins.empty()) return {mcp_allow_absent_origin ? Kind::AbsentOriginOnly : Kind::ClosedToAll};
  // A "*" beside one other origin also lands here, with origins = 2.
  return {Kind::Allowlist, mcp_allowed_origins.size(), mcp_allow_absent_origin};
}

}  // namespace quorvel::vorda
