// Tool policies and the governance configuration: their rules in order, and
// the float text of the cost messages.
#include "mcp/governance/governance_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using quorvel::mcp::DefaultPolicy;
using quorvel::mcp::McpGovernanceConfig;
using quorvel::mcp::McpToolPolicy;

// Folds success and failure into one text, so a table row can state either. It returns a
// std::string, which makes the comparison with a `const char*` expectation go by content and not
// by address.
std::string outcome(const quorvel::Result<void, std::string>& r) { return r ? "ok" : r.error(); }

// An omitted limit stays unset, which is different from 0: an unset rate limit passes validation
// and a rate limit of 0 is refused.
McpToolPolicy policy(std::string name, std::optional<double> max_cost = std::nullopt,
                     std::optional<std::uint32_t> rate_limit = std::nullopt) {
  McpToolPolicy p;
  p.tool_name = std::move(name);
  p.max_cost = max_cost;
  p.rate_limit = rate_limit;
  return p;
}

TEST(GovernanceConfig, PolicyRulesInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    McpToolPolicy policy;
    const char* outcome;
  };
  // A row with several faults pins the order of the checks: name, then cost, then rate. An empty
  // name with cost -1.0 and rate 0 reports only the name. Finiteness comes before sign, so -inf is
  // called not finite, and NaN, which is not less than 0, is still caught. Negative zero passes
  // because it compares equal to 0. The costs also fix the number format: -1.0 keeps its decimal,
  // -1e-4 prints as -0.0001 and -1.5e-5 keeps its exponent.
  const std::vector<Case> cases = {
      {policy("t"), "ok"},
      {policy("t", 0.0), "ok"},
      {policy("t", -0.0), "ok"},
      {policy("t", 10.0, 1), "ok"},
      {policy(""), "tool_name must not be empty"},
      {policy("", -1.0, 0), "tool_name must not be empty"},
      {policy("t", nan), "max_cost must be finite, got NaN"},
      {policy("t", inf), "max_cost must be finite, got inf"},
      {policy("t", -inf), "max_cost must be finite, got -inf"},
      {policy("t", -1.0), "max_cost must be non-negative, got -1.0"},
      {policy("t", -0.5), "max_cost must be non-negative, got -0.5"},
      {policy("t", -1e20), "max_cost must be non-negative, got -1e20"},
      {policy("t", -1e16), "max_cost must be non-negative, got -1e16"},
      {policy("t", -1.5e-5), "max_cost must be non-negative, got -1.5e-5"},
      {policy("t", -1e-4), "max_cost must be non-negative, got -0.0001"},
      {policy("t", -123.25), "max_cost must be non-negative, got -123.25"},
      {policy("t", -1.0, 0), "max_cost must be non-negative, got -1.0"},
      {policy("t", std::nullopt, 0), "rate_limit must be >= 1, got 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.policy.validate()), c.outcome);
}

TEST(GovernanceConfig, ConfigurationRulesInOrder) {
  McpGovernanceConfig config;
  EXPECT_EQ(outcome(config.validate()), "ok");
  config.tool_policies.emplace("a", policy("b"));
  EXPECT_EQ(outcome(config.validate()), "tool_policies key 'a' does not match policy.tool_name 'b'");
  // The mismatched policy is still in place, so this shows that the audit bound is checked ahead
  // of the policies.
  config.max_audit_entries = 0;
  EXPECT_EQ(outcome(config.validate()), "max_audit_entries must be >= 1");

  McpGovernanceConfig bad_policy;
  // Both entries are faulty. The expected text belongs to "a", so its policy's own rule is
  // reported ahead of the key mismatch under "z".
  bad_policy.tool_policies.emplace("a", policy("a", -2.0));
  bad_policy.tool_policies.emplace("z", policy("y"));
  EXPECT_EQ(outcome(bad_policy.validate()), "max_cost must be non-negative, got -2.0");

  // An unknown clearance level is accepted here and refuses at evaluation.
  McpGovernanceConfig clearance;
  // Built separately because the helper has no parameter for the clearance level.
  McpToolPolicy p = policy("t");
  p.clearance_required = "ultra";
  clearance.tool_policies.emplace("t", p);
  EXPECT_EQ(outcome(clearance.validate()), "ok");
}

TEST(GovernanceConfig, DefaultPolicyWords) {
  EXPECT_EQ(*quorvel::mcp::parse_default_policy("DENY"), DefaultPolicy::Deny);
  EXPECT_EQ(*quorvel::mcp::parse_default_policy("ALLOW"), DefaultPolicy::Allow);
  auto lower = quorvel::mcp::parse_default_policy("deny");
  // Must stop the test on failure, as error() may only be read from a result that holds no value.
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error(), "default_policy must be 'DENY' or 'ALLOW', got 'deny'");
  EXPECT_EQ(quorvel::mcp::default_policy_text(DefaultPolicy::Allow), "ALLOW");
}

}  // namespace
