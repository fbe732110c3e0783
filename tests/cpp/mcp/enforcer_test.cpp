// The governance enforcer: one refusal per layer, the proceeding levels, the
// rate windows, approval, the audit ring, resource access and the JSON
// forms.
#include "mcp/governance/enforcer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "core/value/json.hpp"

namespace {

namespace json = quorvel::core::json;
namespace log = quorvel::common::log;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using quorvel::mcp::DecisionLevel;
using quorvel::mcp::DefaultPolicy;
using quorvel::mcp::GovernanceDecision;
using quorvel::mcp::McpActionContext;
using quorvel::mcp::McpGovernanceConfig;
using quorvel::mcp::McpGovernanceEnforcer;
using quorvel::mcp::McpToolPolicy;
using quorvel::mcp::UtcDateTime;

// Seconds since 1970, written as 2025-06-15T15:06:40 in UTC by the JSON checks below. Change both
// together.
constexpr std::int64_t kT0 = 1'750'000'000;

// Expects valid JSON, because the result is dereferenced without a check.
Value parse(const char* text) { return *json::read(text); }

// Defaults give a call without arguments, metadata or cost at kT0. Rate windows are measured from
// the timestamp set here, so the tests move through time by passing at_seconds instead of waiting
// or using a clock.
McpActionContext context(std::string tool, std::string agent = "agent-1", Value args = Value(),
                         Value metadata = Value(), std::optional<double> cost = std::nullopt,
                         std::int64_t at_seconds = kT0) {
  McpActionContext ctx;
  ctx.tool_name = std::move(tool);
  ctx.agent_id = std::move(agent);
  ctx.args = std::move(args);
  ctx.metadata = std::move(metadata);
  ctx.cost_estimate = cost;
  ctx.timestamp = UtcDateTime{at_seconds, 0};
  return ctx;
}

// For configurations that must validate: a failed create is reported with its message, but the
// function still goes on to dereference the result. Tests of invalid configurations call create
// themselves. A clock passed in must outlive the enforcer.
McpGovernanceEnforcer enforcer(McpGovernanceConfig config, const quorvel::common::async::Clock* clock = nullptr) {
  auto e = McpGovernanceEnforcer::create(std::move(config), {.clock = clock});
  EXPECT_TRUE(e) << (e ? "" : e.error());
  return std::move(*e);
}

// Sets nothing but the name, so each test switches on only the limits it is about.
McpToolPolicy policy(std::string name) {
  McpToolPolicy p;
  p.tool_name = std::move(name);
  return p;
}

// Keys each policy by its own tool name. With duplicate names emplace keeps the first and ignores
// the rest.
McpGovernanceConfig with_policies(std::vector<McpToolPolicy> policies) {
  McpGovernanceConfig c;
  for (auto& p : policies) c.tool_policies.emplace(p.tool_name, p);
  return c;
}

// Joins level and reason, so a single comparison catches a correct reason given at the wrong
// level.
std::string outcome(const GovernanceDecision& d) {
  return std::string(quorvel::mcp::decision_level_text(d.level)) + ": " + d.reason;
}

// One configuration with every layer on, and one refusing context per layer:
// each refuses with its layer's reason and leaves exactly one audit entry.
TEST(GovernanceEnforcer, EveryLayerRefusesWithItsReason) {
  McpGovernanceConfig config;
  // agent-1 is granted every tool used below, including the one without a policy, so its calls get
  // past this layer and reach the later ones. agent-0 is listed with an empty set, which gives a
  // different refusal from a caller who is not listed at all.
  config.caller_allow_list = {{"agent-1", {"docs", "clearance", "bad_clearance", "priced", "rated", "unregistered"}},
                              {"agent-0", {}}};
  // "other" is a known tenant without a grant for these tools, which separates not authorized from
  // not recognized.
  config.tenant_grants = {{"acme", {"docs", "clearance", "bad_clearance", "priced", "rated", "unregistered"}},
                          {"other", {"nothing"}}};
  McpToolPolicy docs = policy("docs");
  docs.denied_args = {"x"};
  docs.allowed_args = {"y", "z"};
  McpToolPolicy clearance = policy("clearance");
  clearance.clearance_required = "secret";
  McpToolPolicy bad_clearance = policy("bad_clearance");
  // Level names are case sensitive. The capital makes this policy unusable, and the call is
  // refused even though its caller supplies a valid "secret".
  bad_clearance.clearance_required = "Secret";
  McpToolPolicy priced = policy("priced");
  priced.max_cost = 10.0;
  McpToolPolicy rated = policy("rated");
  rated.rate_limit = 1;
  for (auto* p : {&docs, &clearance, &bad_clearance, &priced, &rated}) config.tool_policies.emplace(p->tool_name, *p);

  // The padding is deliberate: tenant ids are trimmed before the lookup, so this matches the
  // "acme" grant. For the same reason an id of nothing but spaces counts as absent.
  const Value acme = parse(R"({"tenant_id":" acme "})");
  struct Case {
    McpActionContext ctx;
    const char* outcome;
  };
  // Each context passes the layers before the one it is aimed at, because the first refusal
  // decides the reason. The cost checks for infinite, NaN and negative values apply to docs too,
  // which has no max_cost. Refused argument names are listed in sorted order with quotes escaped,
  // so "v\"q" comes before "w", while the permitted "y" is left out.
  const std::vector<Case> cases = {
      {context("docs", "stranger", Value(), acme),
       "blocked: caller is not registered in caller_allow_list (Layer 1 \u2014 RBAC default-deny)"},
      {context("docs", "agent-0", Value(), acme),
       "blocked: caller has no grant for this tool (Layer 1 \u2014 RBAC default-deny)"},
      {context("docs", "agent-1", Value(), Value()),
       "blocked: tenant context absent \u2014 fail-closed (Layer 1t \u2014 tenant isolation)"},
      {context("docs", "agent-1", Value(), parse(R"({"tenant_id":7})")),
       "blocked: tenant context absent \u2014 fail-closed (Layer 1t \u2014 tenant isolation)"},
      {context("docs", "agent-1", Value(), parse(R"({"tenant_id":"  "})")),
       "blocked: tenant context absent \u2014 fail-closed (Layer 1t \u2014 tenant isolation)"},
      {context("docs", "agent-1", Value(), parse(R"({"tenant_id":"nobody"})")),
       "blocked: caller tenant is not recognized (Layer 1t \u2014 tenant isolation)"},
      {context("docs", "agent-1", Value(), parse(R"({"tenant_id":"other"})")),
       "blocked: caller tenant is not authorized for this resource (Layer 1t \u2014 tenant isolation)"},
      {context("unregistered", "agent-1", Value(), acme),
       "blocked: tool is not registered \u2014 default-deny policy (Layer 1.5)"},
      {context("priced", "agent-1", Value(), acme, std::numeric_limits<double>::infinity()),
       "blocked: cost_estimate is not finite \u2014 fail-closed (Layer 3)"},
      {context("docs", "agent-1", Value(), acme, std::numeric_limits<double>::quiet_NaN()),
       "blocked: cost_estimate is not finite \u2014 fail-closed (Layer 3)"},
      {context("docs", "agent-1", Value(), acme, -0.01), "blocked: cost_estimate is negative \u2014 fail-closed (Layer 3)"},
      {context("docs", "agent-1", parse(R"({"x":1,"y":2})"), acme),
       "blocked: arguments [\"x\"] are denied by tool policy"},
      {context("docs", "agent-1", parse(R"({"y":1,"w":2,"v\"q":3})"), acme),
       "blocked: arguments [\"v\\\"q\", \"w\"] are not in the allowed-args set"},
      {context("bad_clearance", "agent-1", Value(), parse(R"({"tenant_id":"acme","caller_clearance":"secret"})")),
       "blocked: policy clearance_required is not a recognized level \u2014 fail-closed (Layer 2)"},
      {context("clearance", "agent-1", Value(), acme),
       "blocked: metadata.caller_clearance not supplied \u2014 fail-closed (Layer 2)"},
      {context("clearance", "agent-1", Value(), parse(R"({"tenant_id":"acme","caller_clearance":4})")),
       "blocked: metadata.caller_clearance not supplied \u2014 fail-closed (Layer 2)"},
      {context("clearance", "agent-1", Value(), parse(R"({"tenant_id":"acme","caller_clearance":"Secret"})")),
       "blocked: metadata.caller_clearance is not a recognized level \u2014 fail-closed (Layer 2)"},
      {context("clearance", "agent-1", Value(), parse(R"({"tenant_id":"acme","caller_clearance":"restricted"})")),
       "blocked: caller clearance 'restricted' is below required 'secret'"},
      {context("priced", "agent-1", Value(), acme, 10.01), "blocked: cost_estimate $10.01 exceeds max_cost $10.00"},
  };
  for (const Case& c : cases) {
    // A new enforcer for each case, so the audit ring holds that case's entry alone and no earlier
    // call counts towards a limit.
    const McpGovernanceEnforcer e = enforcer(config);
    const GovernanceDecision d = e.check_tool_call(c.ctx);
    EXPECT_EQ(outcome(d), c.outcome) << c.ctx.to_json();
    EXPECT_FALSE(d.is_allowed());
    const auto audit = e.audit_entries();
    // A refusal must be recorded as well as returned. The assertion also protects the reads of the
    // first entry below.
    ASSERT_EQ(audit.size(), 1u) << c.outcome;
    EXPECT_EQ(audit[0].reason, d.reason);
    EXPECT_EQ(audit[0].decision, DecisionLevel::Blocked);
  }

  // Layer 5 needs a call before it; its refusal is audited too.
  const McpGovernanceEnforcer e = enforcer(config);
  // The limit for rated is 1, so this call uses it up. The same call at the same timestamp is then
  // refused, and both end up in the audit.
  EXPECT_EQ(outcome(e.check_tool_call(context("rated", "agent-1", Value(), acme))),
            "auto_approved: tool call within all governance constraints");
  EXPECT_EQ(outcome(e.check_tool_call(context("rated", "agent-1", Value(), acme))),
            "blocked: rate limit exceeded: 1 invocations within 60s window for tool 'rated' (Layer 5)");
  EXPECT_EQ(e.audit_entries().size(), 2u);
  EXPECT_EQ(e.audit_len(), 2u);

  // The passing contexts of the same layers proceed.
  EXPECT_TRUE(enforcer(config).check_tool_call(context("docs", "agent-1", parse(R"({"y":1,"z":2})"), acme)).is_allowed());
  // The policy asks for "secret" and the caller holds "top_secret": a higher level is enough, an
  // exact match is not needed.
  EXPECT_TRUE(enforcer(config)
                  .check_tool_call(context("clearance", "agent-1", Value(),
                                           parse(R"({"tenant_id":"acme","caller_clearance":"top_secret"})")))
                  .is_allowed());
}

TEST(GovernanceEnforcer, UnregisteredToolsUnderEachDefault) {
  // With a default configuration there are no allow-list and no tenant grants, so those two layers
  // let the call through and the refusal comes from the missing policy.
  const McpGovernanceEnforcer deny = enforcer(McpGovernanceConfig{});
  const GovernanceDecision denied = deny.check_tool_call(context("anything"));
  EXPECT_EQ(outcome(denied), "blocked: tool is not registered \u2014 default-deny policy (Layer 1.5)");
  EXPECT_EQ(deny.audit_entries().size(), 1u);

  McpGovernanceConfig allow_config;
  allow_config.default_policy = DefaultPolicy::Allow;
  const McpGovernanceEnforcer allow = enforcer(allow_config);
  // The NaN cost shows that an unregistered tool under default-allow skips the cost checks as
  // well. With a policy in place, the same cost would be refused.
  McpActionContext ctx = context("anything", "agent-1", Value(), Value(), std::numeric_limits<double>::quiet_NaN());
  const GovernanceDecision d = allow.check_tool_call(ctx);
  EXPECT_EQ(outcome(d), "auto_approved: tool is not registered \u2014 default-allow policy (un-governed)");
  EXPECT_TRUE(d.is_allowed());
  // Marks the approval as one where no policy was applied, so it can be told apart from a call
  // that passed its checks.
  EXPECT_EQ(json::write(d.metadata), R"({"policy_coverage":"not_configured"})");
  // Fixes the written form: keys in alphabetical order, a null policy_snapshot because no policy
  // matched, and the dash as raw UTF-8 bytes instead of an escape.
  EXPECT_EQ(d.to_json(),
            "{\"agent_id\":\"agent-1\",\"allowed\":true,\"level\":\"auto_approved\",\"metadata\":{\"policy_coverage\":"
            "\"not_configured\"},\"policy_snapshot\":null,\"reason\":\"tool is not registered \xE2\x80\x94 "
            "default-allow policy (un-governed)\",\"timestamp\":\"2025-06-15T15:06:40+00:00\",\"tool_name\":\"anything\"}");

  // A caller outside a non-empty allow-list is refused even then.
  allow_config.caller_allow_list = {{"someone", {"anything"}}};
  EXPECT_EQ(outcome(enforcer(allow_config).check_tool_call(ctx)),
            "blocked: caller is not registered in caller_allow_list (Layer 1 \u2014 RBAC default-deny)");
}

TEST(GovernanceEnforcer, CostLimitLevels) {
  McpToolPolicy priced = policy("priced");
  priced.max_cost = 10.0;
  // A limit of zero still permits a cost of zero. That call is approved, not flagged, because a
  // cost has to lie above 80% of the limit to be flagged, and 0 is not above 0.
  McpToolPolicy free = policy("free");
  free.max_cost = 0.0;
  const McpGovernanceEnforcer e = enforcer(with_policies({priced, free, policy("open")}));
  struct Case {
    const char* tool;
    std::optional<double> cost;
    const char* outcome;
  };
  // Both boundaries belong to the milder side. With a limit of 10, 8.0 is exactly 80% and
  // approved, 8.01 is flagged, 10.0 is still only flagged, and 10.01 is blocked. A missing
  // estimate passes, and negative zero does not count as negative. A tool without a limit accepts
  // 1e9 but not infinity.
  const std::vector<Case> cases = {
      {"priced", 8.0, "auto_approved: tool call within all governance constraints"},
      {"priced", 8.01, "flagged: cost_estimate $8.01 is within 20% of max_cost $10.00"},
      {"priced", 10.0, "flagged: cost_estimate $10.00 is within 20% of max_cost $10.00"},
      {"priced", 10.01, "blocked: cost_estimate $10.01 exceeds max_cost $10.00"},
      {"priced", std::nullopt, "auto_approved: tool call within all governance constraints"},
      {"priced", -0.0, "auto_approved: tool call within all governance constraints"},
      {"free", 0.0, "auto_approved: tool call within all governance constraints"},
      {"free", 0.5, "blocked: cost_estimate $0.50 exceeds max_cost $0.00"},
      {"open", 1e9, "auto_approved: tool call within all governance constraints"},
      {"open", std::numeric_limits<double>::infinity(), "blocked: cost_estimate is not finite \u2014 fail-closed (Layer 3)"},
  };
  for (const Case& c : cases) {
    const GovernanceDecision d = e.check_tool_call(context(c.tool, "a", Value(), Value(), c.cost));
    EXPECT_EQ(outcome(d), c.outcome) << c.tool;
    // A flagged call still proceeds; among the levels in this table, only blocked stops it.
    EXPECT_EQ(d.is_allowed(), d.level != DecisionLevel::Blocked);
  }
  const GovernanceDecision flagged = e.check_tool_call(context("priced", "a", Value(), Value(), 9.0));
  ASSERT_TRUE(flagged.policy_snapshot.has_value());
  // The snapshot holds the policy that was applied, with unset limits written as null and the cost
  // limit as 10.0, so the decision can be understood without the configuration.
  EXPECT_EQ(json::write(*flagged.policy_snapshot),
            R"({"allowed_args":[],"clearance_required":null,"denied_args":[],"description":"","max_cost":10.0,"rate_limit":null,"tool_name":"priced"})");
}

TEST(GovernanceEnforcer, RateWindows) {
  McpToolPolicy search = policy("search");
  search.rate_limit = 2;
  const McpGovernanceEnforcer e = enforcer(with_policies({search}));
  // Takes seconds after kT0. Calls with the same agent and tenant share one window, and the
  // enforcer keeps its state between calls, so the order of the checks below matters.
  auto at = [&](std::int64_t seconds, std::string agent = "a", const char* tenant = R"({"tenant_id":"t1"})") {
    return outcome(e.check_tool_call(context("search", std::move(agent), Value(), parse(tenant), std::nullopt, kT0 + seconds)));
  };
  const std::string ok = "auto_approved: tool call within all governance constraints";
  const std::string limited = "blocked: rate limit exceeded: 2 invocations within 60s window for tool 'search' (Layer 5)";
  EXPECT_EQ(at(0), ok);
  EXPECT_EQ(at(10), ok);
  // Calls at 0 and 10 fill the limit of two, so this one is refused, and it must not be counted
  // itself. If it were, the call at 60 would find 10 and 59 in its window and be refused too.
  EXPECT_EQ(at(59), limited);
  EXPECT_EQ(at(59, "b"), ok);                          // another agent
  EXPECT_EQ(at(59, "a", R"({"tenant_id":"t2"})"), ok);  // another tenant
  EXPECT_EQ(at(60), ok);                               // the first call has left the window
  // The window now holds the calls at 10 and 60, so the limit is reached again.
  EXPECT_EQ(at(61), limited);

  // The caller's own limit applies when its rate is lower.
  McpToolPolicy per_second = policy("p");
  // Sixty calls per 60 s window is one per second, the rate that the callers' own limits are
  // compared with.
  per_second.rate_limit = 60;
  const McpGovernanceEnforcer own = enforcer(with_policies({per_second}));
  auto calls_admitted = [&](const char* metadata, int calls) {
    int admitted = 0;
    for (int i = 0; i < calls; ++i) {
      // Uses the metadata text as the agent id, which gives each case a rate key of its own, so
      // the calls of one case do not use up another's limit.
      admitted += own.check_tool_call(context("p", metadata, Value(), parse(metadata), std::nullopt, kT0)).is_allowed();
    }
    return admitted;
  };
  // Ten per 5 s is two a second, looser than the policy, so the policy's 60 holds and 60 of 70
  // calls pass. One per 5 s is 0.2 a second, stricter, so a single call passes. The last three
  // limits, a zero count, a count written as 1.0 and a negative window, are ignored and leave the
  // policy's limit in force.
  EXPECT_EQ(calls_admitted(R"({"rate_limit":{"max_count":10,"window_seconds":5}})", 70), 60);
  EXPECT_EQ(calls_admitted(R"({"rate_limit":{"max_count":1,"window_seconds":5}})", 5), 1);
  EXPECT_EQ(calls_admitted(R"({"rate_limit":{"max_count":0,"window_seconds":5}})", 70), 60);
  EXPECT_EQ(calls_admitted(R"({"rate_limit":{"max_count":1.0,"window_seconds":5}})", 70), 60);
  EXPECT_EQ(calls_admitted(R"({"rate_limit":{"max_count":1,"window_seconds":-5}})", 70), 60);
}

// Keys whose calls have all left their window are swept once there are more
// than 1024 of them, at most every 256 checks; live keys stay.
TEST(GovernanceEnforcer, SweepDropsIdleRateKeys) {
  McpToolPolicy t = policy("t");
  t.rate_limit = 5;
  McpGovernanceConfig config = with_policies({t});
  config.audit_enabled = false;
  const McpGovernanceEnforcer e = enforcer(config);
  // Each agent name creates its own key, and 1100 of them exceed the 1024 at which sweeping
  // starts. They all share kT0, so a sweep during this loop finds nothing to drop.
  for (int i = 0; i < 1100; ++i) e.check_tool_call(context("t", "idle-" + std::to_string(i), Value(), Value(), std::nullopt, kT0));
  EXPECT_EQ(e.rate_key_count(), 1100u);
  // A sweep among those checks found every key inside its window; within the
  // next 256 checks, 100 s later, one sweeps the idle keys away.
  std::size_t lowest = e.rate_key_count();
  for (int i = 0; i < 256; ++i) {
    e.check_tool_call(context("t", "live", Value(), Value(), std::nullopt, kT0 + 100));
    // Follows the smallest count, because the check that triggers the sweep may be any of the 256.
    // Reaching 1 means that only the live key was left.
    lowest = std::min(lowest, e.rate_key_count());
  }
  EXPECT_EQ(lowest, 1u);
  // The live key used up its five calls at the same timestamp. Had the sweep dropped it, its count
  // would have started afresh and this call would be admitted.
  EXPECT_EQ(e.check_tool_call(context("t", "live", Value(), Value(), std::nullopt, kT0 + 100)).level,
            DecisionLevel::Blocked);  // the live key kept its calls
}

// A caller window longer than the time range reaches back to the earliest
// instant: every retained call of the key counts, and nothing overflows.
TEST(GovernanceEnforcer, RateWindowTooLongForTheTimeRangeSaturates) {
  McpGovernanceConfig config;
  config.default_policy = DefaultPolicy::Deny;
  // This policy has no rate limit of its own, so the limit sent by the caller is the only one that
  // can refuse the third call.
  config.tool_policies.emplace("t", policy("t"));
  const McpGovernanceEnforcer e = enforcer(config);
  // The window is the largest signed 64-bit number of seconds. Subtracting it from a negative
  // timestamp gives a start below the smallest value that type can hold.
  const Value huge = parse(R"({"rate_limit":{"max_count":2,"window_seconds":9223372036854775807}})");
  std::vector<std::string> seen;
  // Before 1970 the window's start is furthest below the earliest instant.
  constexpr std::int64_t kLongAgo = -50'000'000'000;
  // One second apart, so the third call must find the two before it. A window start that had
  // wrapped round to the far future would leave them out and let this call through.
  for (std::int64_t at : {kLongAgo, kLongAgo + 1, kLongAgo + 2}) {
    seen.push_back(outcome(e.check_tool_call(context("t", "a", Value(), huge, std::nullopt, at))));
  }
  EXPECT_EQ(seen[0], "auto_approved: tool call within all governance constraints");
  EXPECT_EQ(seen[1], "auto_approved: tool call within all governance constraints");
  // The message quotes the caller's count and window, showing which limit was applied.
  EXPECT_EQ(seen[2], "blocked: rate limit exceeded: 2 invocations within 9223372036854775807s window for tool 't' (Layer 5)");
}

TEST(GovernanceEnforcer, ConcurrentCallsAdmitExactlyTheLimit) {
  McpToolPolicy hot = policy("hot");
  hot.rate_limit = 100;
  McpGovernanceConfig config = with_policies({hot});
  // Raised well above the 800 calls made here, so the ring drops nothing and the audit count below
  // can be exact.
  config.max_audit_entries = 100000;
  const McpGovernanceEnforcer e = enforcer(config);
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Spreads the timestamps over 30 seconds, all within one 60 s window, and lets them arrive
        // out of order across threads. However they interleave, every call competes for the same
        // 100 places.
        const auto ctx = context("hot", "a", Value(), Value(), std::nullopt, kT0 + (t * 50 + i) % 30);
        if (e.check_tool_call(ctx).is_allowed()) ++admitted;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Exactly 100, neither more nor fewer. Counting the earlier calls and recording the new one must
  // happen as a single step, or two threads could both take the last place.
  EXPECT_EQ(admitted.load(), 100);
  EXPECT_EQ(e.audit_entries().size(), 800u);
  // 16 threads with 50 calls each give 800 entries: the 100 admitted calls and the 700 refused
  // ones are all recorded, none lost to the concurrency.
  EXPECT_EQ(e.audit_len(), 800u);
}

TEST(GovernanceEnforcer, ApprovalHoldsProceedingCalls) {
  // Installed before the first check, so the warning logged while the call is being held is
  // captured.
  auto capture = log::CaptureSink::install();
  McpToolPolicy approve = policy("approve");
  approve.requires_approval = true;
  approve.rate_limit = 1;
  approve.max_cost = 10.0;
  const McpGovernanceEnforcer e = enforcer(with_policies({approve}));
  // The call satisfies the cost and rate limits, so approval is the only thing that stops it. The
  // reason keeps the verdict it would otherwise have had.
  const GovernanceDecision held = e.check_tool_call(context("approve"));
  EXPECT_EQ(outcome(held),
            "held: tool 'approve' requires human approval before it may run (Layer 6 \u2014 held); the prior verdict "
            "was 'auto_approved'");
  // Held is not blocked, but callers that look only at is_allowed must still not run the tool.
  EXPECT_FALSE(held.is_allowed());
  const auto warnings = capture->find("mcp.governance.held_with_no_review_queue");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].to_string(),
            "WARN quorvel_mcp::governance::enforcer: mcp.governance.held_with_no_review_queue tool=approve");
  // The rate limit counted the held call; the next one stays blocked.
  EXPECT_EQ(e.check_tool_call(context("approve")).level, DecisionLevel::Blocked);
  // A different agent has its own rate key, so the used-up limit does not block this call. Its
  // cost of 9.5 is above 80% of 10, which makes the earlier verdict flagged instead of
  // auto_approved.
  const GovernanceDecision flagged_then_held =
      e.check_tool_call(context("approve", "other", Value(), Value(), 9.5));
  EXPECT_EQ(flagged_then_held.level, DecisionLevel::Held);
  EXPECT_NE(flagged_then_held.reason.find("the prior verdict was 'flagged'"), std::string::npos);
  EXPECT_EQ(e.audit_entries().size(), 3u);
}

TEST(GovernanceEnforcer, AuditRingAndItsMetadata) {
  McpGovernanceConfig config = with_policies({policy("t")});
  config.max_audit_entries = 2;
  const McpGovernanceEnforcer e = enforcer(config);
  // Three calls into a ring of two: the oldest entry makes room, and the rest stay in order from
  // oldest to newest.
  for (const char* agent : {"first", "second", "third"}) e.check_tool_call(context("t", agent));
  const auto entries = e.audit_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].agent_id, "second");
  EXPECT_EQ(entries[1].agent_id, "third");

  // The audited argument names win over a client's "args_keys"; the client's
  // other members stay beside them.
  const McpGovernanceEnforcer audited = enforcer(with_policies({policy("t")}));
  audited.check_tool_call(
      context("t", "a", parse(R"({"b":1,"a":2})"), parse(R"({"args_keys":["forged"],"note":"n"})"), 3.0));
  const auto entry = audited.audit_entries().at(0);
  // Only the argument names are recorded, sorted, and not their values. Because they replace what
  // the client sent, a caller cannot choose what the audit says about its arguments.
  EXPECT_EQ(json::write(entry.metadata), R"({"args_keys":["a","b"],"note":"n"})");
  EXPECT_EQ(entry.cost_estimate, 3.0);

  McpGovernanceConfig quiet = with_policies({policy("t")});
  quiet.audit_enabled = false;
  const McpGovernanceEnforcer unaudited = enforcer(quiet);
  unaudited.check_tool_call(context("t"));
  EXPECT_TRUE(unaudited.audit_entries().empty());
}

TEST(GovernanceEnforcer, ResourceAccessUsesTheInjectedClock) {
  // Resource access takes no context and so no timestamp; the time of the decision comes from this
  // clock. It is declared before both enforcers, which keep using it.
  quorvel::common::async::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kT0))};
  const McpGovernanceEnforcer open = enforcer(McpGovernanceConfig{}, &clock);
  const GovernanceDecision d = open.check_resource_access("file:///a", "agent", std::nullopt);
  EXPECT_EQ(outcome(d), "auto_approved: resource access within tenant scope");
  // Without tenant grants there is nothing to check against, so the access is approved and marked
  // as not covered by a policy, as for an unregistered tool.
  EXPECT_EQ(json::write(d.metadata), R"({"policy_coverage":"not_configured"})");
  EXPECT_EQ(d.timestamp, (UtcDateTime{kT0, 0}));
  // A quarter of a second adds three decimals to the written timestamp, while a whole second is
  // written without a fraction.
  clock.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(open.check_resource_access("file:///a", "agent", std::nullopt).to_value().as_object()->get("timestamp")->as_string()->str(),
            "2025-06-15T15:06:40.250+00:00");

  McpGovernanceConfig grants;
  // Resources share the tenant_grants table with tools, using the resource URI in place of a tool
  // name. Once the table has an entry, a call without a tenant is refused.
  grants.tenant_grants = {{"acme", {"file:///a"}}};
  const McpGovernanceEnforcer tenanted = enforcer(grants, &clock);
  EXPECT_EQ(outcome(tenanted.check_resource_access("file:///a", "agent", std::nullopt)),
            "blocked: tenant context absent \u2014 fail-closed (Layer 1t \u2014 tenant isolation)");
  const GovernanceDecision granted = tenanted.check_resource_access("file:///a", "agent", std::string("acme"));
  EXPECT_TRUE(granted.is_allowed());
  EXPECT_TRUE(granted.metadata.is_null());
  EXPECT_EQ(outcome(tenanted.check_resource_access("file:///b", "agent", std::string("acme"))),
            "blocked: caller tenant is not authorized for this resource (Layer 1t \u2014 tenant isolation)");
  const auto audit = tenanted.audit_entries();
  ASSERT_EQ(audit.size(), 3u);
  // Entry 1 is the granted access, second of the three calls. It carries no coverage marker,
  // because the grants were checked, and the URI is stored in the tool_name field.
  EXPECT_TRUE(audit[1].metadata.is_null());
  EXPECT_EQ(audit[1].tool_name, "file:///a");
}

TEST(GovernanceEnforcer, RefusesAnInvalidConfiguration) {
  McpGovernanceConfig config;
  config.max_audit_entries = 0;
  // Calls create directly, since the enforcer helper expects success. An invalid configuration
  // yields an error that wraps the validation message, and no enforcer is built.
  auto e = McpGovernanceEnforcer::create(config);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(),
            "McpGovernanceConfig::validate failed \u2014 fix the config before constructing the enforcer: "
            "max_audit_entries must be >= 1");
}

TEST(McpActionContext, OperationsAndJsonForm) {
  McpActionContext ctx = context("t", "a", Value(), parse("[1]"));
  // The metadata is an array, which cannot hold a named member, so setting a value replaces it
  // with a new object and the old content is lost.
  ctx.set_tenant_id(std::string("acme"));
  EXPECT_EQ(json::write(ctx.metadata), R"({"tenant_id":"acme"})");
  ctx.set_caller_clearance(std::string("secret"));
  // Passing nothing removes just that member; the clearance set before it stays.
  ctx.set_tenant_id(std::nullopt);
  EXPECT_EQ(json::write(ctx.metadata), R"({"caller_clearance":"secret"})");
  McpActionContext scalar = context("t", "a", Value(), Value(3));
  scalar.set_caller_clearance(std::nullopt);
  // Clearing a member of metadata that is not an object changes nothing. Only setting a value
  // replaces it.
  EXPECT_EQ(scalar.metadata, Value(3));

  EXPECT_TRUE(ctx.apply_cost_estimate(parse(R"({"cost_estimate":5})")));
  EXPECT_EQ(ctx.cost_estimate, 5.0);
  EXPECT_TRUE(ctx.apply_cost_estimate(parse(R"({"cost_estimate":2.5})")));
  EXPECT_EQ(ctx.cost_estimate, 2.5);
  // A missing cost, or arguments that are not an object, counts as success and keeps the earlier
  // estimate instead of clearing it.
  EXPECT_TRUE(ctx.apply_cost_estimate(parse(R"({"other":1})")));
  EXPECT_TRUE(ctx.apply_cost_estimate(parse("[1]")));
  EXPECT_EQ(ctx.cost_estimate, 2.5);
  // Null is refused here although from_json below accepts a null cost_estimate as absent. In each
  // case the stored 2.5 must survive, so a failed call leaves the context as it was.
  for (const char* bad : {R"({"cost_estimate":"5"})", R"({"cost_estimate":null})", R"({"cost_estimate":true})"}) {
    auto r = ctx.apply_cost_estimate(parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "cost_estimate is present but is not a number, so the spending limit cannot be evaluated");
    EXPECT_EQ(ctx.cost_estimate, 2.5);
  }

  // The five nanoseconds make it visible in the output that a missing timestamp was filled from
  // this value.
  const UtcDateTime now{kT0, 5};
  // Only tool_name is given a usable value here. The unknown member is ignored, the null cost is
  // dropped on writing, and the other fields take their defaults.
  auto read = McpActionContext::from_json(R"({"tool_name":"t","extra":1,"cost_estimate":null})", now);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->to_json(), R"({"tool_name":"t","agent_id":"","args":null,"metadata":null,"timestamp":"2025-06-15T15:06:40.000000005Z"})");
  auto full = McpActionContext::from_json(
      R"({"timestamp":"2026-01-02T03:04:05.5Z","metadata":{"k":1},"cost_estimate":3,"args":{"a":[]},"agent_id":"x","tool_name":"t"})",
      now);
  ASSERT_TRUE(full) << full.error().to_string();
  // Members are written in a fixed order, whatever order they were read in. The cost 3 becomes
  // 3.0, and the half second is written with three digits, whereas the five nanoseconds above
  // needed nine.
  EXPECT_EQ(full->to_json(),
            R"({"tool_name":"t","agent_id":"x","args":{"a":[]},"cost_estimate":3.0,"metadata":{"k":1},"timestamp":"2026-01-02T03:04:05.500Z"})");
  auto again = McpActionContext::from_json(full->to_json(), now);
  ASSERT_TRUE(again);
  // Writing, reading and writing again gives the same text, so the form is stable once normalized.
  EXPECT_EQ(again->to_json(), full->to_json());
  // A repeated member is an error rather than the last one winning, so the tool that is checked
  // cannot differ from the one another reader would pick.
  auto twice = McpActionContext::from_json(R"({"tool_name":"t","tool_name":"u"})", now);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().reason, "duplicate field `tool_name`");
  auto missing = McpActionContext::from_json(R"({"agent_id":"a"})", now);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().reason, "missing field `tool_name`");
  // A cost given as text fails the whole read instead of being treated as absent, which would let
  // the call past its cost limit.
  EXPECT_FALSE(McpActionContext::from_json(R"({"tool_name":"t","cost_estimate":"1"})", now));
  EXPECT_FALSE(McpActionContext::from_json(R"({"tool_name":"t","timestamp":"yesterday"})", now));
}

}  // namespace
