// The call gates: caller resolution, the order of the permission and
// governance checks, the context handed to the enforcer, the denial texts and
// the events.
#include "mcp/governance/call_gates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "core/value/json.hpp"

namespace {

namespace json = quorvel::core::json;
namespace log = quorvel::common::log;
using quorvel::core::Value;
using quorvel::mcp::CallerIdentity;
using quorvel::mcp::CallGates;
using quorvel::mcp::DefaultPolicy;
using quorvel::mcp::gate_resource_read;
using quorvel::mcp::gate_tool_call;
using quorvel::mcp::McpGovernanceConfig;
using quorvel::mcp::McpGovernanceEnforcer;
using quorvel::mcp::McpToolPolicy;
using quorvel::mcp::PermissionManager;

// The read result is dereferenced unchecked, so pass only text that is valid JSON.
Value parse(const char* text) { return *json::read(text); }

// An empty denial becomes "proceed", so one string comparison covers both outcomes and a failing
// test prints the whole refusal.
std::string verdict(const std::optional<std::string>& denial) { return denial ? *denial : "proceed"; }

// Both gates give this reason. Only the prefix differs, "permission denied: " or "governance
// blocked: ", and that prefix tells the tests which gate refused.
const std::string kUnauthenticated =
    "authenticated caller identity required; no verified caller was supplied and self-asserted callers are not "
    "enabled (see McpServerCore::allow_self_asserted_caller)";

// The default turns to Allow only when the config names no tool policies; a config that has some
// keeps its own default. The created enforcer is dereferenced unchecked, so the config must be one
// that create accepts.
McpGovernanceEnforcer allow_all(McpGovernanceConfig config = {}) {
  if (config.tool_policies.empty()) config.default_policy = DefaultPolicy::Allow;
  return *McpGovernanceEnforcer::create(std::move(config));
}

TEST(CallGates, PermissionThenGovernance) {
  // The params name an agent, but none of the gates in this test allow self-asserted callers, so
  // "a1" never stands in for a verified caller.
  const Value params = parse(R"({"name":"t","agent_id":"a1"})");
  const CallGates none{};
  EXPECT_EQ(verdict(gate_tool_call(none, nullptr, params, "t", Value())), "proceed");

  // The sink goes in before the first governed call, because the warning is written during that
  // call.
  auto capture = log::CaptureSink::install();
  const McpGovernanceEnforcer enforcer = allow_all();
  // The gates hold plain pointers, so the enforcer, and later the permission manager, must outlive
  // them.
  const CallGates governed{.enforcer = &enforcer};
  EXPECT_EQ(verdict(gate_tool_call(governed, nullptr, params, "t", Value())), "governance blocked: " + kUnauthenticated);
  const auto warns = capture->find("mcp.governance.caller_unauthenticated_denied");
  ASSERT_EQ(warns.size(), 1u);
  // Comparing the rendered line fixes the level, the target and the tool field along with the
  // event name.
  EXPECT_EQ(warns[0].to_string(), "WARN quorvel_mcp::server::core: mcp.governance.caller_unauthenticated_denied tool=t");

  PermissionManager permissions;
  // Scope "s" opens tool "t"; the callers below differ in whether they hold it.
  permissions.register_tool("s", "t");
  const CallGates both{.permissions = &permissions, .enforcer = &enforcer};
  // With no caller both gates would refuse. The permission prefix shows that the permission check
  // runs first and ends the matter.
  EXPECT_EQ(verdict(gate_tool_call(both, nullptr, params, "t", Value())), "permission denied: " + kUnauthenticated);
  // This caller is verified but holds one scope that does not open "t". The denial gives the
  // number of scopes, not their names.
  const CallerIdentity unscoped{"alice", {"other"}, "iss", std::nullopt, std::nullopt};
  EXPECT_EQ(verdict(gate_tool_call(both, &unscoped, params, "t", Value())),
            "permission denied: permission denied for tool 't' (scope_count=1)");
  const CallerIdentity scoped{"alice", {"s"}, "iss", std::nullopt, std::nullopt};
  EXPECT_EQ(verdict(gate_tool_call(both, &scoped, params, "t", Value())), "proceed");
  // The subject is a space and a tab, which counts as empty. Scope "s" still satisfies the
  // permission gate, so the refusal comes from the governance side.
  const CallerIdentity blank{" \t", {"s"}, "iss", std::nullopt, std::nullopt};
  EXPECT_EQ(verdict(gate_tool_call(both, &blank, params, "t", Value())),
            "governance blocked: verified caller has an empty subject; a non-empty principal identity is required to "
            "key authorization");
  // Without an enforcer a blank subject is no one's business.
  EXPECT_EQ(verdict(gate_tool_call(CallGates{.permissions = &permissions}, &blank, params, "t", Value())), "proceed");
}

TEST(CallGates, SelfAssertedAgentAndTheCostEstimate) {
  McpGovernanceConfig config;
  // The empty key registers callers that give no agent id. Without it, the request below that
  // names nobody would meet the same refusal as "zed".
  config.caller_allow_list = {{"a1", {"t"}}, {"", {"t"}}};
  config.default_policy = DefaultPolicy::Allow;
  const McpGovernanceEnforcer enforcer = *McpGovernanceEnforcer::create(config);
  const CallGates gates{.enforcer = &enforcer, .allow_self_asserted_caller = true};
  // With no top-level agent_id, the one inside metadata is used.
  EXPECT_EQ(verdict(gate_tool_call(gates, nullptr, parse(R"({"name":"t","metadata":{"agent_id":"a1"}})"), "t", Value())),
            "proceed");
  EXPECT_EQ(verdict(gate_tool_call(gates, nullptr, parse(R"({"name":"t"})"), "t", Value())), "proceed");
  // The audit entry shows that the missing id reached the enforcer as an empty string.
  EXPECT_EQ(enforcer.audit_entries().back().agent_id, "");
  // A top-level agent_id is read too. Once the allow list has entries, an unlisted caller is
  // refused even though the default policy is Allow.
  EXPECT_EQ(verdict(gate_tool_call(gates, nullptr, parse(R"({"agent_id":"zed"})"), "t", Value())),
            "governance blocked: caller is not registered in caller_allow_list (Layer 1 \u2014 RBAC default-deny)");

  auto capture = log::CaptureSink::install();
  // The string "5" is not converted, and an explicit null counts as present, not as absent.
  // Treating either as no estimate would let a request slip past the spending limit.
  for (const char* bad : {R"({"cost_estimate":"5"})", R"({"cost_estimate":null})", R"({"cost_estimate":true})"}) {
    EXPECT_EQ(verdict(gate_tool_call(gates, nullptr, parse(bad), "t", Value())),
              "governance blocked: cost_estimate is present but is not a number, so the spending limit cannot be "
              "evaluated")
        << bad;
  }
  EXPECT_EQ(capture->find("mcp.governance.cost_estimate_unreadable_denied").size(), 3u);
  EXPECT_EQ(verdict(gate_tool_call(gates, nullptr, parse(R"({"cost_estimate":5})"), "t", Value())), "proceed");
  // The integer 5 in the request arrives at the enforcer as the floating-point 5.0.
  EXPECT_EQ(enforcer.audit_entries().back().cost_estimate, 5.0);
}

// A verified caller's tenant and clearance replace what the client wrote; a
// self-asserted caller's metadata passes as sent.
TEST(CallGates, VerifiedAttributesOverTheClientsMetadata) {
  McpGovernanceConfig config;
  McpToolPolicy secret;
  secret.tool_name = "t";
  secret.clearance_required = "secret";
  config.tool_policies.emplace("t", secret);
  // Both tenants are granted "t", so a forged "evil" would pass if it were ever used for a
  // verified caller.
  config.tenant_grants = {{"acme", {"t"}}, {"evil", {"t"}}};
  const McpGovernanceEnforcer enforcer = *McpGovernanceEnforcer::create(config);
  const CallGates gates{.enforcer = &enforcer, .allow_self_asserted_caller = true};
  // The forged tenant and clearance would each satisfy the policy, so a refusal below proves that
  // they were set aside.
  const Value forged = parse(R"({"metadata":{"tenant_id":"evil","caller_clearance":"top_secret","args_keys":["forged"]}})");

  // The clearance is sufficient here, which leaves the missing tenant as the reason to refuse. The
  // client's "evil" does not fill the gap.
  const CallerIdentity no_tenant{"alice", {}, "iss", std::nullopt, std::string("secret")};
  EXPECT_EQ(verdict(gate_tool_call(gates, &no_tenant, forged, "t", parse(R"({"b":1,"a":2})"))),
            "governance blocked: tenant context absent \u2014 fail-closed (Layer 1t \u2014 tenant isolation)");
  // The args_keys come from the real arguments, sorted, so {"b":1,"a":2} gives ["a","b"] and the
  // values stay out. The forged tenant_id is gone and the clearance is the verified one.
  EXPECT_EQ(json::write(enforcer.audit_entries().back().metadata),
            R"({"args_keys":["a","b"],"caller_clearance":"secret"})");

  // The tenant now passes, so the check reaches the clearance: the verified "restricted" is
  // compared, not the forged "top_secret".
  const CallerIdentity low{"alice", {}, "iss", std::string("acme"), std::string("restricted")};
  EXPECT_EQ(verdict(gate_tool_call(gates, &low, forged, "t", Value())),
            "governance blocked: caller clearance 'restricted' is below required 'secret'");
  const CallerIdentity cleared{"alice", {}, "iss", std::string("acme"), std::string("secret")};
  EXPECT_EQ(verdict(gate_tool_call(gates, &cleared, forged, "t", Value())), "proceed");
  EXPECT_EQ(enforcer.audit_entries().back().agent_id, "alice");

  // The same params pass without a verified caller, since "evil" has a grant and "top_secret"
  // meets "secret".
  EXPECT_EQ(verdict(gate_tool_call(gates, nullptr, forged, "t", Value())), "proceed");  // self-asserted: as sent
}

TEST(CallGates, HeldAndFlaggedDecisions) {
  McpGovernanceConfig config;
  McpToolPolicy held;
  held.tool_name = "held";
  held.requires_approval = true;
  McpToolPolicy priced;
  priced.tool_name = "priced";
  priced.max_cost = 10.0;
  config.tool_policies = {{"held", held}, {"priced", priced}};
  const McpGovernanceEnforcer enforcer = *McpGovernanceEnforcer::create(config);
  const CallGates gates{.enforcer = &enforcer, .allow_self_asserted_caller = true};
  // An estimate of 9 stays under the cap of 10.
  EXPECT_EQ(verdict(gate_tool_call(gates, nullptr, parse(R"({"cost_estimate":9})"), "priced", Value())), "proceed");
  // Params may be a null value instead of an object. A held call also stops the tool, but under
  // its own prefix, and it quotes the verdict that approval overrode.
  EXPECT_EQ(verdict(gate_tool_call(gates, nullptr, Value(), "held", Value())),
            "governance held: tool 'held' requires human approval before it may run (Layer 6 \u2014 held); the prior "
            "verdict was 'auto_approved'");
}

TEST(CallGates, ResourceReads) {
  // Declared first so that it outlives the enforcer and the gates, which keep its address.
  quorvel::common::async::ManualClock clock;
  const McpGovernanceEnforcer open = allow_all();
  // The tool gate refuses a blank subject like this one; a resource read does so only once tenant
  // grants exist.
  const CallerIdentity blank{"  ", {}, "iss", std::nullopt, std::nullopt};
  // No grants: the caller is never consulted.
  EXPECT_EQ(verdict(gate_resource_read(CallGates{.enforcer = &open}, &blank, Value(), "file:///a")), "proceed");
  EXPECT_EQ(verdict(gate_resource_read(CallGates{}, &blank, Value(), "file:///a")), "proceed");

  McpGovernanceConfig config;
  // A grant lists resource URIs in the same set that holds tool names in the tests above.
  config.tenant_grants = {{"acme", {"file:///a"}}};
  const McpGovernanceEnforcer tenanted = *McpGovernanceEnforcer::create(config, {.clock = &clock});
  const CallGates gates{.enforcer = &tenanted, .clock = &clock};
  // This caller lacks a tenant as well, so the text shows that the subject is checked before the
  // tenant.
  EXPECT_EQ(verdict(gate_resource_read(gates, &blank, Value(), "file:///a")),
            "governance blocked: verified caller has an empty subject; a non-empty principal identity is required to "
            "key tenant-scoped resource access");
  EXPECT_EQ(verdict(gate_resource_read(gates, nullptr, Value(), "file:///a")),
            "governance blocked: authenticated caller identity required for tenant-scoped resource access; no "
            "verified caller was supplied and self-asserted callers are not enabled");
  const CallerIdentity acme{"bob", {}, "iss", std::string("acme"), std::nullopt};
  EXPECT_EQ(verdict(gate_resource_read(gates, &acme, Value(), "file:///a")), "proceed");
  EXPECT_EQ(verdict(gate_resource_read(gates, &acme, Value(), "file:///b")),
            "governance blocked: caller tenant is not authorized for this resource (Layer 1t \u2014 tenant isolation)");
  // With self-assertion enabled, the tenant_id in the client's metadata is enough to match the
  // grant.
  const CallGates self{.enforcer = &tenanted, .allow_self_asserted_caller = true, .clock = &clock};
  EXPECT_EQ(verdict(gate_resource_read(self, nullptr, parse(R"({"metadata":{"tenant_id":"acme"}})"), "file:///a")),
            "proceed");
}

}  // namespace
