/*
 * Turns a tool call or a resource read into either nothing, meaning proceed, or the text of a
 * refusal. Both gates settle on an agent id in the same order: the verified caller if there is
 * one, else the request's own claim if that is enabled, else a refusal. The tool gate asks the
 * permission manager first, then fills an action context, client data before verified data, and
 * hands it to the enforcer. The resource gate passes on just the URI, the agent and the tenant.
 */
#include "mcp/governance/call_gates.hpp"

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/white_space.hpp"

namespace quorvel::mcp {
namespace {

namespace log = common::log;
using core::Value;

constexpr std::string_view kSelfAssertionOff =
    "authenticated caller identity required; no verified caller was supplied and self-asserted callers are not "
    "enabled (see McpServerCore::allow_self_asserted_caller)";

// The result points into `v`, so it must not outlive it; null means that `v` is no object or lacks
// the key.
const Value* member(const Value& v, std::string_view key) {
  const core::ValueMap* map = v.as_object();
  return map == nullptr ? nullptr : map->get(key);
}

std::optional<std::string> string_member(const Value* v, std::string_view key) {
  const Value* m = v == nullptr ? nullptr : member(*v, key);
  const core::SharedText* s = m == nullptr ? nullptr : m->as_string();
  if (s == nullptr) return std::nullopt;
  return s->str();
}

// params "agent_id", else params.metadata "agent_id", else "".
std::string self_asserted_agent(const Value& params) {
  // A string at the top level wins even when it is empty; a member of another type falls through
  // to metadata.
  if (auto top = string_member(&params, "agent_id")) return std::move(*top);
  return string_member(member(params, "metadata"), "agent_id").value_or(std::string());
}

std::optional<std::string> self_asserted_tenant(const Value& params) {
  return string_member(member(params, "metadata"), "tenant_id");
}

bool blank(std::string_view subject) { return common::trim_white_space(subject).empty(); }

const common::async::Clock& clock_of(const CallGates& gates) {
  return gates.clock != nullptr ? *gates.clock : common::async::system_clock();
}

std::string governance_denial(const GovernanceDecision& d) {
  return "governance " + std::string(decision_level_text(d.level)) + ": " + d.reason;
}

}  // namespace

std::optional<std::string> gate_tool_call(const CallGates& gates, const CallerIdentity* caller, const Value& params,
                                          std::string_view tool, const Value& arguments) {
  const PermissionOutcome permission = PermissionManager::check_tool(gates.permissions, caller, params,
                                                                     gates.allow_self_asserted_caller, tool, false);
  switch (permission.kind) {
    case PermissionOutcome::Kind::NotConfigured:
    case PermissionOutcome::Kind::Allowed: break;
    case PermissionOutcome::Kind::Unauthenticated: return "permission denied: " + std::string(kSelfAssertionOff);
    case PermissionOutcome::Kind::Denied: return "permission denied: " + permission.to_string();
  }
  // Without an enforcer the permission check alone decides, and the caller and cost checks below
  // do not apply.
  if (gates.enforcer == nullptr) return std::nullopt;

  std::string agent_id;
  if (caller != nullptr) {
    // A blank verified subject is refused here and not passed on to the self-asserted branch, so a
    // name in the request cannot stand in for it.
    if (blank(caller->subject)) {
      log::warn(kServerCoreLogTarget, "mcp.governance.caller_empty_subject_denied", {{"tool", std::string(tool)}});
      return std::string(
          "governance blocked: verified caller has an empty subject; a non-empty principal identity is required to "
          "key authorization");
    }
    agent_id = caller->subject;
    log::debug(kServerCoreLogTarget, "mcp.governance.caller_resolved",
               {{"agent_id", agent_id}, {"issuer", caller->issuer}, {"source", "verified"}});
  } else if (gates.allow_self_asserted_caller) {
    agent_id = self_asserted_agent(params);
    log::debug(kServerCoreLogTarget, "mcp.governance.caller_resolved",
               {{"agent_id", agent_id}, {"source", "self_asserted"}});
  } else {
    log::warn(kServerCoreLogTarget, "mcp.governance.caller_unauthenticated_denied", {{"tool", std::string(tool)}});
    return "governance blocked: " + std::string(kSelfAssertionOff);
  }

  McpActionContext ctx;
  ctx.tool_name = std::string(tool);
  ctx.agent_id = std::move(agent_id);
  ctx.args = arguments;
  ctx.timestamp = UtcDateTime::from_system(clock_of(gates).system_now());
  // Must come before the verified values are written below; the other way round, this assignment
  // would replace them with the client's.
  if (const Value* metadata = member(params, "metadata")) ctx.metadata = *metadata;
  // An unreadable estimate ends the call here. Carrying on would leave the context without a cost,
  // and the enforcer skips its cost checks when there is none.
  if (auto cost = ctx.apply_cost_estimate(params); !cost) {
    log::warn(kServerCoreLogTarget, "mcp.governance.cost_estimate_unreadable_denied", {{"tool", std::string(tool)}});
    return "governance blocked: " + cost.error();
  }
  if (caller != nullptr) {
    // What the transport verified counts, not what the client wrote.
    ctx.set_tenant_id(caller->tenant_id);
    // A caller without a clearance has the client's member removed, not kept: a request claiming
    // "secret" then reaches the enforcer with no caller_clearance at all. The tenant above works
    // the same way.
    ctx.set_caller_clearance(caller->clearance);
  }
  const GovernanceDecision decision = gates.enforcer->check_tool_call(ctx);
  if (decision.is_allowed()) return std::nullopt;
  return governance_denial(decision);
}

std::optional<std::string> gate_resource_read(const CallGates& gates, const CallerIdentity* caller,
                                              const Value& params, std::string_view uri) {
  if (gates.enforcer == nullptr || !gates.enforcer->tenant_isolation()) return std::nullopt;
  std::string agent_id;
  std::optional<std::string> tenant;
  if (caller != nullptr) {
    if (blank(caller->subject)) {
      return std::string(
          "governance blocked: verified caller has an empty subject; a non-empty principal identity is required to "
          "key tenant-scoped resource access");
    }
    agent_id = caller->subject;
    tenant = caller->tenant_id;
  } else if (gates.allow_self_asserted_caller) {
    agent_id = self_asserted_agent(params);
    tenant = self_asserted_tenant(params);
  } else {
    return std::string(
        "governance blocked: authenticated caller identity required for tenant-scoped resource access; no verified "
        "caller was supplied and self-asserted callers are not enabled");
  }
  const GovernanceDecision decision = gates.enforcer->check_resource_access(uri, agent_id, tenant);
  if (decision.is_allowed()) return std::nullopt;
  return governance_denial(decision);
}

}  // namespace quorvel::mcp
