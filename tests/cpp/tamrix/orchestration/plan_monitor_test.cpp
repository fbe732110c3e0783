/*
 * Drives the plan monitor through whole runs with no real model or agent behind it. Planner
 * replies come from a mock client and node outcomes from a scripted delegate, both consumed in
 * order, so a test must list them in the order the monitor asks. That order is the decomposition,
 * one design for a subtask above 0.5 complexity, the composition, then a diagnosis and a
 * recomposition for a recovery. The tests then check the result, its event sequence, the
 * delegate's recorded calls and, for governed runs, the audit trail and the other governance
 * components.
 */
#include "tamrix/orchestration/plan_monitor.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/value/json.hpp"
#include "tamrix/orchestration/runtime_fixtures.hpp"

namespace quorvel::tamrix::orchestration {
namespace {

using governance::GovernanceAuditEventType;
using testing::composition;
using testing::decomposition;
using testing::event_types;
using testing::failed;
using testing::kDiagnosis;
using testing::kRecomposition;
using testing::ok;
using testing::planner;
using testing::ScriptedDelegate;

using Outcome = Result<MonitorResult, OrchestrationError>;
using Strings = std::vector<std::string>;

// Keeps hold of the client and the delegate that the monitor uses, so a test can read the prompts
// and the node calls after the run. The client is declared before the monitor because members are
// initialised in declaration order and the monitor's context is built from it.
struct MonitorRun {
  std::shared_ptr<const llm::LlmClient> client;
  PlanMonitor monitor;
  std::shared_ptr<ScriptedDelegate> delegate;

  MonitorRun(Strings replies, std::deque<ScriptedDelegate::Outcome> script, MonitorConfig config = {})
      : client(planner(std::move(replies))),
        monitor(planning::StructuredLlmContext{client, nullptr}, config),
        delegate(std::make_shared<ScriptedDelegate>(std::move(script))) {}

  // Blocks until the run's coroutine ends. Replies and outcomes are used up as the run goes, so a
  // second call on the same object would start from whatever is left of them.
  Outcome go(std::string objective = "Write a report", Strings keys = {}) {
    return testing::run(monitor.run(std::move(objective), std::move(keys), delegate));
  }
};

std::string json_of(const core::Value& v) { return core::json::write(v); }

// The pointer refers into the result's own events, so it is valid only while that result lives. It
// is null when the plan did not complete, and callers that dereference it directly rely on a
// successful run.
const MonitorEvent::PlanCompleted* completed_event(const MonitorResult& r) {
  for (const auto& e : r.events) {
    if (const auto* c = std::get_if<MonitorEvent::PlanCompleted>(&e.event)) return c;
  }
  return nullptr;
}

Strings audit_actions(const governance::GovernanceAuditTrail& trail) {
  Strings out;
  for (const auto& r : trail.records()) out.push_back(r.action);
  return out;
}

// The capability a"b carries an escaped quote, so the tests can see that it is escaped again when
// the spec is written for the delegate.
constexpr const char* kDesign =
    R"({"name": "writer", "description": "writes", "capabilities": ["prose", "a\"b"], "tool_ids": ["t1"], "system_prompt": null})";

TEST(PlanMonitor, EveryNodeSucceeding) {
  // Fetch at 0.9 is above the 0.5 limit and costs one design reply; Summarise at 0.2 stays inline
  // and costs none. The design therefore sits between the decomposition and the composition.
  MonitorRun s({decomposition({{"Fetch", 0.9}, {"Summarise", 0.2}}), kDesign, composition()},
          {ok(R"({"a": 1})"), ok("plain text")});
  auto r = s.go();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->success);
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->recovery_cycles, 0u);
  EXPECT_EQ(event_types(*r), (Strings{"decomposition_started", "subtasks_produced", "specs_designed", "plan_composed",
                                      "node_started", "node_completed", "node_started", "node_completed",
                                      "plan_completed"}));
  ASSERT_EQ(s.delegate->calls.size(), 2u);
  EXPECT_EQ(s.delegate->calls[0].first, "Fetch");
  // The spec reaches the delegate with its fields in the order of the design reply, and with
  // is_novel added, which the reply did not contain.
  EXPECT_EQ(s.delegate->calls[0].second,
            R"({"name":"writer","description":"writes","capabilities":["prose","a\"b"],"tool_ids":["t1"],"system_prompt":null,"is_novel":true})");
  EXPECT_EQ(s.delegate->calls[1].first, "Summarise");
  // An inline node has no designed spec, so the delegate gets nullopt rather than an empty JSON
  // text.
  EXPECT_EQ(s.delegate->calls[1].second, std::nullopt);
  const auto* done = completed_event(*r);
  ASSERT_NE(done, nullptr);
  // Output that parses as JSON is stored as that value, while other text is wrapped as an object
  // under "result". Results are keyed by node id, not by description.
  EXPECT_EQ(json_of(done->results), R"({"node-0":{"a":1},"node-1":{"result":"plain text"}})");
  // Event JSON has its keys in alphabetical order, which is why "type" comes last here, unlike the
  // spec JSON above.
  EXPECT_EQ(json_of(r->events[2].to_json()), R"({"inline_count":1,"spawn_count":1,"type":"specs_designed"})");
  EXPECT_EQ(json_of(r->events[0].to_json()), R"({"objective":"Write a report","type":"decomposition_started"})");
}

TEST(PlanMonitor, SpecJsonKeepsItsKeyOrder) {
  // The description ends in a real newline, which must come out as the two characters \n. Empty
  // capabilities are written as [] and not left out.
  planning::DesignedAgentSpec spec{"n", "d\n", {}, {"x", "y"}, "sys", false};
  EXPECT_EQ(delegate_spec_json(spec),
            R"({"name":"n","description":"d\n","capabilities":[],"tool_ids":["x","y"],"system_prompt":"sys","is_novel":false})");
}

TEST(PlanMonitor, EdgesDoNotChangeTheOrder) {
  // Both edges lead to node 0 from later nodes. An order that followed them would run "first"
  // last, but the monitor goes by index and runs it first; the edges are still kept in the plan.
  const std::string backwards = R"([{"from_index": 2, "to_index": 0, "edge_type": "data_dependency"},
                                    {"from_index": 1, "to_index": 0, "edge_type": "completion_dependency"}])";
  MonitorRun s({decomposition({{"first", 0.1}, {"second", 0.1}, {"third", 0.1}}), composition(backwards)},
          {ok("null"), ok("[1]"), ok("3")});
  auto r = s.go();
  ASSERT_TRUE(r) << r.error().to_string();
  Strings order;
  for (const auto& c : s.delegate->calls) order.push_back(c.first);
  EXPECT_EQ(order, (Strings{"first", "second", "third"}));
  EXPECT_EQ(r->plan.edges.size(), 2u);
  // A result need not be an object: null, an array and a number are each stored as they are,
  // without the "result" wrapper.
  EXPECT_EQ(json_of(completed_event(*r)->results), R"({"node-0":null,"node-1":[1],"node-2":3})");
}

TEST(PlanMonitor, FirstFailureOfARequiredNodeIsRecovered) {
  // Both nodes are inline and required, so the failure of node-0 uses the diagnosis and then the
  // recomposition reply before node-1 starts.
  MonitorRun s({decomposition({{"a", 0.1}, {"b", 0.1}}), composition(), kDiagnosis, kRecomposition},
          {failed("boom"), ok(R"({"b": true})")});
  auto r = s.go();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->recovery_cycles, 1u);
  // The failed node gets no node_completed event: recovery_completed is followed directly by the
  // start of node-1.
  EXPECT_EQ(event_types(*r), (Strings{"decomposition_started", "subtasks_produced", "specs_designed", "plan_composed",
                                      "node_started", "node_failed", "gradient_classified", "recovery_started",
                                      "recovery_completed", "node_started", "node_completed", "plan_completed"}));
  EXPECT_EQ(json_of(r->events[5].to_json()), R"({"error":"boom","node_id":"node-0","type":"node_failed"})");
  EXPECT_EQ(json_of(r->events[6].to_json()), R"({"action":"Held","node_id":"node-0","type":"gradient_classified"})");
  EXPECT_EQ(json_of(r->events[7].to_json()), R"({"cycle":1,"node_id":"node-0","type":"recovery_started"})");
  // The count of 2 is the number of actions in the recomposition reply, a retry and an abort. They
  // are reported but not carried out, since node-0 is not called again and the plan still
  // completes.
  EXPECT_EQ(json_of(r->events[8].to_json()), R"({"action_count":2,"cycle":1,"type":"recovery_completed"})");
  // The failed node is neither run again nor stored.
  EXPECT_EQ(s.delegate->calls.size(), 2u);
  EXPECT_EQ(json_of(completed_event(*r)->results), R"({"node-1":{"b":true}})");
  // The diagnoser was told the error and the node.
  const auto prompts = s.client->mock_provider->prompt_history();
  // One prompt for each planner request: decomposition, composition, diagnosis, recomposition.
  // Index 2 is therefore the diagnosis.
  ASSERT_EQ(prompts.size(), 4u);
  EXPECT_NE(prompts[2].find("boom"), std::string::npos);
  EXPECT_NE(prompts[2].find("node-0"), std::string::npos);
}

TEST(PlanMonitor, RecoveryCycleCeiling) {
  struct Case {
    std::uint32_t max_cycles;
    int nodes;
    int recoveries;  // diagnosis and recomposition pairs scripted
    std::string reason;
    std::uint32_t cycles;
  };
  // Each recovered failure spends one cycle, and the failure that finds none left stops the plan.
  // With a limit of 3 and every node failing, node-0 to node-2 are recovered and node-3 ends the
  // run; with 0, node-0 ends it at once.
  const Case cases[] = {
      {0, 2, 0, "max recovery cycles (0) exceeded for node 'node-0'", 0},
      {3, 6, 3, "max recovery cycles (3) exceeded for node 'node-3'", 3},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, double>> subtasks;
    std::deque<ScriptedDelegate::Outcome> script;
    for (int i = 0; i < c.nodes; ++i) {
      subtasks.emplace_back("t" + std::to_string(i), 0.1);
      script.push_back(failed("down " + std::to_string(i)));
    }
    Strings replies{decomposition(subtasks), composition()};
    for (int i = 0; i < c.recoveries; ++i) {
      replies.push_back(kDiagnosis);
      replies.push_back(kRecomposition);
    }
    // No diagnosis is scripted for the stopping failure, because the ceiling is checked before the
    // planner is asked again.
    MonitorRun s(replies, script, MonitorConfig{.max_recovery_cycles = c.max_cycles});
    auto r = s.go();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->error, c.reason);
    EXPECT_EQ(r->recovery_cycles, c.cycles);
    EXPECT_EQ(event_types(*r).back(), "plan_failed");
    EXPECT_EQ(json_of(r->events.back().to_json()), R"({"reason":")" + c.reason + R"(","type":"plan_failed"})");
    // Nodes after the stopping one never run.
    EXPECT_EQ(s.delegate->calls.size(), c.cycles + 1u);
  }
}

TEST(PlanMonitor, OptionalNodeFailureIsTolerated) {
  // The second argument marks node index 0 as optional. No diagnosis or recomposition is scripted,
  // since tolerating the failure needs no planner request.
  MonitorRun s({decomposition({{"a", 0.1}, {"b", 0.1}}), composition("[]", "[0]")}, {failed("meh"), ok("{}")});
  auto r = s.go();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->recovery_cycles, 0u);
  // A tolerated failure is still closed by a node_completed event, so the events alone do not show
  // success: node_failed comes first, and node-0 is absent from the results.
  EXPECT_EQ(event_types(*r), (Strings{"decomposition_started", "subtasks_produced", "specs_designed", "plan_composed",
                                      "node_started", "node_failed", "gradient_classified", "node_completed",
                                      "node_started", "node_completed", "plan_completed"}));
  EXPECT_EQ(json_of(r->events[6].to_json()), R"({"action":"Flagged","node_id":"node-0","type":"gradient_classified"})");
  EXPECT_EQ(json_of(completed_event(*r)->results), R"({"node-1":{}})");
}

TEST(PlanMonitor, EngineErrorsEndTheRun) {
  struct Case {
    std::string objective;
    Strings replies;
    std::string error;
  };
  // These cases make run return an error, unlike a blocked or exhausted plan, which returns a
  // result with success false. An empty expected error means that only the start of the message is
  // compared, because its remainder is not fixed here.
  const Case cases[] = {
      {"   ", {}, "configuration error: objective cannot be empty"},
      {"x", {decomposition({{"a", 0.1}}), R"({"name": "p", "edges": [{"from_index": 0, "to_index": 0, "edge_type": "data_dependency"}]})"},
       "plan validation failed: self-edge not allowed: 0 -> 0"},
      // The diagnoser's reply never parses: its error, after its two retries.
      {"x", {decomposition({{"a", 0.1}}), composition(), "no", "no", "no"}, ""},
  };
  for (const auto& c : cases) {
    // The failing outcome matters to the last case alone, where it brings the run to the
    // diagnosis. The first two end before a node is executed.
    MonitorRun s(c.replies, {failed("x")});
    auto r = s.go(c.objective);
    ASSERT_FALSE(r) << c.objective;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().to_string(), c.error);
    } else {
      EXPECT_TRUE(r.error().to_string().starts_with("structured output parsing failed after 2 retries")) << r.error().to_string();
    }
  }
}

// A governed run over a supervisor's components.
struct Governed {
  // The supervisor stays alive next to the hooks so that a test can act through the hooks and then
  // read the effect from the supervisor's own result.
  governance::GovernedSupervisor supervisor;
  std::shared_ptr<governance::GovernanceHooks> hooks;
  explicit Governed(double budget_usd, governance::ClearanceLevel clearance = governance::ClearanceLevel::Restricted)
      : supervisor("gpt-4o", budget_usd) {
    // The clearance is set before the hooks are taken, so they come from a supervisor already
    // configured with it.
    supervisor.with_clearance(clearance);
    hooks = std::make_shared<governance::GovernanceHooks>(supervisor.governance_hooks());
  }
};

TEST(PlanMonitor, GovernedWithNothingAllocated) {
  // A zero budget counts as fully used, giving usage 1.0 and zone "blocked". That is a warning and
  // an audit record here, not a stop: both nodes still execute and complete.
  Governed g(0.0);
  MonitorRun s({decomposition({{"a", 0.1}, {"b", 0.1}}), composition()}, {ok("{}"), ok("{}")});
  s.monitor.with_governance(g.hooks);
  auto r = s.go();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(event_types(*r),
            (Strings{"decomposition_started", "subtasks_produced", "specs_designed", "plan_composed",
                     "governance_context_injected", "node_started", "budget_warning", "node_completed",
                     "governance_context_injected", "node_started", "budget_warning", "node_completed", "plan_completed"}));
  EXPECT_EQ(json_of(r->events[6].to_json()),
            R"({"dimension":"financial","type":"budget_warning","usage_pct":1.0,"zone":"blocked"})");
  // This is the snapshot taken before node-1 starts. One of two nodes is done, hence 50 percent
  // progress, and no agent is active because the one for node-0 has already ended.
  EXPECT_EQ(json_of(r->events[8].to_json()),
            R"({"node_id":"node-1","snapshot":{"active_agents_count":0,"budget_consumed_microdollars":0,)"
            R"("budget_remaining_pct":0.0,"cascade_events_count":0,"held_actions_count":0,"nodes_completed":1,)"
            R"("nodes_total":2,"plan_progress_pct":50.0},"type":"governance_context_injected"})");
  // Inline nodes also get an agent record, so "spawned" appears for both although neither has a
  // designed spec.
  EXPECT_EQ(audit_actions(*g.hooks->audit),
            (Strings{"decomposing: Write a report", "plan composed", "spawned for node: node-0",
                     "budget exhausted before node execution", "completed node: node-0", "spawned for node: node-1",
                     "budget exhausted before node execution", "completed node: node-1", "plan completed successfully"}));
  // Spawned agents are assigned, and their actions recorded, against D1-R1.
  EXPECT_EQ(g.hooks->accountability->lookup("D1-R1").size(), 2u);
  EXPECT_EQ(g.hooks->accountability->records_for_address("D1-R1").size(), 2u);
  EXPECT_EQ(g.hooks->lifecycle->count_total(), 2u);
  EXPECT_EQ(g.hooks->lifecycle->count_active(), 0u);
  const auto records = g.hooks->audit->records();
  EXPECT_EQ(json_of(records.back().context),
            R"({"budget_remaining_pct":0.0,"nodes_completed":2,"nodes_total":2,"recovery_cycles":0})");
  EXPECT_EQ(json_of(records[2].context).find(R"("spec_id":"inline")") != std::string::npos, true);
}

TEST(PlanMonitor, ClearanceProbeAuditsAndGoesOn) {
  Governed g(1.0, governance::ClearanceLevel::Public);
  // The subtask requires both keys while the caller supplies just "secret". Each key is denied
  // once, so a key named in both places is not reported twice, and the denials do not stop the
  // run.
  MonitorRun s({decomposition({{"a", 0.1}}, {"secret", "other"}), composition()}, {ok("{}")});
  s.monitor.with_governance(g.hooks);
  auto r = s.go("obj", {"secret"});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->success);
  Strings denied;
  for (const auto& rec : g.hooks->audit->records()) {
    if (rec.event_type == GovernanceAuditEventType::ClearanceViolation) denied.push_back(json_of(rec.context));
  }
  EXPECT_EQ(denied, (Strings{R"({"error":"clearance violation: agent level 0 < required 1","key":"secret"})",
                             R"({"error":"clearance violation: agent level 0 < required 1","key":"other"})"}));
  EXPECT_EQ(json_of(g.hooks->audit->records().front().context), R"({"context_keys":["secret"],"objective":"obj"})");
}

TEST(PlanMonitor, NodeEntryHookStopsThePlan) {
  // Admits every node except node-1, so the test can tell a block at one node from a refusal of
  // the whole plan.
  struct Refuse final : governance::NodeEntryHook {
    Result<void, OrchestrationError> on_node_entry(std::string_view id, std::string_view) override {
      if (id == "node-1") return Err(OrchestrationError::governance_violation("not this one"));
      return {};
    }
  };
  Governed g(1.0);
  g.hooks->node_entry = std::make_shared<Refuse>();
  MonitorRun s({decomposition({{"a", 0.1}, {"b", 0.1}}), composition()}, {ok("{}"), ok("{}")});
  s.monitor.with_governance(g.hooks);
  auto r = s.go();
  // The hook's error does not come back as the run's error: it is folded into the reason of a
  // failed plan, after the blocked node's id. The delegate has seen node-0 alone, since the hook
  // is asked before execution.
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->error, "per-node governance blocked node 'node-1': governance violation: not this one");
  EXPECT_EQ(s.delegate->calls.size(), 1u);
  EXPECT_EQ(audit_actions(*g.hooks->audit).back(), "node blocked by on_node_entry hook");
}

// The hold does not pause the run. Recovery goes on and the plan succeeds, while the held action
// stays pending until someone approves it afterwards.
TEST(PlanMonitor, ApprovalGateOfAHeldRecovery) {
  Governed g(10.0);
  MonitorRun s({decomposition({{"a", 0.1}, {"b", 0.1}}), composition(), kDiagnosis, kRecomposition},
          {failed("boom"), ok("{}")});
  s.monitor.with_governance(g.hooks);
  auto r = s.go();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->success);
  std::optional<std::string> held_id;
  for (const auto& rec : g.hooks->audit->records()) {
    // The id comes from the audit record and is then matched with the pending hold, which shows
    // that the trail alone is enough to find what must be approved.
    if (rec.action != "action held pending recovery") continue;
    ASSERT_TRUE(rec.agent_id);
    held_id = rec.context.as_object()->get("held_id")->as_string()->str();
    EXPECT_EQ(rec.context.as_object()->get("node_id")->as_string()->view(), "node-0");
  }
  ASSERT_TRUE(held_id);
  const auto pending = g.hooks->bypass->pending_holds();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, *held_id);
  // Anonymous approval is refused; a named principal's is recorded once.
  EXPECT_FALSE(g.hooks->bypass->approve(*held_id, "", "because"));
  // The refused attempt leaves the count at 0 and the hold in place, so the named approval that
  // follows can still succeed.
  EXPECT_EQ(g.supervisor.build_result({}).bypass_approvals, 0u);
  ASSERT_TRUE(g.hooks->bypass->approve(*held_id, "alice", "reviewed"));
  EXPECT_EQ(g.supervisor.build_result({}).bypass_approvals, 1u);
  // The failure booked its consumption and moved the agent to Failed.
  EXPECT_EQ(g.hooks->budget->consumed(), 1000u);
  const Strings actions = audit_actions(*g.hooks->audit);
  EXPECT_NE(std::find(actions.begin(), actions.end(), "failed node: node-0"), actions.end());
  EXPECT_NE(std::find(actions.begin(), actions.end(), "recovery cycle 1"), actions.end());
}

TEST(PlanMonitor, SecondWithGovernanceReplacesTheFirst) {
  Governed first(1.0);
  Governed second(1.0);
  MonitorRun s({decomposition({{"a", 0.1}}), composition()}, {ok("{}")});
  // Hooks are replaced, not added to: the first trail must stay empty even though it was attached
  // first.
  s.monitor.with_governance(first.hooks).with_governance(second.hooks);
  ASSERT_TRUE(s.go());
  EXPECT_TRUE(first.hooks->audit->empty());
  EXPECT_FALSE(second.hooks->audit->empty());
}

// Many nodes with random failures: the events stay well formed and the
// cycles never pass the ceiling, for a cap that is and one that is not
// reached.
TEST(PlanMonitor, LargeGovernedPlanWithRandomFailures) {
  // At most 171 nodes are required, as 29 of the 200 are optional, so a cap of 200 cannot be
  // reached. A cap of 3 is passed as soon as a fourth required node fails.
  for (const std::uint32_t max_cycles : {3u, 200u}) {
    // The fixed seed makes a run repeatable, but the standard leaves the distribution's algorithm
    // open, so which nodes fail can differ between standard libraries.
    std::mt19937 rng(1234 + max_cycles);
    std::bernoulli_distribution fails(0.15);
    std::vector<std::pair<std::string, double>> subtasks;
    std::deque<ScriptedDelegate::Outcome> script;
    std::string optional = "[";
    for (int i = 0; i < 200; ++i) {
      subtasks.emplace_back("task " + std::to_string(i), 0.1);
      script.push_back(fails(rng) ? failed("err " + std::to_string(i)) : ok("{\"i\": " + std::to_string(i) + "}"));
      // Builds the index list 0,7,14 and so on up to 196; index 0 takes no comma before it.
      if (i % 7 == 0) optional += (i ? "," : "") + std::to_string(i);
    }
    optional += "]";
    Strings replies{decomposition(subtasks), composition("[]", optional)};
    // Scripts one reply pair for each cycle the cap allows. Pairs beyond the actual number of
    // failures are simply left unused.
    for (std::uint32_t i = 0; i < max_cycles && i < 200; ++i) {
      replies.push_back(kDiagnosis);
      replies.push_back(kRecomposition);
    }
    Governed g(5.0);
    MonitorRun s(replies, script, MonitorConfig{.max_recovery_cycles = max_cycles});
    s.monitor.with_governance(g.hooks);
    auto r = s.go();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_LE(r->recovery_cycles, max_cycles);
    // Each started node ends once; recovery cycles count up from 1.
    std::optional<std::string> open;
    std::uint32_t last_cycle = 0;
    for (const auto& e : r->events) {
      if (const auto* st = std::get_if<MonitorEvent::NodeStarted>(&e.event)) {
        EXPECT_FALSE(open) << *open;
        open = st->node_id;
      } else if (const auto* c = std::get_if<MonitorEvent::NodeCompleted>(&e.event)) {
        EXPECT_EQ(open, c->node_id);
        open.reset();
      } else if (const auto* f = std::get_if<MonitorEvent::NodeFailed>(&e.event)) {
        EXPECT_EQ(open, f->node_id);
      } else if (const auto* rs = std::get_if<MonitorEvent::RecoveryStarted>(&e.event)) {
        EXPECT_EQ(rs->cycle, last_cycle + 1);
        last_cycle = rs->cycle;
        open.reset();
      }
    }
    EXPECT_EQ(last_cycle, r->recovery_cycles);
    const std::string last = event_types(*r).back();
    EXPECT_EQ(last, r->success ? "plan_completed" : "plan_failed");
    // With the cap of 3 this relies on the seeded draw giving at least four failures among
    // required nodes, where about 26 are expected.
    EXPECT_EQ(r->success, max_cycles == 200u);
    // Reads the written event list back, so a badly escaped or dropped event would show as a parse
    // failure or a wrong count.
    auto parsed = core::json::read(events_json(r->events));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->as_array()->size(), r->events.size());
    for (const auto& e : *parsed->as_array()) EXPECT_TRUE(e.as_object()->contains("type"));
  }
}

}  // namespace
}  // namespace quorvel::tamrix::orchestration
