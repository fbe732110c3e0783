// The governance enforcer's configuration (enforcer.hpp): McpToolPolicy, the
// per-tool limits (argument names allowed or denied, a cost ceiling, a
// required clearance, a call rate, human approval), DefaultPolicy for tools
// without a policy, and McpGovernanceConfig, the whole configuration with
// its caller allow-list and tenant grants. Plain immutable values once
// built; validate() gives the first rule a value breaks:
//
//   McpToolPolicy::validate, in order:
//     "tool_name must not be empty"
//     "max_cost must be finite, got NaN"          (inf, -inf)
//     "max_cost must be non-negative, got -1.0"   (-0.0 passes; -1e20, -1.5e-5)
//     "rate_limit must be >= 1, got 0"
//   McpGovernanceConfig::validate, in order:
//     "max_audit_entries must be >= 1"
//     per policy in key order: "tool_policies key 'a' does not match
//     policy.tool_name 'b'", then the policy's own rules
//
// A float in these texts is the shortest text that reads back: plain with a
// digit after the point (-1.0, -0.5), exponent form at and above 1e16 and
// below 1e-4 (-1e20, -1.5e-5), "NaN", "inf", "-inf".
//
// All functions are pure and reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::mcp {

// Argument names, tool names and resource names: ordered by bytes, each once.
using NameSet = std::set<std::string, std::less<>>;

struct McpToolPolicy {
  std::string tool_name;
  NameSet allowed_args;  // when not empty, the only argument names allowed
  NameSet denied_args;
  std::optional<double> max_cost;
  // "public" .. "top_secret"; another text refuses every call (Layer 2).
  std::optional<std::string> clearance_required;
  std::optional<std::uint32_t> rate_limit;  // calls per 60 s per (tenant, caller, tool)
  std::string description;
  bool requires_approval = false;

  Result<void, std::string> validate() const;

  friend bool operator==(const McpToolPolicy&, const McpToolPolicy&) = default;
};

enum class DefaultPolicy : std::uint8_t { Deny, Allow };
// "DENY", "ALLOW".
std::string_view default_policy_text(DefaultPolicy policy) noexcept;
// Exactly "DENY" or "ALLOW", else "default_policy must be 'DENY' or 'ALLOW',
// got '<text>'".
Result<DefaultPolicy, std::string> parse_default_policy(std::string_view text);

struct McpGovernanceConfig {
  DefaultPolicy default_policy = DefaultPolicy::Deny;
  std::map<std::string, McpToolPolicy, std::less<>> tool_policies;  // key: the policy's tool_name
  bool audit_enabled = true;
  std::size_t max_audit_entries = 10000;
  // When not empty: only these callers, each only for its tools (Layer 1).
  std::map<std::string, NameSet, std::less<>> caller_allow_list;
  // When not empty: each tenant reaches only its tools and resources (Layer 1t).
  std::map<std::string, NameSet, std::less<>> tenant_grants;

  Result<void, std::string> validate() const;
};

// The float text of the messages above.
std::string policy_float_text(double value);

}  // namespace quorvel::mcp
