// McpGovernanceEnforcer: decides, for one MCP tool call described by an
// McpActionContext, whether it may run. The answer is a GovernanceDecision
// of level auto_approved or flagged (the call proceeds), held (a human must
// approve it first) or blocked, with a reason naming the layer. Never an
// error: every refusal is a blocked decision, and a check that lacks an
// input it needs refuses rather than skips (fail-closed).
//
// check_tool_call runs the ladder in this order; the first refusal ends it:
//   Layer 1    caller allow-list (when configured)
//   Layer 1t   tenant isolation on metadata "tenant_id" (trimmed string)
//   Layer 1.5  registration: no policy under DENY blocks; under ALLOW the
//              call is auto_approved "un-governed" and no later layer runs
//   Layer 3    cost sanity: a non-finite or negative cost_estimate blocks
//   arguments  denied_args, then allowed_args
//   Layer 2    clearance: metadata "caller_clearance" against the policy's
//   Layer 3    cost limit: above max_cost blocks, above 80% flags
//   Layer 5    rate: policy rate_limit per 60 s, or the caller's own
//              metadata "rate_limit" {max_count, window_seconds} when lower,
//              per (tenant, agent_id, tool_name), over the contexts'
//              timestamps (half-open window; a window too long for the time
//              range reaches back to the earliest instant)
//   Layer 6    approval: requires_approval turns a proceeding call "held"
// then the held warning "mcp.governance.held_with_no_review_queue" (target
// quorvel_mcp::governance::enforcer, field tool) and the audit entry, for
// every decision. The audit entry's metadata is the context's metadata
// with "args_keys" (the argument names in byte order) written over it.
// check_resource_access runs tenant isolation alone, timed by the injected
// clock; check_tool_call uses only the context's timestamp.
//
// Thread safety: an enforcer is a shared handle (copies share the audit log
// and the rate limiter) safe to use from any number of threads. The rate
// limiter and the audit log each have one lock; a check holds at most one
// of them at a time and counts under the rate lock, so concurrent calls of
// one key admit at most the limit. The configuration is immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/json_parser.hpp"
#include "core/value/value.hpp"
#include "mcp/governance/governance_config.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::mcp {

using common::time::UtcDateTime;

inline constexpr std::string_view kEnforcerLogTarget = "quorvel_mcp::governance::enforcer";

// One governed tool call.
struct McpActionContext {
  std::string tool_name;
  std::string agent_id;
  core::Value args;  // only an object's member names are used
  std::optional<double> cost_estimate;
  core::Value metadata;  // "tenant_id", "caller_clearance", "rate_limit" are read
  UtcDateTime timestamp;

  // With a value: metadata becomes an object if it is not one, and
  // "tenant_id" is set to the value. Without: an object's "tenant_id" is
  // removed.
  void set_tenant_id(const std::optional<std::string>& tenant);
  // The same for "caller_clearance".
  void set_caller_clearance(const std::optional<std::string>& clearance);
  // params' "cost_estimate": a number sets cost_estimate; any other JSON type
  // fails with "cost_estimate is present but is not a number, so the
  // spending limit cannot be evaluated", the context unchanged. No such
  // member (or params not an object): nothing changes.
  Result<void, std::string> apply_cost_estimate(const core::Value& params);

  // {"tool_name","agent_id","args","cost_estimate" (when present),"metadata",
  // "timestamp" (RFC 3339, "Z")}, in that order.
  std::string to_json() const;
  // The JSON form: tool_name required; agent_id "" , args and metadata null,
  // cost_estimate absent (also when null) and timestamp `now` when missing;
  // other members ignored, a member twice refused.
  static Result<McpActionContext, core::json::Error> from_json(std::string_view text, UtcDateTime now);
};

enum class DecisionLevel : std::uint8_t { AutoApproved, Flagged, Held, Blocked };
// "auto_approved", "flagged", "held", "blocked".
std::string_view decision_level_text(DecisionLevel level) noexcept;

struct GovernanceDecision {
  DecisionLevel level = DecisionLevel::Blocked;
  std::string tool_name;  // for a resource decision: the resource
  std::string agent_id;
  std::string reason;
  core::Value metadata;  // null, or {"policy_coverage":"not_configured"}
  std::optional<core::Value> policy_snapshot;
  UtcDateTime timestamp;
  bool policy_not_configured = false;  // not in the envelope

  // auto_approved or flagged.
  bool is_allowed() const noexcept {
    return level == DecisionLevel::AutoApproved || level == DecisionLevel::Flagged;
  }
  // The envelope: "agent_id", "allowed", "level", "metadata",
  // "policy_snapshot" (null when absent), "reason", "timestamp" (RFC 3339
  // with "+00:00"), "tool_name", in that (key) order.
  core::Value to_value() const;
  std::string to_json() const;
};

struct McpAuditEntry {
  std::optional<double> cost_estimate;  // the context's, unvalidated
  std::string tool_name;
  std::string agent_id;
  DecisionLevel decision = DecisionLevel::Blocked;
  std::string reason;
  core::Value metadata;  // tool calls: context metadata + "args_keys"; resources: null
  UtcDateTime timestamp;
};

struct EnforcerOptions {
  // The clock of check_resource_access; the process's real clock when null.
  // It must outlive the enforcer.
  const common::async::Clock* clock = nullptr;
};

class McpGovernanceEnforcer {
 public:
  // Fails with "McpGovernanceConfig::validate failed — fix the config before
  // constructing the enforcer: <validation error>".
  static Result<McpGovernanceEnforcer, std::string> create(McpGovernanceConfig config, EnforcerOptions options = {});

  GovernanceDecision check_tool_call(const McpActionContext& ctx) const;
  // Tenant isolation alone; "resource access within tenant scope" when it
  // passes (with the coverage marker when no grants are configured).
  GovernanceDecision check_resource_access(std::string_view resource, std::string_view agent_id,
                                           const std::optional<std::string>& tenant_id) const;
  // A copy, oldest first.
  std::vector<McpAuditEntry> audit_entries() const;
  // How many entries the log holds now (read under its lock, nothing copied).
  std::size_t audit_len() const;
  // How many rate keys the limiter holds (a sweep every 256 checks drops the
  // keys left with no call inside their window once there are more than
  // 1024); for monitoring and tests.
  std::size_t rate_key_count() const;
  const McpGovernanceConfig& config() const noexcept;
  // Whether Layer 1t is in force (tenant grants are configured): a caller
  // that cannot name its tenant is then refused, and an embedder that
  // verifies tenants refuses before asking.
  bool tenant_isolation() const noexcept { return !config().tenant_grants.empty(); }

 private:
  struct State;
  explicit McpGovernanceEnforcer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::mcp
