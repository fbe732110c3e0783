/*
 * Runs GovernedSupervisor end to end against scripted planner replies and delegate outcomes, then
 * checks the returned result together with the audit, accountability, bypass and budget state the
 * supervisor keeps between calls. The tests go through supervise(), which blocks until the run
 * ends. A plan that stops on a failed node still comes back as a success whose output describes
 * the error, while an objective that is refused comes back as an error.
 */
#include <gtest/gtest.h>

#include "core/value/json.hpp"
#include "tamrix/governance/governed_supervisor.hpp"
#include "tamrix/orchestration/runtime_fixtures.hpp"

namespace quorvel::tamrix::governance {
namespace {

using orchestration::testing::composition;
using orchestration::testing::decomposition;
using orchestration::testing::failed;
using orchestration::testing::ok;
using orchestration::testing::planner;
using orchestration::testing::ScriptedDelegate;

using Outcome = Result<SupervisorResult, OrchestrationError>;

// Each call builds its own delegate, so outcomes left over from one run cannot reach the next. The
// supervisor is passed by reference, so its budget and audit carry over when a test calls this
// twice.
Outcome supervise(const GovernedSupervisor& s, std::vector<std::string> replies,
                  std::deque<ScriptedDelegate::Outcome> script, std::string objective = "Plan a trip") {
  auto delegate = std::make_shared<ScriptedDelegate>(std::move(script));
  return orchestration::testing::run(s.run(planner(std::move(replies)), std::move(objective), {"city"}, delegate));
}

std::string json_of(const core::Value& v) { return core::json::write(v); }

TEST(GovernedSupervisorRun, CompletedPlanGivesTheNodeOutputs) {
  GovernedSupervisor s("gpt-4o", 2.0);
  auto r = supervise(s, {decomposition({{"book", 0.1}, {"pack", 0.1}}), composition()}, {ok(R"({"ok": 1})"), ok("done")});
  ASSERT_TRUE(r) << r.error().to_string();
  // Outputs are keyed by node position, not by the names "book" and "pack". A JSON reply is
  // embedded as it stands, while the plain text "done" is wrapped under "result".
  EXPECT_EQ(json_of(r->output), R"({"node-0":{"ok":1},"node-1":{"result":"done"}})");
  EXPECT_EQ(r->agents_spawned, 2u);
  EXPECT_EQ(r->audit_record_count, s.audit()->size());
  EXPECT_EQ(r->cascade_event_count, 0u);
  EXPECT_EQ(r->dereliction_warning_count, 0u);
  EXPECT_GT(r->budget_remaining_pct, 99.0);
  // The run's agents were recorded against D1-R1.
  EXPECT_EQ(s.accountability()->lookup("D1-R1").size(), 2u);
}

TEST(GovernedSupervisorRun, StoppedPlanIsASuccessfulCall) {
  GovernedSupervisor s("gpt-4o", 2.0);
  // With no recovery cycles allowed the first failure is final, so no diagnosis or recomposition
  // reply has to be scripted.
  s.with_max_recovery_cycles(0);
  auto r = supervise(s, {decomposition({{"book", 0.1}}), composition()}, {failed("no seats")});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(json_of(r->output),
            R"({"error":"max recovery cycles (0) exceeded for node 'node-0'","recovery_cycles":0,"success":false})");
  // The failed node's hold waits for a decision.
  EXPECT_EQ(s.bypass()->pending_count(), 1u);
  EXPECT_EQ(r->bypass_approvals, 0u);
}

TEST(GovernedSupervisorRun, MonitorErrorIsReturnedUnsummarised) {
  GovernedSupervisor s("gpt-4o", 2.0);
  auto r = supervise(s, {}, {}, "  ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "configuration error: objective cannot be empty");
}

TEST(GovernedSupervisorRun, EachRunStartsFromZeroConsumption) {
  GovernedSupervisor s("gpt-4o", 1.0);
  // The last two replies answer the failure of "x" in the first run, which the default recovery
  // limit lets the supervisor work through.
  const std::vector<std::string> replies = {decomposition({{"a", 0.1}, {"b", 0.1}}), composition(),
                                            orchestration::testing::kDiagnosis,
                                            orchestration::testing::kRecomposition};
  auto first = supervise(s, replies, {failed("x"), ok("{}")});
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(s.budget()->consumed(), 1000u);
  // Read before the second run, because both runs share one budget.
  const std::uint64_t allocated = s.budget()->allocated();
  const std::uint64_t first_audits = first->audit_record_count;

  auto second = supervise(s, {decomposition({{"c", 0.1}}), composition()}, {ok("{}")});
  ASSERT_TRUE(second) << second.error().to_string();
  // The reset emptied consumption and the event list; the allocation
  // stays. Node ids repeat from run to run, yet the second run's node-0 is
  // governed like the first run's: an agent of its own and a share of the
  // budget allocated to it (a completed node books no consumption).
  EXPECT_EQ(s.budget()->consumed(), 0u);
  EXPECT_GT(s.budget()->allocated(), allocated);
  EXPECT_FALSE(s.budget()->events().empty());
  EXPECT_GT(second->audit_record_count, first_audits);
  // The count spans both runs: the second plan has a single node, yet three agents are reported.
  EXPECT_EQ(second->agents_spawned, 3u);
}

TEST(GovernedSupervisorRun, NothingAllocatedLeavesZeroRemaining) {
  GovernedSupervisor s("gpt-4o", 0.0);
  auto r = supervise(s, {decomposition({{"a", 0.1}}), composition()}, {ok("{}")});
  ASSERT_TRUE(r) << r.error().to_string();
  // With a zero allocation there is no ratio to take, so the percentage is a plain 0.0, and the
  // plan still completes.
  EXPECT_EQ(r->budget_remaining_pct, 0.0);
  EXPECT_EQ(json_of(r->output), R"({"node-0":{}})");
}

}  // namespace
}  // namespace quorvel::tamrix::governance
