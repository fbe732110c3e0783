/*
 * Exercises cascading termination and orphan handling on top of a live AgentLifecycleManager.
 * Agents are spawned into parent-child trees, then either a CascadeManager ends a whole subtree
 * and logs one event for it, or sweep_orphans looks for agents whose parent is gone. The sweep
 * leaves its traces in a VacancyManager and a GovernanceAuditTrail, and later sweeps depend on
 * what the VacancyManager already holds. State is built fresh inside each test, so spawn order and
 * transitions made before the call under test decide the outcome.
 */
#include "tamrix/governance/cascade_vacancy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvel::tamrix::governance {
namespace {

// Unwraps the spawn result straight away, so tests get the bare id and can pass it on as the
// parent of the next agent. Leaving parent out makes a root agent.
std::string spawn(AgentLifecycleManager& m, const std::string& node, std::optional<std::string> parent = std::nullopt) {
  return m.spawn_for_node(node, "spec", std::move(parent)).value();
}

TEST(Cascade, TerminatesTheSubtreeAndLogsOneEvent) {
  auto reg = std::make_shared<AgentLifecycleManager>();
  CascadeManager cm(reg);
  const auto a = spawn(*reg, "a");
  const auto b = spawn(*reg, "b", a);
  const auto c = spawn(*reg, "c", b);
  const auto lone = spawn(*reg, "lone");
  // Completing c first gives the cascade a descendant that is already in a final state.
  ASSERT_TRUE(reg->transition(c, LifecycleState::completed()).ok());

  auto e = cm.trigger_cascade(a, CascadeTrigger::DerelictionCritical, "neglect");
  ASSERT_TRUE(e.ok());
  // The list starts with the source and goes down the tree, parent before child. It includes c,
  // although c had already completed, and leaves out the unrelated lone.
  EXPECT_EQ(e.value().affected_agents, (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(e.value().source_agent, a);
  EXPECT_EQ(e.value().reason, "neglect");
  EXPECT_EQ(e.value().budget_reclaimed_microdollars, 0u);
  EXPECT_EQ(cascade_trigger_name(e.value().trigger), "dereliction_critical");
  EXPECT_EQ(reg->get_record(b)->state.code, LifecycleState::Code::Terminated);
  // Being listed as affected does not mean being changed: c keeps Completed, while b, still
  // running at the time, became Terminated.
  EXPECT_EQ(reg->get_record(c)->state.code, LifecycleState::Code::Completed);

  // A source without children still yields a full event that lists only itself.
  auto single = cm.trigger_cascade(lone, CascadeTrigger::ManualOverride, "x");
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single.value().affected_agents, std::vector<std::string>{lone});
  ASSERT_EQ(cm.events().size(), 2u);
  EXPECT_EQ(cm.events()[0].id, e.value().id);
  EXPECT_NE(e.value().id, single.value().id);
}

TEST(Cascade, UnknownSourceFailsAndLogsNothing) {
  auto reg = std::make_shared<AgentLifecycleManager>();
  CascadeManager cm(reg);
  const std::string ghost = "11111111-1111-4111-8111-111111111111";
  auto e = cm.trigger_cascade(ghost, CascadeTrigger::TrustRevocation, "r");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().to_string(),
            "cascade failed: failed to terminate agent " + ghost + ": agent instance not found: " + ghost);
  // The failed cascade must not leave a partial event behind, or the event count would overstate
  // what happened.
  EXPECT_EQ(cm.event_count(), 0u);
}

TEST(Vacancy, OnlyGoneParentsMakeOrphansAndEachIsReportedOnce) {
  VacancyManager vm;
  // A row counts only if both of its flags are true, which rules out b and c. The fifth row
  // repeats the first to test duplicates within one batch.
  const std::vector<OrphanFinding> findings = {
      {true, "p", "a", true},
      {false, "", "b", true},
      {true, "p", "c", false},
      {true, "q", "d", true},
      {true, "p", "a", true},
  };
  EXPECT_EQ(vm.register_orphans(findings), (std::vector<std::string>{"a", "d"}));
  // The manager remembers agents across calls, so the same batch reports nothing the second time.
  EXPECT_TRUE(vm.register_orphans(findings).empty());
  EXPECT_TRUE(vm.is_known_orphan("a"));
  // Rows that did not qualify are not remembered either, so b or c could still be reported later
  // if their parent goes.
  EXPECT_FALSE(vm.is_known_orphan("b"));
  EXPECT_FALSE(vm.is_known_orphan("c"));

  auto ev = vm.record_vacancy("a", std::string("p"), OrphanType::ParentFailed,
                              VacancyAction{VacancyAction::Kind::Reassigned, "z"});
  ASSERT_EQ(vm.events().size(), 1u);
  EXPECT_EQ(vm.events()[0].id, ev.id);
  EXPECT_EQ(vm.events()[0].action.name(), "reassigned");
  EXPECT_EQ(vm.events()[0].action.reassigned_to, "z");
  EXPECT_EQ(orphan_type_name(vm.events()[0].orphan_type), "parent_failed");
}

TEST(Vacancy, ConcurrentRegistrationsReportAnAgentOnce) {
  // Each round needs a new manager, because a registered agent stays known and would make later
  // rounds trivially pass. Repeating gives the threads more chances to collide.
  for (int round = 0; round < 50; ++round) {
    VacancyManager vm;
    std::atomic<int> reported{0};
    std::thread t1([&] { reported += static_cast<int>(vm.register_orphans({{true, "p", "a", true}}).size()); });
    std::thread t2([&] { reported += static_cast<int>(vm.register_orphans({{true, "p", "a", true}}).size()); });
    t1.join();
    t2.join();
    // If looking up and inserting were two separate steps, both threads could find "a" missing and
    // the sum would be 2.
    EXPECT_EQ(reported.load(), 1);
  }
}

TEST(OrphanSweep, FreezesEachNewOrphanOnceAndLeavesStatesAlone) {
  AgentLifecycleManager reg;
  VacancyManager vm;
  GovernanceAuditTrail trail;
  const auto parent = spawn(reg, "p");
  const auto child = spawn(reg, "c", parent);
  const auto done_child = spawn(reg, "d", parent);
  const auto other = spawn(reg, "o");
  spawn(reg, "o2", other);
  ASSERT_TRUE(reg.transition(done_child, LifecycleState::completed()).ok());

  // All parents are still live here, so this sweep must find nothing.
  sweep_orphans(reg, vm, trail);
  EXPECT_EQ(vm.event_count(), 0u);
  EXPECT_TRUE(trail.empty());

  // Only child qualifies now: done_child has completed, and the parent of o2 is still live.
  ASSERT_TRUE(reg.transition(parent, LifecycleState::failed("crash")).ok());
  sweep_orphans(reg, vm, trail);
  ASSERT_EQ(vm.event_count(), 1u);
  const auto v = vm.events()[0];
  EXPECT_EQ(v.orphaned_agent_id, child);
  EXPECT_EQ(v.parent_id, parent);
  // The sweep files the orphan under ParentTerminated even though the parent ended as failed.
  EXPECT_EQ(v.orphan_type, OrphanType::ParentTerminated);
  EXPECT_EQ(v.action.kind, VacancyAction::Kind::Frozen);
  ASSERT_EQ(trail.size(), 1u);
  const auto r = trail.records()[0];
  EXPECT_EQ(r.event_type, GovernanceAuditEventType::GovernanceDecision);
  EXPECT_EQ(r.agent_id, child);
  EXPECT_EQ(r.action, "orphan detected and frozen");
  EXPECT_FALSE(r.reasoning_trace_id);
  EXPECT_EQ(r.context, core::Value(core::ValueMap{{"parent_id", core::Value(parent)}}));
  // Freezing exists only in the vacancy event and the audit record; the lifecycle state of the
  // orphan stays Pending.
  EXPECT_EQ(reg.get_record(child)->state.code, LifecycleState::Code::Pending);

  // With the same vm passed in again, the orphan is already known, so neither log grows.
  sweep_orphans(reg, vm, trail);
  EXPECT_EQ(vm.event_count(), 1u);
  EXPECT_EQ(trail.size(), 1u);
}

TEST(OrphanSweep, AParentNeverRegisteredCountsAsGone) {
  AgentLifecycleManager reg;
  VacancyManager vm;
  GovernanceAuditTrail trail;
  const std::string unknown = "22222222-2222-4222-8222-222222222222";
  // Spawning accepts a parent id that the registry has never seen, which is what makes this kind
  // of orphan possible.
  const auto lost = spawn(reg, "l", unknown);
  sweep_orphans(reg, vm, trail);
  ASSERT_EQ(vm.event_count(), 1u);
  EXPECT_EQ(vm.events()[0].orphaned_agent_id, lost);
  EXPECT_EQ(trail.records()[0].context, core::Value(core::ValueMap{{"parent_id", core::Value(unknown)}}));
}

}  // namespace
}  // namespace quorvel::tamrix::governance
