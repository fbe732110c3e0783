/*
 * Checks the manager that creates agents for nodes, moves them between states and ends whole
 * subtrees. An agent is live until it is completed, failed or terminated; after that it no longer
 * counts against the limit, but its record, its place in the tree and its hold on the node remain.
 * Most tests spawn through one helper, build a small tree by passing parent ids, and then read
 * back copies of the records. The last test spawns from many threads to show that the limit check
 * and the insertion act as one step.
 */
#include "tamrix/governance/agent_lifecycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::tamrix::governance {
namespace {

using Code = LifecycleState::Code;

// Uses EXPECT because the fatal ASSERT forms need a function returning void. On failure the test
// is marked as failed and an empty id is returned.
std::string spawn(AgentLifecycleManager& m, const std::string& node, std::optional<std::string> parent = std::nullopt) {
  auto r = m.spawn_for_node(node, "spec", std::move(parent));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? r.value() : std::string();
}

TEST(AgentLifecycle, LimitCountsOnlyLiveAgents) {
  AgentLifecycleManager m(2);
  const auto a = spawn(m, "n1");
  spawn(m, "n2");
  auto third = m.spawn_for_node("n3", "spec", std::nullopt);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().to_string(), "max agents exceeded: limit 2, currently active 2");
  // The refused spawn left no record, so n3 is still free and can be spawned further down.
  EXPECT_EQ(m.count_total(), 2u);
  // Completion frees a slot but keeps the record. After the next spawn there are 2 live agents out
  // of 3 in total.
  ASSERT_TRUE(m.transition(a, LifecycleState::completed()).ok());
  EXPECT_EQ(m.count_active(), 1u);
  spawn(m, "n3");
  EXPECT_EQ(m.count_active(), 2u);
  EXPECT_EQ(m.count_total(), 3u);
}

TEST(AgentLifecycle, NodeKeepsItsAgentAfterTheAgentEnds) {
  AgentLifecycleManager m;
  const auto a = spawn(m, "n1");
  const std::string want = "governance violation: node 'n1' already has an assigned agent";
  auto again = m.spawn_for_node("n1", "other", std::nullopt);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().to_string(), want);
  ASSERT_TRUE(m.terminate(a, "stop").ok());
  // Ending the agent does not release its node. The refusal has the same text as while the agent
  // was live.
  again = m.spawn_for_node("n1", "other", std::nullopt);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().to_string(), want);
  EXPECT_EQ(m.count_total(), 1u);
}

TEST(AgentLifecycle, SpawnRecordsTheTreeAndAnUnknownParentIsKeptOnlyOnTheRecord) {
  AgentLifecycleManager m;
  const auto a = spawn(m, "n1");
  const auto b = spawn(m, "n2", a);
  // A parent id that belongs to no agent doesn't stop the spawn. It is stored as given, and there
  // is no record whose children could list it.
  const auto orphan = spawn(m, "n3", std::string("00000000-0000-4000-8000-000000000000"));
  auto ra = m.get_record(a).value();
  EXPECT_EQ(ra.children, std::vector<std::string>{b});
  EXPECT_EQ(ra.state.code, Code::Pending);
  EXPECT_FALSE(ra.finished_at);
  EXPECT_FALSE(ra.parent_id);
  EXPECT_EQ(ra.agent_id.size(), 36u);
  EXPECT_EQ(ra.agent_id[14], '4');
  auto rb = m.get_record(b).value();
  EXPECT_EQ(rb.parent_id, a);
  EXPECT_EQ(rb.node_id, "n2");
  EXPECT_EQ(rb.spec_id, "spec");
  EXPECT_EQ(m.get_record(orphan)->parent_id, "00000000-0000-4000-8000-000000000000");
  EXPECT_FALSE(m.get_record("nope"));
}

TEST(AgentLifecycle, TerminateWalksTheSubtreeBreadthFirst) {
  AgentLifecycleManager m;
  const auto a = spawn(m, "a");
  const auto b = spawn(m, "b", a);
  const auto d = spawn(m, "d", a);
  const auto c = spawn(m, "c", b);
  const auto outside = spawn(m, "x");
  auto out = m.terminate(a, "budget");
  ASSERT_TRUE(out.ok());
  // Children come before grandchildren: b and d sit directly under a, and c is under b. Going
  // depth first would give b, c, d. The agent named in the call is left out of the list.
  EXPECT_EQ(out.value(), (std::vector<std::string>{b, d, c}));
  EXPECT_EQ(m.get_record(a)->state, LifecycleState::terminated("budget"));
  // The whole cascade shares one time stamp, taken once, so equality can be asked for here without
  // tolerance.
  const auto stamp = m.get_record(a)->finished_at.value();
  for (const auto& id : {b, d, c}) {
    auto r = m.get_record(id).value();
    // c is a child of b, yet its reason names a: the text refers to the agent on which terminate
    // was called, not to the direct parent.
    EXPECT_EQ(r.state, LifecycleState::terminated("cascade: parent " + a + " terminated: budget"));
    EXPECT_EQ(r.finished_at, stamp);
  }
  EXPECT_EQ(m.get_record(outside)->state.code, Code::Pending);
  EXPECT_EQ(m.count_active(), 1u);
}

TEST(AgentLifecycle, TerminateOfAFinishedAgentStillReachesItsLiveChildren) {
  AgentLifecycleManager m;
  const auto a = spawn(m, "a");
  const auto b = spawn(m, "b", a);
  const auto c = spawn(m, "c", a);
  ASSERT_TRUE(m.transition(a, LifecycleState::failed("boom")).ok());
  ASSERT_TRUE(m.transition(c, LifecycleState::completed()).ok());
  auto out = m.terminate(a, "sweep");
  ASSERT_TRUE(out.ok());
  // The list holds the descendants reached, not only those changed: c is in it although it had
  // completed earlier and keeps that state. The finished parent likewise keeps its own failure,
  // while b below it is still ended.
  EXPECT_EQ(out.value(), (std::vector<std::string>{b, c}));
  EXPECT_EQ(m.get_record(a)->state, LifecycleState::failed("boom"));
  EXPECT_EQ(m.get_record(b)->state.code, Code::Terminated);
  EXPECT_EQ(m.get_record(c)->state.code, Code::Completed);
  EXPECT_EQ(m.count_active(), 0u);
}

TEST(AgentLifecycle, TransitionsAndTheirRefusals) {
  AgentLifecycleManager m;
  const auto a = spawn(m, "a");
  struct Case {
    LifecycleState to;
    bool ok;
  };
  // The rows run in order on one agent, so each starts from the state the row before left. Between
  // live states any move tried here is allowed, including running to running and back to pending.
  // Once completed, both later rows are refused, even the one to another end state.
  const Case cases[] = {
      {LifecycleState::running(), true},   {LifecycleState::running(), true},
      {LifecycleState::pending(), true},   {LifecycleState::waiting(), true},
      {LifecycleState::completed(), true}, {LifecycleState::running(), false},
      {LifecycleState::terminated("x"), false},
  };
  for (const auto& c : cases) {
    auto r = m.transition(a, c.to);
    EXPECT_EQ(r.ok(), c.ok) << c.to.name();
    if (!r.ok()) {
      EXPECT_EQ(r.error().to_string(), "invalid state transition: agent " + a +
                                           " is in terminal state Completed, cannot transition to " +
                                           std::string(c.to.name()));
    }
  }
  EXPECT_EQ(m.get_record(a)->state.code, Code::Completed);
  EXPECT_TRUE(m.get_record(a)->finished_at);
  // Both calls report an unknown id with the same error, so one loop checks the two texts.
  for (auto r : {m.transition("ghost", LifecycleState::running()).error().to_string(),
                 m.terminate("ghost", "x").error().to_string()}) {
    EXPECT_EQ(r, "agent instance not found: ghost");
  }
}

TEST(AgentLifecycle, ActiveListingNamesEveryLiveAgentWithItsState) {
  AgentLifecycleManager m;
  const auto a = spawn(m, "a");
  const auto b = spawn(m, "b");
  const auto c = spawn(m, "c");
  ASSERT_TRUE(m.transition(b, LifecycleState::waiting()).ok());
  ASSERT_TRUE(m.transition(c, LifecycleState::failed("f")).ok());
  auto live = m.active_agents();
  // The test doesn't count on the order of the listing. Putting a first is enough to fix the
  // positions, as only two agents are expected to be live.
  std::sort(live.begin(), live.end(), [&](const auto& x, const auto& y) { return x.agent_id == a && y.agent_id != a; });
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].agent_id, a);
  EXPECT_EQ(live[0].state.code, Code::Pending);
  EXPECT_EQ(live[1].agent_id, b);
  EXPECT_EQ(live[1].state.code, Code::Waiting);
}

TEST(AgentLifecycle, ConcurrentSpawnsNeverPassTheLimit) {
  AgentLifecycleManager m(50);
  std::atomic<int> ok{0}, refused{0};
  std::atomic<std::size_t> peak{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 32; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto r = m.spawn_for_node("n" + std::to_string(t) + "-" + std::to_string(i), "s", std::nullopt);
        if (r.ok()) {
          ++ok;
          std::size_t seen = m.count_active();
          // Raises peak to the count just seen unless another thread has stored a higher one. A
          // failed exchange reloads p: with seen at 12 and p at 10, if another thread stores 13
          // meanwhile, p becomes 13 and the loop ends.
          for (std::size_t p = peak.load(); seen > p && !peak.compare_exchange_weak(p, seen);) {
          }
          // Frees slots while other threads are spawning, so the limit is met again and again from
          // both sides. This applies to i = 0, 3, ... 18, at most 7 agents in each thread.
          if (i % 3 == 0) (void)m.transition(r.value(), LifecycleState::completed());
        } else {
          ++refused;
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_LE(peak.load(), 50u);
  EXPECT_LE(m.count_active(), 50u);
  EXPECT_EQ(ok + refused, 640);
  // Certain to hold: at most 32 * 7 = 224 agents complete and 50 stay live, so no more than 274 of
  // the 640 attempts can succeed and at least 366 are refused.
  EXPECT_GT(refused.load(), 0);
  // Completed agents stay in the total, so it must equal the number of successful spawns. A
  // refused attempt that left a record would break this.
  EXPECT_EQ(m.count_total(), static_cast<std::size_t>(ok.load()));
  EXPECT_EQ(m.active_agents().size(), m.count_active());
}

}  // namespace
}  // namespace quorvel::tamrix::governance
