// McpToolPolicy and McpGovernanceConfig in Python: the immutable records the
// MCP governance enforcer is built from (mcp/governance/governance_config.hpp),
// validated once at construction and shown as JSON-shaped dicts. Both live in
// module "quorvel.mcp" and compare by identity.
//
//   p = McpToolPolicy("search", allowed_args=["q"], max_cost=1.0, rate_limit=10)
//   c = McpGovernanceConfig(default_policy="DENY", tool_policies=[p])
//   c.to_dict()["tool_policies"]["search"]["max_cost"]   # 1.0
//
// McpToolPolicy(tool_name, allowed_args=None, denied_args=None, max_cost=None,
//   clearance_required=None, rate_limit=None, description="", requires_approval=False):
//   argument lists are sequences of str (a str or a set is a TypeError),
//   kept as sorted sets; rate_limit an int 0..2^32-1 (OverflowError
//   otherwise); then the core's validation as ValueError ("tool_name must
//   not be empty", "max_cost must be finite, got NaN", "max_cost must be
//   non-negative, got -1.0", "rate_limit must be >= 1, got 0").
//   to_dict(): only the members that differ from their defaults, plus
//   "tool_name". from_dict(data): that form back (unknown keys ignored;
//   "max_cost", "clearance_required", "rate_limit" may be None), a wrong
//   JSON type or a missing "tool_name" a ValueError with the reader's text.
// McpGovernanceConfig(default_policy="DENY", tool_policies=None,
//   audit_enabled=True, max_audit_entries=10000, caller_allow_list=None,
//   tenant_grants=None): default_policy exactly "DENY" or "ALLOW", checked
//   after every conversion; the last policy of a tool name wins;
//   "max_audit_entries must be >= 1". to_dict() shows "tenant_grants" only
//   when there are some.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "mcp/governance/governance_config.hpp"

namespace quorvel::python::mcp_area {

struct McpToolPolicyClass {
  using Value = mcp::McpToolPolicy;
  static constexpr const char* kName = "McpToolPolicy";
  static frame::ClassSpec spec();
};
using PyMcpToolPolicy = frame::Class<McpToolPolicyClass>;

struct McpGovernanceConfigClass {
  using Value = mcp::McpGovernanceConfig;
  static constexpr const char* kName = "McpGovernanceConfig";
  static frame::ClassSpec spec();
};
using PyMcpGovernanceConfig = frame::Class<McpGovernanceConfigClass>;

}  // namespace quorvel::python::mcp_area
