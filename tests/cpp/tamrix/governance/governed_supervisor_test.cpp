/*
 * Tests how the governance components are wired together. A GovernedSupervisor owns one set of
 * them and hands the same instances out through its hooks, so a change made through the hooks
 * shows up in its snapshots and results. A snapshot gives the current situation, such as active
 * agents and open holds, whereas a result also carries running totals. The rest covers
 * ClearanceEnforcer, which keeps a level per agent id, and VirnEngine, which is built from an
 * organisation or around an existing engine.
 */
#include "tamrix/governance/governed_supervisor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tamrix/governance/virn_engine.hpp"

namespace quorvel::tamrix::governance {
namespace {

TEST(GovernedSupervisor, BudgetBecomesMicrodollarsOrNothing) {
  struct Case {
    double usd;
    std::uint64_t allocated;
    double remaining;
  };
  // A budget that cannot be booked does not make construction fail; it becomes an allocation of
  // zero, which reads as 0 percent remaining and not as unlimited. 1e300 is finite but far beyond
  // the microdollar range.
  const Case cases[] = {
      {10.0, 10'000'000, 100.0}, {0.0, 0, 0.0}, {std::nan(""), 0, 0.0}, {-5.0, 0, 0.0},
      {std::numeric_limits<double>::infinity(), 0, 0.0}, {1e300, 0, 0.0},
  };
  for (const auto& c : cases) {
    GovernedSupervisor s("m", c.usd);
    EXPECT_EQ(s.budget()->allocated(), c.allocated) << c.usd;
    const auto snap = s.governance_snapshot();
    EXPECT_DOUBLE_EQ(snap.budget_remaining_pct, c.remaining) << c.usd;
    EXPECT_EQ(snap.budget_consumed_microdollars, 0u);
    // The counts are unsigned, so a sum of zero shows in one check that they are all zero.
    EXPECT_EQ(snap.active_agents_count + snap.held_actions_count + snap.cascade_events_count + snap.nodes_total, 0u);
    EXPECT_DOUBLE_EQ(s.build_result(core::Value()).budget_remaining_pct, c.remaining);
  }
}

TEST(GovernedSupervisor, DefaultsAndBuilders) {
  GovernedSupervisor s("gpt", 1.0);
  EXPECT_EQ(s.config().model, "gpt");
  EXPECT_EQ(s.config().max_agents, 50u);
  EXPECT_EQ(s.config().max_recovery_cycles, 3u);
  EXPECT_EQ(s.config().clearance, ClearanceLevel::Restricted);
  EXPECT_EQ(s.lifecycle()->max_agents(), 50u);
  auto shared = s.lifecycle();
  // Spawned before the limit changes, to show below that the builder keeps agents that already
  // exist.
  ASSERT_TRUE(shared->spawn_for_node("n0", "s", std::nullopt).ok());

  s.with_max_agents(2).with_max_recovery_cycles(7).with_clearance(ClearanceLevel::Secret);
  // Changing the limit must not swap in a new manager, or pointers handed out earlier would go on
  // using the old limit.
  EXPECT_EQ(s.lifecycle(), shared);
  EXPECT_EQ(s.config().max_recovery_cycles, 7u);
  ASSERT_TRUE(shared->spawn_for_node("n1", "s", std::nullopt).ok());
  auto third = shared->spawn_for_node("n2", "s", std::nullopt);
  ASSERT_FALSE(third.ok());
  // The two active agents are n0 from before the change and n1 from after it, so older agents
  // count toward the new limit.
  EXPECT_EQ(third.error().to_string(), "max agents exceeded: limit 2, currently active 2");
  EXPECT_EQ(s.lifecycle()->count_total(), 2u);

  // Taken after the builder calls, so the hooks are read with the changed configuration in place.
  const auto hooks = s.governance_hooks();
  EXPECT_EQ(hooks.role_address, "D1-R1");
  EXPECT_EQ(hooks.hold_timeout, std::chrono::seconds(300));
  EXPECT_EQ(hooks.default_clearance, 3);
  EXPECT_FALSE(hooks.node_entry);
  // These compare pointers, not contents: a hook holding its own copy of a component would drift
  // away from the supervisor.
  EXPECT_EQ(hooks.lifecycle, s.lifecycle());
  EXPECT_EQ(hooks.accountability, s.accountability());
  EXPECT_EQ(hooks.clearance, s.clearance());
  EXPECT_EQ(hooks.cascade, s.cascade());
  EXPECT_EQ(hooks.bypass, s.bypass());
  EXPECT_EQ(hooks.vacancy, s.vacancy());
  EXPECT_EQ(hooks.dereliction, s.dereliction());
  EXPECT_EQ(hooks.budget, s.budget());
  EXPECT_EQ(hooks.audit, s.audit());
  EXPECT_EQ(hooks.transport, s.transport());
  EXPECT_EQ(s.dereliction()->config().heartbeat_timeout, std::chrono::seconds(60));
}

TEST(GovernedSupervisor, SnapshotAndResultReadTheSharedComponents) {
  GovernedSupervisor s("m", 10.0);
  auto hooks = s.governance_hooks();
  const auto a = hooks.lifecycle->spawn_for_node("a", "s", std::nullopt).value();
  const auto b = hooks.lifecycle->spawn_for_node("b", "s", a).value();
  const auto c = hooks.lifecycle->spawn_for_node("c", "s", std::nullopt).value();
  ASSERT_TRUE(hooks.lifecycle->transition(c, LifecycleState::completed()).ok());
  // Checks the alternative inside the result, since a request over the budget would also come back
  // as a successful Result.
  ASSERT_TRUE(std::holds_alternative<ConsumptionRecorded>(
      hooks.budget->record_consumption("financial", 2.5, std::nullopt).value()));
  const auto h1 = hooks.bypass->hold(a, "x", std::nullopt);
  hooks.bypass->hold(a, "y", std::nullopt);
  ASSERT_TRUE(hooks.bypass->approve(h1, "Ada", "ok").ok());
  hooks.audit->record(GovernanceAuditEventType::PlanCreated, std::nullopt, "plan", std::nullopt, core::Value());

  auto snap = s.governance_snapshot();
  // 2.5 of 10 dollars are consumed, which leaves 75 percent.
  EXPECT_DOUBLE_EQ(snap.budget_remaining_pct, 75.0);
  EXPECT_EQ(snap.budget_consumed_microdollars, 2'500'000u);
  // Agents a and b count as active although they were only spawned; c has completed and drops out.
  EXPECT_EQ(snap.active_agents_count, 2u);
  // Two holds were placed and one was approved, so one is still open.
  EXPECT_EQ(snap.held_actions_count, 1u);
  EXPECT_EQ(snap.cascade_events_count, 0u);
  EXPECT_DOUBLE_EQ(governance_snapshot(hooks, 1, 4).plan_progress_pct, 25.0);
  // A plan with no nodes reports 0 percent progress instead of dividing by zero.
  EXPECT_DOUBLE_EQ(governance_snapshot(hooks, 3, 0).plan_progress_pct, 0.0);

  // Ends a together with its child b, so no agent is active afterwards.
  ASSERT_TRUE(hooks.cascade->trigger_cascade(a, CascadeTrigger::ManualOverride, "stop").ok());
  EXPECT_EQ(s.lifecycle()->get_record(b)->state.code, LifecycleState::Code::Terminated);
  const auto r = s.build_result(core::Value(std::string("done")));
  EXPECT_EQ(r.output, core::Value(std::string("done")));
  // Only the explicit record call above is counted; neither the approval nor the cascade added a
  // record to this trail.
  EXPECT_EQ(r.audit_record_count, 1u);
  EXPECT_EQ(r.cascade_event_count, 1u);
  EXPECT_DOUBLE_EQ(r.budget_remaining_pct, 75.0);
  // Counts all agents ever spawned, including the completed and terminated ones, unlike the active
  // count, which is now 0.
  EXPECT_EQ(r.agents_spawned, 3u);
  EXPECT_EQ(r.dereliction_warning_count, 0u);
  EXPECT_EQ(r.bypass_approvals, 1u);
  EXPECT_EQ(s.governance_snapshot().active_agents_count, 0u);
}

TEST(ClearanceEnforcer, GrantReplacesAndUnknownIsNone) {
  ClearanceEnforcer e;
  // An unknown agent has no level at all, which is different from having level 0.
  EXPECT_FALSE(e.level_of("a"));
  e.grant("a", 1);
  e.grant("a", 4);
  EXPECT_EQ(e.level_of("a"), 4);
  EXPECT_FALSE(e.level_of("A"));
}

TEST(ClearanceEnforcer, RaisesOnlyAndConcurrentRaisesKeepTheHighest) {
  ClearanceEnforcer e;
  e.raise_to("a", 3);
  // A lower level is ignored without an error, so 3 stays in place.
  e.raise_to("a", 0);
  EXPECT_EQ(e.level_of("a"), 3);
  e.raise_to("a", 4);
  EXPECT_EQ(e.level_of("a"), 4);
  for (int round = 0; round < 20; ++round) {
    const std::string id = "agent-" + std::to_string(round);
    std::vector<std::thread> ts;
    // Five threads push levels 0 to 4 for the same id. If comparing and storing were separate
    // steps, a slow thread with a low level could overwrite the 4.
    for (std::uint8_t level = 0; level < 5; ++level) {
      ts.emplace_back([&, level] {
        for (int k = 0; k < 200; ++k) e.raise_to(id, level);
      });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(e.level_of(id), 4) << id;
  }
  // Twenty ids from the rounds plus "a" make 21; repeated raises do not add entries.
  EXPECT_EQ(e.agent_count(), 21u);
}

quorvel::governance::RoleConfig role(std::string id) {
  quorvel::governance::RoleConfig r;
  r.id = id;
  r.name = id;
  return r;
}

// Builds the smallest department used here: its head role id names the single role in its own
// list, so the reference resolves.
quorvel::governance::DepartmentConfig department(std::string id) {
  quorvel::governance::DepartmentConfig d;
  d.id = id;
  d.name = id;
  d.head_role_id = "head-" + id;
  d.roles = {role("head-" + id)};
  return d;
}

TEST(VirnEngine, BuildsFromAnOrganisationOrReportsWhyNot) {
  auto ok = VirnEngine::from_org({"o", "Org", {department("d1")}});
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  // Without a configured budget the engine starts with an allocation of zero.
  EXPECT_EQ(ok.value()->budget().allocated(), 0u);
  EXPECT_EQ(ok.value()->config().max_agents, 50u);
  EXPECT_TRUE(ok.value()->config().auto_hold_on_governance);
  EXPECT_EQ(ok.value()->holds().pending_count(), 0u);
  EXPECT_EQ(ok.value()->cached_envelope_count(), 0u);
  EXPECT_EQ(ok.value()->runner_word()->load(), 0u);

  // Two departments with the same id make the engine creation fail, and the failure is returned as
  // an error. Only the fixed prefix is compared, leaving the wording of the underlying cause free
  // to change.
  auto bad = VirnEngine::from_org({"o", "Org", {department("same"), department("same")}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string().rfind("envelope adapter error: governance engine creation failed: ", 0), 0u)
      << bad.error().to_string();

  // As with the supervisor, a NaN or negative budget becomes zero instead of an error.
  for (auto [usd, want] : {std::pair{2.5, 2'500'000ull}, {std::nan(""), 0ull}, {-1.0, 0ull}}) {
    VirnEngineConfig cfg;
    cfg.budget_usd = usd;
    auto e = VirnEngine::make(ok.value()->engine(), cfg);
    EXPECT_EQ(e->budget().allocated(), want) << usd;
    // The new object shares the engine it was given, so several can be made around one without
    // building the organisation again.
    EXPECT_EQ(e->engine(), ok.value()->engine());
  }
}

}  // namespace
}  // namespace quorvel::tamrix::governance
