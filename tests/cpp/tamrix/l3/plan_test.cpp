/*
 * Tests building a plan, validating it as a graph, moving it between states and sorting its nodes
 * into dependency levels. Nodes and edges are added first and edges are not checked at that point,
 * so faults in the graph appear only when validate runs and returns them as a list. The small
 * cases pin the exact messages and their order. The large ones send the same 10,000-node shapes
 * through both validation and the sort, which take edges and a dependency map respectively, so the
 * two inputs are built side by side.
 */
#include "tamrix/l3/plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tamrix/l3/topo_sort.hpp"

namespace {

using namespace quorvel::tamrix::l3;

// An empty list means the plan is valid. Order is kept, since the tests compare the whole list.
std::vector<std::string> messages(const Plan& plan) {
  std::vector<std::string> out;
  auto r = plan.validate();
  if (r.ok()) return out;
  for (const ValidationError& e : r.error()) out.push_back(e.to_string());
  return out;
}

// Duplicate ids fail the test here, but edges go in unchecked. Cases with missing nodes or cycles
// rely on that to reach validate.
Plan plan_of(const std::vector<std::string>& ids, const std::vector<PlanEdge>& edges) {
  Plan p = Plan::create("p");
  for (const std::string& id : ids) EXPECT_TRUE(p.add_node(PlanNode::of(id, AgentSpec{})).ok());
  for (const PlanEdge& e : edges) p.add_edge(e);
  return p;
}

TEST(PlanValidate, ReportsEveryBrokenInvariantInOrder) {
  using V = std::vector<std::string>;
  // An empty plan gives this one message only; the edge between two missing nodes is not reported
  // as well.
  EXPECT_EQ(messages(plan_of({}, {PlanEdge::data("a", "b")})), (V{"[INV-PLAN-05] plan must have at least one node"}));
  // One self-edge breaks four rules: it is a self-edge, it forms a cycle, and it gives the only
  // node both an incoming and an outgoing edge, leaving no root and no leaf.
  EXPECT_EQ(messages(plan_of({"a"}, {PlanEdge::data("a", "a")})),
            (V{"[INV-PLAN-01] self-edge detected: a -> a", "[INV-PLAN-01] cycle detected in plan DAG",
               "[INV-PLAN-03] no root node found: every node has incoming Data/Completion edges",
               "[INV-PLAN-04] no leaf node found: every node has outgoing Data/Completion edges"}));
  // Co-start edges count for cycles but not for roots and leaves, so the cycle is the only
  // message.
  EXPECT_EQ(messages(plan_of({"a", "b"}, {PlanEdge::co_start("a", "b"), PlanEdge::co_start("b", "a")})),
            (V{"[INV-PLAN-01] cycle detected in plan DAG"}));
  EXPECT_EQ(messages(plan_of({"a", "b"}, {PlanEdge::data("x", "b")})),
            (V{"[INV-PLAN-02] edge references non-existent source node: x"}));
  // Both ends of an edge are checked, not just the first missing one. Node a has no edges and is
  // still both root and leaf.
  EXPECT_EQ(messages(plan_of({"a"}, {PlanEdge::completion("x", "y")})),
            (V{"[INV-PLAN-02] edge references non-existent source node: x",
               "[INV-PLAN-02] edge references non-existent target node: y"}));
  // Repeating an edge is allowed and does not count as a cycle.
  EXPECT_TRUE(messages(plan_of({"a", "b"}, {PlanEdge::data("a", "b"), PlanEdge::data("a", "b")})).empty());
  EXPECT_TRUE(messages(plan_of({"solo"}, {})).empty());
}

TEST(PlanValidate, InputMappingsNeedASourceAndAnOrderingEdge) {
  using V = std::vector<std::string>;
  Plan p = Plan::create("p");
  PlanNode b = PlanNode::of("b", AgentSpec{});
  // Input k of node b takes the output named out of node a, so a has to finish before b starts.
  b.input_mapping["k"] = {"a", "out"};
  ASSERT_TRUE(p.add_node(PlanNode::of("a", AgentSpec{})).ok());
  ASSERT_TRUE(p.add_node(b).ok());
  // A co-start edge does not make b wait for a, so the mapping is still refused. The completion
  // edge added next provides that order.
  p.add_edge(PlanEdge::co_start("a", "b"));
  EXPECT_EQ(messages(p), (V{"[INV-PLAN-02] node b input_mapping 'k' from 'a' has no Data/CompletionDependency edge"}));
  p.add_edge(PlanEdge::completion("a", "b"));
  EXPECT_TRUE(messages(p).empty());

  Plan q = Plan::create("q");
  PlanNode c = PlanNode::of("c", AgentSpec{});
  c.input_mapping["in"] = {"ghost", "x"};
  ASSERT_TRUE(q.add_node(c).ok());
  // A missing source gives this message alone, without a second one about the missing edge.
  EXPECT_EQ(messages(q), (V{"[INV-PLAN-02] node c input_mapping 'in' references non-existent source node: ghost"}));
}

TEST(Plan, AddNodeRefusesADuplicateAndKeepsTheFirst) {
  Plan p = Plan::create("p");
  AgentSpec first;
  first.name = "first";
  ASSERT_TRUE(p.add_node(PlanNode::of("n1", first)).ok());
  // Taken after the first node went in, to show that a refused add leaves the modification time
  // alone.
  const auto stamped = p.modified_at;
  auto again = p.add_node(PlanNode::of("n1", AgentSpec{}));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), PlanError::Kind::DuplicateNodeId);
  EXPECT_EQ(again.error().to_string(), "duplicate node ID: n1");
  EXPECT_EQ(p.nodes.at("n1").agent_spec.name, "first");
  EXPECT_EQ(p.modified_at, stamped);
}

TEST(Plan, CreateStartsEmptyInDraft) {
  const Plan p = Plan::create("p");
  EXPECT_EQ(p.plan_id.size(), 36u);
  EXPECT_EQ(p.state.kind, PlanState::Kind::Draft);
  EXPECT_EQ(p.created_at, p.modified_at);
  EXPECT_FALSE(p.suspension.has_value());
  EXPECT_EQ(p.gradient, PlanGradient{});
  EXPECT_NE(Plan::create("p").plan_id, p.plan_id);
}

TEST(PlanState, TransitionsFollowTheTable) {
  using K = PlanState::Kind;
  const std::vector<K> all = {K::Draft, K::Validated, K::Executing, K::Completed, K::Failed, K::Suspended, K::Cancelled};
  // These ten pairs are the whole table; the loops below try all 49. Draft is the only state that
  // may move to itself, and Suspended can only resume or be cancelled, so it must execute again
  // before it can complete or fail. Completed, Failed and Cancelled have no way out.
  const std::vector<std::pair<K, K>> allowed = {
      {K::Draft, K::Draft},          {K::Draft, K::Validated},     {K::Validated, K::Draft},
      {K::Validated, K::Executing},  {K::Executing, K::Completed}, {K::Executing, K::Failed},
      {K::Executing, K::Suspended},  {K::Executing, K::Cancelled}, {K::Suspended, K::Executing},
      {K::Suspended, K::Cancelled}};
  for (K from : all) {
    for (K to : all) {
      PlanState f{from, {}, {}}, t{to, {}, {}};
      const bool expected = std::find(allowed.begin(), allowed.end(), std::pair{from, to}) != allowed.end();
      EXPECT_EQ(f.can_transition_to(t), expected) << f.label() << " -> " << t.label();
    }
  }
  PlanState completed{K::Completed, {}, {}};
  // Results are attached to show that the error text names only the state label and not the data
  // it carries.
  completed.results["a"] = quorvel::core::Value(std::int64_t{1});
  auto r = PlanState::validate_transition(completed, PlanState{K::Executing, {}, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(PlanError::state_transition(r.error()).to_string(),
            "state transition error: invalid plan state transition from Completed to Executing");
  EXPECT_TRUE(completed.is_terminal());
  EXPECT_FALSE((PlanState{K::Suspended, {}, {}}.is_terminal()));
}

TEST(PlanError, MessagesOfEveryKind) {
  // The list is printed in a debug style, so quotes inside a message appear escaped.
  EXPECT_EQ(PlanError::validation_failed({{"INV-PLAN-05", "plan must \"have\" one"}}).to_string(),
            "validation failed: [ValidationError { invariant: \"INV-PLAN-05\", message: \"plan must \\\"have\\\" one\" }]");
  // The text of the inner error follows the index of the failed change.
  EXPECT_EQ(PlanError::batch_failed(3, PlanError::node_not_found("x")).to_string(),
            "batch modification failed at index 3: node not found: x");
  EXPECT_EQ(PlanError::edge_not_found("a", "b").to_string(), "edge not found: a -> b");
  EXPECT_EQ(PlanError::invalid_state("Draft", "Executing").to_string(), "invalid state: expected Draft, got Executing");
  EXPECT_EQ(PlanError::running_node_protection("n").to_string(), "running node protection: node n is Running");
  EXPECT_EQ(PlanError::would_create_cycle().to_string(), "modification would create cycle");
  EXPECT_EQ(PlanError::envelope_violation("cost").to_string(), "envelope violation: cost");
}

TEST(TopoSort, LevelsByLongestChain) {
  const std::vector<std::string> abc = {"a", "b", "c"};
  // A node sits one level after its deepest dependency: c needs a on level 0 and b on level 1, so
  // it goes to level 2.
  auto r = topo_sort(abc, {{"b", {"a"}}, {"c", {"a", "b"}}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Levels{{"a"}, {"b"}, {"c"}}));
  const std::vector<std::string> b = {"b"};
  // A dependency that is not among the given ids is ignored, so b lands on the first level and not
  // in an error.
  EXPECT_EQ(*topo_sort(b, {{"b", {"a"}}}), (Levels{{"b"}}));
  EXPECT_TRUE(topo_sort({}, {})->empty());
  const std::vector<std::string> twice = {"a", "a", "b"};
  // An id given twice is placed once.
  EXPECT_EQ(*topo_sort(twice, {{"b", {"a"}}}), (Levels{{"a"}, {"b"}}));
  const std::vector<std::string> ab = {"a", "b"};
  auto cycle = topo_sort(ab, {{"a", {"b"}}, {"b", {"a"}}});
  ASSERT_FALSE(cycle.ok());
  EXPECT_EQ(cycle.error().to_string(), "configuration error: circular dependency detected in dependency graph");
}

// Large plans: a chain, a wide fan, a random DAG and one back edge.
TEST(PlanValidate, TenThousandNodePlansValidateAndOrder) {
  constexpr int kN = 10000;
  std::vector<std::string> ids;
  for (int i = 0; i < kN; ++i) ids.push_back("n" + std::to_string(i));

  std::vector<PlanEdge> chain;
  DependencyMap chain_deps;
  for (int i = 1; i < kN; ++i) {
    chain.push_back(PlanEdge::data(ids[i - 1], ids[i]));
    chain_deps[ids[i]] = {ids[i - 1]};
  }
  EXPECT_TRUE(messages(plan_of(ids, chain)).empty());
  auto chain_levels = topo_sort(ids, chain_deps);
  ASSERT_TRUE(chain_levels.ok());
  // In a chain every node waits for the one before, so there are as many levels as nodes. This is
  // the deepest graph 10,000 nodes can form.
  ASSERT_EQ(chain_levels->size(), static_cast<std::size_t>(kN));
  EXPECT_EQ((*chain_levels)[kN - 1], std::vector<std::string>{ids[kN - 1]});

  std::vector<PlanEdge> fan;
  DependencyMap fan_deps;
  for (int i = 1; i < kN; ++i) {
    fan.push_back(PlanEdge::data(ids[0], ids[i]));
    fan_deps[ids[i]] = {ids[0]};
  }
  EXPECT_TRUE(messages(plan_of(ids, fan)).empty());
  auto fan_levels = topo_sort(ids, fan_deps);
  ASSERT_TRUE(fan_levels.ok());
  // The opposite shape: one root, and the other 9,999 nodes together on the second level.
  ASSERT_EQ(fan_levels->size(), 2u);
  EXPECT_EQ((*fan_levels)[1].size(), static_cast<std::size_t>(kN - 1));

  // A fixed seed yields the same graph on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<PlanEdge> dag;
  DependencyMap dag_deps;
  for (int e = 0; e < 3 * kN; ++e) {
    int a = static_cast<int>(rng() % kN), b = static_cast<int>(rng() % kN);
    if (a == b) continue;
    // Edges run from the lower to the higher index, which rules out cycles. It also leaves n0
    // without incoming and the last node without outgoing edges, so a root and a leaf exist.
    if (a > b) std::swap(a, b);
    dag.push_back(PlanEdge::data(ids[a], ids[b]));
    // The same pair can be drawn more than once, so both the edge list and the dependencies may
    // hold repeats.
    dag_deps[ids[b]].push_back(ids[a]);
  }
  EXPECT_TRUE(messages(plan_of(ids, dag)).empty());
  auto dag_levels = topo_sort(ids, dag_deps);
  ASSERT_TRUE(dag_levels.ok());
  std::unordered_map<std::string, std::size_t> level_of;
  std::size_t placed = 0;
  for (std::size_t l = 0; l < dag_levels->size(); ++l) {
    for (const std::string& n : (*dag_levels)[l]) level_of[n] = l;
    placed += (*dag_levels)[l].size();
  }
  // Counts every placement, so a node that was dropped or placed twice changes the sum.
  EXPECT_EQ(placed, static_cast<std::size_t>(kN));
  // Strictly lower, since nodes on the same level must not depend on each other.
  for (const PlanEdge& e : dag) EXPECT_LT(level_of.at(e.from), level_of.at(e.to));

  // Runs from the last node back to the middle one and closes a loop over the second half. Node n0
  // still has no incoming edge, so no missing root is reported.
  chain.push_back(PlanEdge::data(ids[kN - 1], ids[kN / 2]));
  // The back edge leaves the last node with an outgoing edge too: no leaf.
  EXPECT_EQ(messages(plan_of(ids, chain)),
            (std::vector<std::string>{"[INV-PLAN-01] cycle detected in plan DAG",
                                      "[INV-PLAN-04] no leaf node found: every node has outgoing Data/Completion edges"}));
  // A co-start back edge makes the cycle alone.
  chain.back().edge_type = EdgeType::CoStart;
  // The last node counts as a leaf again, as its only outgoing edge is now a co-start.
  EXPECT_EQ(messages(plan_of(ids, chain)), std::vector<std::string>{"[INV-PLAN-01] cycle detected in plan DAG"});
  // The same back edge as a dependency: the sort must fail although the first half of the chain
  // could still be ordered.
  chain_deps[ids[kN / 2]].push_back(ids[kN - 1]);
  EXPECT_FALSE(topo_sort(ids, chain_deps).ok());
}

}  // namespace
