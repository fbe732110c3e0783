/*
 * Exercises a bridge that judges a tool call by its name, its JSON arguments and the caller's
 * clearance and daily spending. A call passes through the never-delegated names, the registry, the
 * clearance check and then the money checks, and the first one that objects fixes the outcome and
 * its reason text. Policies live in the bridge; registering a name again may tighten its policy
 * but not loosen it, and unregistering clears the way for a weaker one.
 */
#include "virn/mcp_bridge/mcp_governance_bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvel::virn {
namespace {

using governance::GradientZone;
using ovex::canonical::JsonValue;
using ovex::canonical::parse_json;

constexpr auto kConfidential = ClassificationLevel::Confidential;

// "pay" needs confidential, at most $100.
void register_pay(McpGovernanceBridge& b) { EXPECT_TRUE(b.register_tool_policy("pay", kConfidential, 100.0)); }

// An amount above the limit is Held, one from 80% of it up is Flagged, and less passes with no
// reason. The same bands then apply to spending so far plus this call: 50 after 60 makes 110 and
// is Held, 50 after 30 makes 80 and is Flagged, though 50 alone is in the free band.
TEST(McpGovernanceBridge, MoneyBandsAndTheirTexts) {
  McpGovernanceBridge bridge;
  register_pay(bridge);
  // A financial field that isn't a number blocks the call even beside a valid one, as with amount
  // 5 and price "x". Money fields count at the top level only, so a nested amount or a bare array
  // passes. The 79.994 row would round to 80%, so the band must be chosen from the unrounded
  // amount.
  const struct {
    std::string args;
    double spent;
    GradientZone outcome;
    std::optional<std::string> reason;
  } cases[] = {
      {R"({"amount": 85})", 0, GradientZone::Flagged, "transaction amount $85.00 is at 85% of financial limit $100.00"},
      {R"({"amount": 50})", 60, GradientZone::Held,
       "projected daily spending $110.00 (current $60.00 + $50.00) exceeds limit $100.00"},
      {R"({"amount": 50})", 30, GradientZone::Flagged, "projected daily spending $80.00 is at 80% of limit $100.00"},
      {R"({"amount": 10})", 0, GradientZone::AutoApproved, std::nullopt},
      {R"({"amount": 100.5})", 0, GradientZone::Held, "transaction amount $100.50 exceeds financial limit $100.00"},
      {R"({"cost": "12"})", 0, GradientZone::Blocked,
       "tool argument carries a financial field that is not a number, so the spending limit cannot be evaluated"},
      {R"({"amount": 5, "price": "x"})", 0, GradientZone::Blocked,
       "tool argument carries a financial field that is not a number, so the spending limit cannot be evaluated"},
      {R"({"amount": null})", 0, GradientZone::Blocked,
       "tool argument carries a financial field that is not a number, so the spending limit cannot be evaluated"},
      {R"({"price": 5, "amount": 90})", 0, GradientZone::Flagged,
       "transaction amount $90.00 is at 90% of financial limit $100.00"},
      {R"({"payment": {"amount": 1000}})", 0, GradientZone::AutoApproved, std::nullopt},
      {R"([1000])", 0, GradientZone::AutoApproved, std::nullopt},
      {R"({"memo": "x"})", 0, GradientZone::AutoApproved, std::nullopt},
      {R"({"transaction_amount": 79.994})", 0, GradientZone::AutoApproved, std::nullopt},
      {R"({"fee": 80})", 0, GradientZone::Flagged, "transaction amount $80.00 is at 80% of financial limit $100.00"},
  };
  for (const auto& c : cases) {
    auto args = parse_json(c.args);
    ASSERT_TRUE(args) << c.args;
    // The secret clearance is above what "pay" needs, so the money rules alone decide these rows.
    const auto v = bridge.evaluate_tool_call("pay", *args, {ClassificationLevel::Secret, c.spent});
    EXPECT_EQ(v.outcome, c.outcome) << c.args;
    EXPECT_EQ(v.reason, c.reason) << c.args;
    EXPECT_EQ(v.tool_name, "pay");
  }
}

TEST(McpGovernanceBridge, TheLargestMoneyFieldIsChecked) {
  // A decoy amount of 0 listed first must not hide the price.
  McpGovernanceBridge bridge;
  register_pay(bridge);
  // Taking the first field would see 0 and approve; taking the largest sees 1000000 against a
  // limit of 100. The reason text must quote the larger figure too.
  const auto v = bridge.evaluate_tool_call("pay", *parse_json(R"({"amount": 0, "price": 1000000})"),
                                           {ClassificationLevel::Secret, 0});
  EXPECT_EQ(v.outcome, GradientZone::Held);
  EXPECT_EQ(v.reason, "transaction amount $1000000.00 exceeds financial limit $100.00");
}

// Each row would also trip, or pass, a later check, so its reason shows which check ran first.
// "bridge_create" is never registered and is still Held, which puts the never-delegated check
// ahead of the registry.
TEST(McpGovernanceBridge, OrderOfTheChecks) {
  McpGovernanceBridge bridge;
  register_pay(bridge);
  ASSERT_TRUE(bridge.register_tool_policy("ksp_create", ClassificationLevel::Public));
  ASSERT_TRUE(bridge.register_tool_policy("vault", ClassificationLevel::TopSecret));
  ASSERT_TRUE(bridge.register_tool_policy("open", ClassificationLevel::Public));
  // Every row carries this huge amount. "pay" would be Held for it, yet its rows report clearance
  // or non-finite spending, so those come before the amount. "open" has no limit and approves it.
  const JsonValue big = *parse_json(R"({"amount": 1e9})");
  const struct {
    std::string tool;
    AgentSpendContext context;
    GradientZone outcome;
    std::optional<std::string> reason;
  } cases[] = {
      {"ksp_create", {ClassificationLevel::TopSecret, 0}, GradientZone::Held,
       "action 'ksp_create' is never-delegated and requires human review"},
      {"bridge_create", {ClassificationLevel::TopSecret, 0}, GradientZone::Held,
       "action 'bridge_create' is never-delegated and requires human review"},
      {"nope", {ClassificationLevel::TopSecret, 0}, GradientZone::Blocked, "tool is not registered (default-deny)"},
      {"vault", {ClassificationLevel::Secret, 0}, GradientZone::Blocked,
       "tool requires top_secret clearance but agent has secret"},
      {"open", {ClassificationLevel::Public, 0}, GradientZone::AutoApproved, std::nullopt},
      {"pay", {ClassificationLevel::Restricted, 0}, GradientZone::Blocked,
       "tool requires confidential clearance but agent has restricted"},
      {"pay", {kConfidential, std::numeric_limits<double>::infinity()}, GradientZone::Blocked,
       "agent daily spending is non-finite (NaN or Infinity)"},
  };
  for (const auto& c : cases) {
    const auto v = bridge.evaluate_tool_call(c.tool, big, c.context);
    EXPECT_EQ(v.outcome, c.outcome) << c.tool;
    EXPECT_EQ(v.reason, c.reason) << c.tool;
  }
  McpGovernanceBridge odd;
  // A NaN limit is accepted at registration and caught when a call is evaluated, even with null
  // arguments. Without that check, comparisons with NaN would be false and no amount would exceed
  // the limit.
  ASSERT_TRUE(odd.register_tool_policy("t", ClassificationLevel::Public, std::nan("")));
  EXPECT_EQ(odd.evaluate_tool_call("t", JsonValue(), {}).reason,
            "tool policy has non-finite financial limit (NaN or Infinity)");
  // A limit of zero is a real limit and not the same as none: one cent is already above it.
  ASSERT_TRUE(odd.register_tool_policy("zero", ClassificationLevel::Public, 0.0));
  EXPECT_EQ(odd.evaluate_tool_call("zero", *parse_json(R"({"amount": 0.01})"), {}).outcome, GradientZone::Held);
  // Since the NaN turns into null, this takes the same path as {"amount": null}: Blocked as
  // unreadable, not Held as too large.
  auto inf_amount = JsonValue::object();
  inf_amount.set("amount", JsonValue(std::numeric_limits<double>::quiet_NaN()));  // a NaN double is null
  EXPECT_EQ(odd.evaluate_tool_call("zero", inf_amount, {}).outcome, GradientZone::Blocked);
}

// The direction is the reverse of a declared tool cost: here the number is a ceiling, so lowering
// it tightens the policy.
TEST(McpGovernanceBridge, PoliciesOnlyTightenInPlace) {
  McpGovernanceBridge bridge;
  EXPECT_EQ(bridge.registered_tool_count(), 0u);
  ASSERT_TRUE(bridge.register_tool_policy("t", kConfidential, 100.0));
  ASSERT_TRUE(bridge.register_tool_policy("t", kConfidential, 50.0));
  const std::string loosen =
      "governance: re-registration of tool 't' would loosen the financial limit (from Some(50.0) to {new} USD — a "
      "widening); unregister the tool first to loosen its policy";
  auto with_new = [&](std::string n) {
    std::string t = loosen;
    return t.replace(t.find("{new}"), 5, n);
  };
  // 80 is below the first limit of 100 but above the current 50, so it is refused: the comparison
  // is with the stored policy, not with the first one.
  EXPECT_EQ(bridge.register_tool_policy("t", kConfidential, 80.0).error().message(), with_new("Some(80.0)"));
  EXPECT_EQ(bridge.register_tool_policy("t", kConfidential).error().message(), with_new("None"));
  // NaN is refused here because a limit is already stored; on a new name it would register.
  EXPECT_EQ(bridge.register_tool_policy("t", kConfidential, std::nan("")).error().message(), with_new("Some(NaN)"));
  // This call lowers the clearance and raises the limit at once. The message names the clearance,
  // so that is compared first.
  EXPECT_EQ(bridge.register_tool_policy("t", ClassificationLevel::Restricted, 80.0).error().message(),
            "governance: re-registration of tool 't' would lower the clearance requirement from 'confidential' to "
            "'restricted' (a widening — privilege escalation); unregister the tool first to loosen its policy");
  // Both parts may tighten in one call: confidential to secret, and 50 to 10.
  ASSERT_TRUE(bridge.register_tool_policy("t", ClassificationLevel::Secret, 10.0));
  ASSERT_TRUE(bridge.register_tool_policy("free", ClassificationLevel::Public));
  // Having no limit is the loosest state, so adding one is a tightening, while dropping one was
  // refused above.
  ASSERT_TRUE(bridge.register_tool_policy("free", ClassificationLevel::Public, 5.0));
  // Re-registration replaces the entry, so the many calls above leave two names.
  EXPECT_EQ(bridge.registered_tool_count(), 2u);

  EXPECT_FALSE(bridge.unregister_tool_policy("none"));
  EXPECT_TRUE(bridge.unregister_tool_policy("t"));
  EXPECT_EQ(bridge.registered_tool_count(), 1u);
  EXPECT_EQ(bridge.evaluate_tool_call("t", JsonValue(), {ClassificationLevel::TopSecret, 0}).reason,
            "tool is not registered (default-deny)");
  // Public with no limit is far weaker than the secret and 10.0 held before; it is accepted
  // because unregistering removed the policy it would be compared with.
  ASSERT_TRUE(bridge.register_tool_policy("t", ClassificationLevel::Public));
}

}  // namespace
}  // namespace quorvel::virn
