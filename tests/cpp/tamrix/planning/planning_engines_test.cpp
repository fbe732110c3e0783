/*
 * Each planning engine is driven here through a mock client that plays back scripted replies, and
 * three things are compared: the record or error text that comes back, the exact user prompt sent,
 * and the number of requests made. The request count separates a refusal made before asking from
 * one made after reading a reply, and a re-asked reply from one that is final. Tests run an
 * engine's coroutine to its end with run, then read the mock's history, so the context must
 * outlive the call. The spawn policy is also tested directly, without a client. The last test puts
 * one engine under several threads at once.
 */
#include "tamrix/planning/planning_engines.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cmath>
#include <future>
#include <limits>
#include <set>

#include "tamrix/planning/planning_fixtures.hpp"

namespace quorvel::tamrix::planning {
namespace {

using testing::mock_context;
using testing::run;

// Marks where the schema part of a prompt starts. It must match the text the request builder adds,
// or first_prompt cuts nothing and the prompt comparisons fail with the schema still attached.
const std::string kLead = "\n\nRespond with valid JSON conforming to this schema:\n";

// The parameter order differs from the field order of Subtask: dependencies come before
// capabilities here. So subtask("t", 0.5, {}, {"a"}) has no dependencies and one capability, and
// swapping the two braces would not give the same task.
Subtask subtask(std::string description, double complexity, std::vector<std::uint64_t> deps = {},
                std::vector<std::string> capabilities = {}) {
  return Subtask{std::move(description), std::move(capabilities), complexity, std::move(deps), {}};
}

// The user prompt of the first request, without the schema part.
std::string first_prompt(const testing::MockContext& m) {
  const auto prompts = m.mock().prompt_history();
  // A placeholder text makes a missing request show up as a readable mismatch instead of an
  // out-of-range access.
  if (prompts.empty()) return "<no request>";
  // When the lead is absent, find gives npos and substr returns the whole prompt.
  return prompts[0].substr(0, prompts[0].find(kLead));
}

constexpr const char* kTwoSubtasks = R"({"subtasks": [
    {"description": "Fetch", "capabilities": ["http"], "complexity": 0.2, "dependencies": [],
     "required_context_keys": ["url"]},
    {"description": "Summarise", "capabilities": ["nlp"], "complexity": 0.7, "dependencies": [0],
     "required_context_keys": []}]})";

// The objective goes into the prompt with its outer spaces kept, and dependencies arrive as
// zero-based indices into the same list. With no context keys the whole "Available context keys"
// part goes, including the blank line before it.
TEST(TaskDecomposer, PromptsAndReads) {
  auto m = mock_context({kTwoSubtasks});
  TaskDecomposer d(m.context, 2);
  auto r = run(d.decompose("  Write a report  ", {"a", "b"}));
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(r->at(1), (Subtask{"Summarise", {"nlp"}, 0.7, {0}, {}}));
  EXPECT_EQ(first_prompt(m), "Decompose this objective into subtasks:\n\n  Write a report  \n\nAvailable context keys: a, b");

  auto m2 = mock_context({kTwoSubtasks});
  // The temporary decomposer lives until the end of the full expression, which is long enough
  // because run returns only with the finished result.
  ASSERT_TRUE(run(TaskDecomposer(m2.context, 0).decompose("Go", {})));
  EXPECT_EQ(first_prompt(m2), "Decompose this objective into subtasks:\n\nGo");
}

// A blank objective is refused before any request, so its count is 0 even though a good reply is
// waiting. Refusals of a reply's content cost the request that fetched it.
TEST(TaskDecomposer, Refusals) {
  struct Case {
    std::string objective;
    std::vector<std::string> replies;
    std::string error;
    std::uint64_t calls;
  };
  // The second objective is an em space (U+2003) and a tab, so blankness is judged by Unicode
  // white space and not ASCII alone. In the last case "nope" uses call 1 and the empty list uses
  // call 2. The good third reply stays unused, which gives the count of 2.
  const std::vector<Case> cases = {
      {"   ", {kTwoSubtasks}, "configuration error: objective cannot be empty", 0},
      {"\xE2\x80\x83\t", {kTwoSubtasks}, "configuration error: objective cannot be empty", 0},
      {"x", {R"({"subtasks": []})"}, "structured output parsing failed after 0 retries: subtasks array is empty", 1},
      {"x", {R"({"tasks": []})"}, "structured output parsing failed after 0 retries: missing or invalid 'subtasks' array",
       1},
      // Not JSON is asked again; the wrong shape is not.
      {"x", {"nope", "{\"subtasks\": []}", kTwoSubtasks},
       "structured output parsing failed after 0 retries: subtasks array is empty", 2},
  };
  for (const auto& c : cases) {
    auto m = mock_context(c.replies);
    auto r = run(TaskDecomposer(m.context, 2).decompose(c.objective, {}));
    ASSERT_FALSE(r) << c.objective;
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(m.mock().call_count(), c.calls) << c.error;
  }
}

// The outcome is settled in an order the cases pin down: too little budget means inline whatever
// else holds, then a registry match spawns without a request, and only then do complexity and
// capability count decide whether the model is asked for a new design.
TEST(AgentDesigner, SpawnOrInline) {
  // The reply claims is_novel is false, yet the expected specification below has true: the
  // designer sets the mark itself for a designed agent and does not take the model's word.
  const std::string designed = R"({"name": "writer", "description": "writes", "capabilities": ["w"],
                                   "tool_ids": ["pen"], "is_novel": false})";
  // Both entries offer "parse", so the task asking for "json" and "parse" also checks the choice
  // between candidates: csv-agent is expected, although it covers just one of the two wanted
  // capabilities.
  CapabilityMatcher registry({{"csv-agent", "reads CSV", {"csv", "parse"}}, {"other", "", {"parse"}}});
  struct Case {
    const char* name;
    CapabilityMatcher registry;
    Subtask task;
    double budget;
    DesignOutcome outcome;
    std::uint64_t calls;
  };
  const DesignedAgentSpec novel{"writer", "writes", {"w"}, {"pen"}, std::nullopt, true};
  // A matched specification mixes its sources: name and capabilities come from the registry entry,
  // while the description is the task's "parse CSV" and not the entry's "reads CSV".
  const DesignedAgentSpec matched{"csv-agent", "parse CSV", {"csv", "parse"}, {}, std::nullopt, false};
  // Limits are exclusive: complexity 0.5 with three capabilities stays inline, while 0.51 or a
  // fourth capability spawns. A NaN budget compares false with everything, so it needs its own
  // case to show that it ends inline. Capability names are compared by exact case, so "CSV" finds
  // no "csv".
  const std::vector<Case> cases = {
      {"at the thresholds", {}, subtask("t", 0.5, {}, {"a", "b", "c"}), 1.0, {SpawnDecision::Inline, {}}, 0},
      {"complexity above", {}, subtask("t", 0.51, {}, {"a", "b", "c"}), 1.0, {SpawnDecision::Spawn, novel}, 1},
      {"four capabilities", {}, subtask("t", 0.5, {}, {"a", "b", "c", "d"}), 1.0, {SpawnDecision::Spawn, novel}, 1},
      {"a match", registry, subtask("parse CSV", 0.1, {}, {"json", "parse"}), 1.0, {SpawnDecision::Spawn, matched}, 0},
      {"low budget", registry, subtask("parse CSV", 0.9, {}, {"csv"}), 0.05, {SpawnDecision::Inline, {}}, 0},
      {"NaN budget", {}, subtask("t", 0.9), std::numeric_limits<double>::quiet_NaN(), {SpawnDecision::Inline, {}}, 0},
      {"case matters", registry, subtask("t", 0.1, {}, {"CSV"}), 1.0, {SpawnDecision::Inline, {}}, 0},
  };
  for (const auto& c : cases) {
    // A fresh mock for each case starts the call count at zero, and cases that need no design
    // leave the reply unused.
    auto m = mock_context({designed});
    AgentDesigner designer(m.context, c.registry, SpawnPolicyConfig{});
    auto r = run(designer.design(c.task, c.budget));
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.outcome) << c.name;
    EXPECT_EQ(m.mock().call_count(), c.calls) << c.name;
  }
}

// Unlike the decomposer, the designer asks again for valid JSON of the wrong shape as well:
// "nope", the numeric name and "still nope" use up three calls, and the final error carries the
// text of attempt 3. The registry is empty and the task is complex enough to reach the model.
TEST(AgentDesigner, DesignPromptAndRetries) {
  auto m = mock_context({"nope", "{\"name\": 1}", "still nope"});
  AgentDesigner designer(m.context, {}, SpawnPolicyConfig{});
  auto r = run(designer.design(subtask("Say \"hi\"", 0.75, {}, {"a\\b", "tab\there", "x", "y"}), 1.0));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("structured output parsing failed after 2 retries: attempt 3: "))
      << r.error().to_string();
  EXPECT_EQ(m.mock().call_count(), 3u);
  // The description is inserted as it is, quotes included, while capabilities are written as
  // quoted strings with escapes: the backslash is doubled and the tab becomes a backslash and a t.
  EXPECT_EQ(first_prompt(m),
            "Design an agent for this task:\n\nDescription: Say \"hi\"\nRequired capabilities: [\"a\\\\b\", "
            "\"tab\\there\", \"x\", \"y\"]\nComplexity: 0.75");
}

TEST(DecideSpawn, FollowsThePolicy) {
  // The fields are the complexity limit, the capability limit and the least budget. Values away
  // from the defaults show that the function reads the policy it is given.
  const SpawnPolicyConfig strict{0.9, 1, 0.5};
  EXPECT_EQ(decide_spawn(subtask("t", 0.95), strict, 0.5, false), SpawnDecision::Spawn);
  // Both values sit exactly on their limits, 0.9 and one capability, so neither counts as above;
  // the next line adds a second capability and tips it to a spawn.
  EXPECT_EQ(decide_spawn(subtask("t", 0.9, {}, {"a"}), strict, 0.5, false), SpawnDecision::Inline);
  EXPECT_EQ(decide_spawn(subtask("t", 0.9, {}, {"a", "b"}), strict, 0.5, false), SpawnDecision::Spawn);
  // The budget limit is inclusive: 0.49 blocks even a registry match, while exactly 0.5 lets the
  // match spawn a task of complexity 0.
  EXPECT_EQ(decide_spawn(subtask("t", 0.0), strict, 0.49, true), SpawnDecision::Inline);
  EXPECT_EQ(decide_spawn(subtask("t", 0.0), strict, 0.5, true), SpawnDecision::Spawn);
  // An infinite budget is refused like NaN, although it is above the limit and both the match and
  // the complexity favour a spawn.
  EXPECT_EQ(decide_spawn(subtask("t", 1.0), strict, std::numeric_limits<double>::infinity(), true), SpawnDecision::Inline);
}

TEST(PlanComposer, MapsTheReply) {
  // The third task lists dependency 0 twice. When the reply has no edges, the plan's edges are
  // derived from these lists, and the repeat must give a single node-0 to node-2 edge.
  const std::vector<Subtask> three = {subtask("a", 0.66), subtask("b", 0.1), subtask("c", 0.2, {0, 1, 0})};
  const std::string vp = "plan validation failed: ";
  const std::string sp = "structured output parsing failed after 0 retries: ";
  struct Case {
    std::string reply;
    std::string outcome;  // edges and optional marks, or the error
  };
  // For a repeated pair of nodes the first edge wins, here the completion one. Bad optional_nodes
  // entries are ignored without an error, whereas bad edges refuse the plan. Edge fields are
  // checked in the order from_index, to_index, edge_type, so an edge with index -1 and no type is
  // reported for from_index. "max 2" is the last valid index of three subtasks.
  const std::vector<Case> cases = {
      {R"({"name": "p", "edges": []})", "node-0>node-2:data node-1>node-2:data |"},
      {R"({"name": "p", "edges": [{"from_index": 0, "to_index": 1, "edge_type": "completion_dependency"},
           {"from_index": 0, "to_index": 1, "edge_type": "data_dependency"}]})",
       "node-0>node-1:completion |"},
      {R"({"name": "p", "edges": [], "optional_nodes": [1, "x", -1, 7, 1.0]})",
       "node-0>node-2:data node-1>node-2:data |node-1 "},
      {R"({"name": "p", "edges": [], "optional_nodes": "all"})", "node-0>node-2:data node-1>node-2:data |"},
      {R"({"name": "p", "edges": [{"from_index": 3, "to_index": 1, "edge_type": "data_dependency"}]})",
       vp + "edge index out of bounds: 3 -> 1, max 2"},
      {R"({"name": "p", "edges": [{"from_index": 1, "to_index": 1, "edge_type": "data_dependency"}]})",
       vp + "self-edge not allowed: 1 -> 1"},
      {R"({"name": "p", "edges": [{"to_index": 1, "edge_type": "data_dependency"}]})", sp + "edge missing 'from_index'"},
      {R"({"name": "p", "edges": [{"from_index": -1, "to_index": 1}]})", sp + "edge missing 'from_index'"},
      {R"({"name": "p", "edges": [{"from_index": 0, "to_index": "1"}]})", sp + "edge missing 'to_index'"},
      {R"({"name": "p", "edges": [{"from_index": 0, "to_index": 1}]})", sp + "edge missing 'edge_type'"},
      {R"({"name": "p", "edges": [{"from_index": 0, "to_index": 1, "edge_type": "soft"}]})",
       sp + "unknown edge_type: 'soft'"},
      {R"({"name": "p", "edges": [7]})", sp + "edge missing 'from_index'"},
      {R"({"name": 5, "edges": []})", sp + "missing 'name' string in composition output"},
      {R"([])", sp + "missing 'name' string in composition output"},
      {R"({"name": "p"})", sp + "missing 'edges' array in composition output"},
      {R"({"name": "p", "edges": {}})", sp + "missing 'edges' array in composition output"},
  };
  for (const auto& c : cases) {
    auto m = mock_context({c.reply});
    auto r = run(PlanComposer(m.context, 2).compose(three, {}));
    std::string got;
    if (!r) {
      got = r.error().to_string();
    } else {
      // Edges are joined in plan order, so the comparison pins their order as well as their
      // content.
      for (const auto& e : r->edges) {
        got += e.from + ">" + e.to + (e.edge_type == EdgeType::DataDependency ? ":data " : ":completion ");
      }
      got += "|";
      for (const auto& n : r->nodes) {
        if (n.optional) got += n.node_id + " ";
      }
    }
    EXPECT_EQ(got, c.outcome) << c.reply;
  }
}

// Design outcomes pair with subtasks by position: the inline one leaves node-0 without a
// specification, and the spawned one gives its specification to node-1. The prompt shows
// complexity to one decimal, so 0.66 reads 0.7, and 0.25, an exact tie in binary, reads 0.2.
TEST(PlanComposer, PromptNodesAndSpecifications) {
  auto m = mock_context({R"({"name": "report plan", "edges": []})"});
  const std::vector<Subtask> two = {subtask("Fetch", 0.66), subtask("Write", 0.25, {0})};
  const DesignedAgentSpec spec{"w", "writes", {}, {}, std::nullopt, true};
  auto r = run(PlanComposer(m.context, 2).compose(two, {{SpawnDecision::Inline, {}}, {SpawnDecision::Spawn, spec}}));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(first_prompt(m),
            "Compose an execution plan from these subtasks:\n\n  0: Fetch (complexity: 0.7, deps: [])\n  1: Write "
            "(complexity: 0.2, deps: [0])\n\nCreate edges and identify optional nodes. Use subtask indices (0-based).");
  EXPECT_EQ(r->name, "report plan");
  ASSERT_EQ(r->nodes.size(), 2u);
  EXPECT_EQ(r->nodes[0], (ComposedNode{"node-0", "Fetch", std::nullopt, 0, false}));
  EXPECT_EQ(r->nodes[1], (ComposedNode{"node-1", "Write", spec, 1, false}));

  // A reply is scripted here only so that a count of 0 proves the empty task list is refused
  // before asking.
  auto none = mock_context({"{}"});
  auto empty = run(PlanComposer(none.context, 2).compose({}, {}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "plan validation failed: cannot compose plan from zero subtasks");
  EXPECT_EQ(none.mock().call_count(), 0u);
}

// Category and strategy names are matched in upper case exactly, so "transient" is an unknown
// variant. The optional node and plan context each add a line to the prompt, and passing nullopt
// leaves that line out.
TEST(FailureDiagnoser, PromptsAndReads) {
  auto m = mock_context({R"({"category": "RESOURCE", "root_cause": "quota", "suggested_strategy": "ABORT",
                             "retryable": false, "context": {"limit": 5}})"});
  FailureDiagnoser d(m.context, 2);
  auto r = run(d.diagnose("429 Too Many Requests", std::string("node-3"), std::string("3 nodes")));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->category, DiagnosisCategory::Resource);
  EXPECT_EQ(r->suggested_strategy, RecoveryStrategy::Abort);
  EXPECT_EQ(first_prompt(m), "Diagnose this failure:\n\nError: 429 Too Many Requests\nFailed node: node-3\nPlan context: 3 nodes");

  auto m2 = mock_context({R"({"category": "transient", "root_cause": "", "suggested_strategy": "RETRY",
                              "retryable": true, "context": {}})"});
  auto bad = run(FailureDiagnoser(m2.context, 2).diagnose("boom", std::nullopt, std::nullopt));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with(
      "structured output parsing failed after 0 retries: diagnosis: unknown variant `transient`"));
  EXPECT_EQ(first_prompt(m2), "Diagnose this failure:\n\nError: boom");
}

// The recovery may use another strategy than the diagnosis suggested: Restructure goes in and Skip
// comes out. The prompt spells the enum values as "Dependency" and "Restructure", while replies
// use upper case.
TEST(PlanRecomposer, PromptsAndRefusesAnEmptyPlan) {
  const Diagnosis diagnosis{DiagnosisCategory::Dependency, "upstream down", RecoveryStrategy::Restructure, true, {}};
  auto m = mock_context({R"({"strategy": "SKIP", "description": "skip it",
                             "actions": [{"type": "skip_node", "node_id": "node-1", "reason": "optional"}]})"});
  auto r = run(PlanRecomposer(m.context, 2).recompose(diagnosis, "node-1", std::string("node-0 -> node-1")));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->strategy, RecoveryStrategy::Skip);
  ASSERT_EQ(r->actions.size(), 1u);
  EXPECT_EQ(first_prompt(m),
            "Recover from this failure:\n\nFailed node: node-1\nCategory: Dependency\nRoot cause: upstream down\n"
            "Suggested strategy: Restructure\nRetryable: true\n\nCurrent plan topology:\nnode-0 -> node-1");

  // An empty action list is refused even for ABORT, and the single call shows that this refusal is
  // not asked again.
  auto m2 = mock_context({R"({"strategy": "ABORT", "description": "d", "actions": []})"});
  auto empty = run(PlanRecomposer(m2.context, 2).recompose(diagnosis, "n", std::nullopt));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "structured output parsing failed after 0 retries: recomposition produced zero actions");
  EXPECT_EQ(m2.mock().call_count(), 1u);
}

TEST(PlanningEngines, SystemPromptsAreSent) {
  // Each engine's first message is its system turn; the mock keeps only the
  // last message, so the shape is checked on the request itself.
  executor::StructuredLlmInputs in;
  in.system_prompt = std::string(kDecomposerSystemPrompt);
  const auto request = executor::structured_attempt_request(in, "{}", false, std::nullopt);
  ASSERT_EQ(request.messages.size(), 2u);
  EXPECT_EQ(request.messages[0].content, kDecomposerSystemPrompt);
  // Only the start or end of each prompt is compared, so a change in the middle of a text passes
  // here, while one at a checked end needs the same change below.
  EXPECT_TRUE(kDecomposerSystemPrompt.starts_with("You are a task decomposition engine. Break down"));
  EXPECT_TRUE(kDesignerSystemPrompt.ends_with("only include what's needed for the specific task."));
  EXPECT_TRUE(kComposerSystemPrompt.ends_with("if their failure should not block the plan."));
  EXPECT_TRUE(kDiagnoserSystemPrompt.ends_with("RETRY, REPLACE, SKIP, RESTRUCTURE, or ABORT."));
  EXPECT_TRUE(kRecomposerSystemPrompt.ends_with("preserve the existing plan structure."));
}

// One const engine and one client serve 16 coroutines on four threads. Which task gets which reply
// is not fixed, so the test checks the set of replies handed out and not their order.
TEST(PlanningEngines, SixteenTasksShareOneEngineAndClient) {
  std::vector<std::string> replies;
  for (int i = 0; i < 16; ++i) {
    // Descriptions run from "task 0" to "task 15", all different, so a reply handed out twice
    // would leave the set below short of 16.
    replies.push_back(R"({"subtasks": [{"description": "task )" + std::to_string(i) +
                      R"(", "capabilities": [], "complexity": 0.5, "dependencies": [], "required_context_keys": []}]})");
  }
  auto m = mock_context(replies);
  const TaskDecomposer decomposer(m.context, 0);
  boost::asio::thread_pool pool(4);
  const std::vector<std::string> no_keys;
  // The vector has its full size before any task starts. Each coroutine writes its own slot, so no
  // lock is needed and no growth can move a slot during a write.
  std::vector<std::optional<Result<std::vector<Subtask>, OrchestrationError>>> results(16);
  std::vector<std::future<void>> futures;
  for (int i = 0; i < 16; ++i) {
    futures.push_back(boost::asio::co_spawn(
        pool,
        [&, i]() -> boost::asio::awaitable<void> { results[i].emplace(co_await decomposer.decompose("objective", no_keys)); },
        boost::asio::use_future));
  }
  // Waiting on every future makes the results safe to read, and get rethrows an exception that
  // escaped a task.
  for (auto& f : futures) f.get();
  std::set<std::string> seen;
  for (auto& r : results) {
    ASSERT_TRUE(r && *r) << (r ? r->error().to_string() : "no result");
    ASSERT_EQ((*r)->size(), 1u);
    seen.insert((*r)->at(0).description);
  }
  pool.join();
  EXPECT_EQ(seen.size(), 16u);  // every reply went to exactly one task
  EXPECT_EQ(m.mock().call_count(), 16u);
}

}  // namespace
}  // namespace quorvel::tamrix::planning
