/*
 * Sends tasks through VirnEngine::run_task against a real governance engine built from JSON, then
 * checks the returned result, the delegate's call count, the queued holds, the booked cost and the
 * cached envelopes. governed_org builds the organization, engine_with wraps it in a VirnEngine,
 * and run drives one task to its end on an io_context of its own. Everything happens on the test's
 * thread, so the delegates count with plain integers. Consumed budget, holds and cache live in the
 * engine and carry over from one run to the next, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "governance/model/org_model.hpp"
#include "tamrix/governance/virn_engine.hpp"

namespace quorvel::tamrix::governance {
namespace {

namespace gv = quorvel::governance;

// Answers at once with a preset result. The call count tells a refusal made before execution (0
// calls) from a failure found afterwards (1 call).
struct FixedDelegate final : TaskDelegate {
  Result<DelegateResult, std::string> answer = DelegateResult{core::Value(core::ValueMap{}), 0.0, true};
  int calls = 0;
  boost::asio::awaitable<Result<DelegateResult, std::string>> execute(std::string, core::Value) override {
    ++calls;
    co_return answer;
  }
};

// Turns the coroutine into a blocking call. The lambda captures the parameters and locals by
// reference, which works because io.run() returns only when the coroutine is done, while they are
// all still alive.
Result<DelegateResult, OrchestrationError> run(const std::shared_ptr<VirnEngine>& e, std::string task,
                                               std::shared_ptr<TaskDelegate> d, std::string role = "D1-R1") {
  boost::asio::io_context io;
  std::optional<Result<DelegateResult, OrchestrationError>> out;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        out.emplace(co_await VirnEngine::run_task(e, std::move(task), std::move(role), core::Value(core::ValueMap{}),
                                                  std::move(d)));
      },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

// One department whose head D1-R1 holds an envelope: "wire" denied,
// "review" needs approval, anything else allowed.
std::shared_ptr<gv::GovernanceEngine> governed_org(std::string approval = "review") {
  // The single role is also the department's head, which gives it the address D1-R1, the default
  // role in run().
  auto org = gv::from_json<gv::OrgDefinition>(
      R"({"org_id":"acme","name":"Acme","departments":[{"id":"eng","name":"Eng","head_role_id":"cto",)"
      R"("roles":[{"id":"cto","name":"CTO"}]}]})");
  EXPECT_TRUE(org.ok());
  auto engine = gv::GovernanceEngine::create(*org);
  EXPECT_TRUE(engine.ok());
  // D1-R1 spelled as segments: department 1, then role 1. It serves as both the envelope's holder
  // and its setter.
  const std::string seg = R"({"segments":[{"node_type":"Department","sequence":1},{"node_type":"Role","sequence":1}]})";
  // The approval text is spliced in unescaped, so it must not contain quotes or backslashes.
  auto envelope = gv::from_json<gv::RoleEnvelope>(
      R"({"role_address":)" + seg + R"(,"set_by":)" + seg +
      R"(,"version":1,"created_at":"2025-01-01T00:00:00Z","modified_at":"2025-01-01T00:00:00Z","envelope":{)"
      R"("envelope_id":"00000000-0000-0000-0000-000000000000","version":"1.0","issued_at":"2025-01-01T00:00:00Z",)"
      R"("issuer":"D1-R1","subject":{"subject_type":"Agent","id":"a"},"dimensions":{"operational":{)"
      R"("allowed_operations":[],"denied_operations":["wire"],"resource_limits":{},"require_approval_for":[")" +
      approval + R"("]}}}})");
  EXPECT_TRUE(envelope.ok()) << envelope.error().to_string();
  EXPECT_TRUE(engine->set_role_envelope(*envelope).ok());
  return std::make_shared<gv::GovernanceEngine>(std::move(*engine));
}

std::shared_ptr<VirnEngine> engine_with(VirnEngineConfig config, std::string approval = "review") {
  return VirnEngine::make(governed_org(std::move(approval)), std::move(config));
}

// A held verdict refuses the task before the delegate runs, and the error carries the id of the
// queued hold so that a caller can find it. With auto_hold_on_governance off, the same verdict
// lets the task run and queues nothing.
TEST(VirnTaskRunner, HeldVerdictQueuesItsDetailsOrRunsWithoutAutoHold) {
  auto e = engine_with({.budget_usd = 1.0});
  auto d = std::make_shared<FixedDelegate>();
  auto r = run(e, "review", d);
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(e->holds().pending_count(), 1u);
  const HeldAction held = e->holds().pending_holds()[0];
  EXPECT_EQ(r.error().to_string(), "bypass required for held action " + held.id);
  EXPECT_EQ(held.agent_id, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(held.action_description, "governance hold for 'review'");
  // A governance hold has no timeout, unlike a budget hold, which gets 3600 seconds.
  EXPECT_FALSE(held.timeout.has_value());
  ASSERT_TRUE(held.details.has_value());
  const core::ValueMap* details = held.details->as_object();
  ASSERT_NE(details, nullptr);
  // The comparison is with JSON text, so the expected strings include their quotes.
  EXPECT_EQ(core::json::write(*details->get("zone")), "\"Held\"");
  EXPECT_EQ(core::json::write(*details->get("action")), "\"review\"");
  EXPECT_EQ(core::json::write(*details->get("role_address")), "\"D1-R1\"");
  EXPECT_NE(details->get("reason"), nullptr);
  ASSERT_NE(details->get("details"), nullptr);
  EXPECT_NE(details->get("details")->as_object(), nullptr);
  EXPECT_EQ(d->calls, 0);

  // The delegate is shared with the first engine, so its count goes from 0 to 1 here.
  auto loose = engine_with({.budget_usd = 1.0, .auto_hold_on_governance = false});
  EXPECT_TRUE(run(loose, "review", d).ok());
  EXPECT_EQ(d->calls, 1);
  EXPECT_EQ(loose->holds().pending_count(), 0u);
}

// Each row trips one stage and keeps the other settings permissive. The call count places the
// stage before the delegate (0) or after it (1), and the last row shows the same setup succeeding.
TEST(VirnTaskRunner, RefusalsInOrderAndTheSlotAlwaysComesBack) {
  struct Case {
    const char* name;
    VirnEngineConfig config;
    std::string task;
    Result<DelegateResult, std::string> answer;
    std::string error_prefix;  // empty: succeeds
    int calls;
  };
  const DelegateResult ok{core::Value(core::ValueMap{}), 1.0, true};
  // A zero budget is refused through a hold, not a budget error of its own. The infinite cost is
  // known only once the delegate has reported it, so that row still counts one call.
  const Case cases[] = {
      {"blocked", {.budget_usd = 5.0}, "wire", ok, "governance violation: action 'wire' blocked by governance: ", 0},
      {"gate error", {.budget_usd = 5.0}, "", ok, "governance violation: governance check failed for ''", 0},
      {"no slots", {.budget_usd = 5.0, .max_agents = 0}, "t", ok, "max agents exceeded: limit 0, currently active 0", 0},
      {"budget", {.budget_usd = 0.0}, "t", ok, "bypass required for held action ", 0},
      {"delegate", {.budget_usd = 5.0}, "t", Err(std::string("boom")),
       "agent spawn failed: delegate execution failed: boom", 1},
      {"cost", {.budget_usd = 5.0}, "t",
       DelegateResult{core::Value(core::ValueMap{}), std::numeric_limits<double>::infinity(), true},
       "envelope adapter error: delegate reported an unbookable cost: financial: inf is not a representable", 1},
      {"runs", {.budget_usd = 5.0}, "t", ok, "", 1},
  };
  for (const Case& c : cases) {
    auto e = engine_with(c.config);
    auto d = std::make_shared<FixedDelegate>();
    d->answer = c.answer;
    auto r = run(e, c.task, d);
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      // rfind with position 0 can match only at the start, which makes this a prefix test. The
      // rest of a message may vary, as a hold id does.
      EXPECT_EQ(r.error().to_string().rfind(c.error_prefix, 0), 0u) << c.name << ": " << r.error().to_string();
    }
    EXPECT_EQ(d->calls, c.calls) << c.name;
    // The word must be back at zero whether the task was refused, failed or succeeded; a slot kept
    // after an error would leave less room for later tasks.
    EXPECT_EQ(e->runner_word()->load(), 0u) << c.name;
  }
}

// With a budget of 2.0, t1 books 1.5, t2 would reach 3.0 and is not booked, t3 adds 0.5 to land
// exactly on 2.0, and t4 finds nothing left and is held.
TEST(VirnTaskRunner, BudgetHoldWaitsAnHourAndCostsAreBookedOnce) {
  auto e = engine_with({.budget_usd = 2.0});
  auto d = std::make_shared<FixedDelegate>();
  d->answer = DelegateResult{core::Value(core::ValueMap{}), 1.5, false};
  auto r = run(e, "t1", d);
  ASSERT_TRUE(r.ok());
  // A delegate reporting success = false is still an ok Result, and its cost is booked all the
  // same.
  EXPECT_FALSE(r->success);
  // Consumption is counted in millionths: 1.5 becomes 1'500'000.
  EXPECT_EQ(e->budget().consumed(), 1'500'000u);
  // Past the limit: declined, nothing booked, still a success.
  EXPECT_TRUE(run(e, "t2", d).ok());
  EXPECT_EQ(e->budget().consumed(), 1'500'000u);
  d->answer = DelegateResult{core::Value(core::ValueMap{}), 0.5, true};
  EXPECT_TRUE(run(e, "t3", d).ok());
  EXPECT_EQ(e->budget().consumed(), 2'000'000u);
  auto refused = run(e, "t4", d);
  ASSERT_FALSE(refused.ok());
  ASSERT_EQ(e->holds().pending_count(), 1u);
  const HeldAction held = e->holds().pending_holds()[0];
  EXPECT_EQ(held.action_description, "budget exhausted for 't4'");
  ASSERT_TRUE(held.timeout.has_value());
  EXPECT_EQ(held.timeout->seconds, 3600u);
  EXPECT_FALSE(held.details.has_value());
}

// The cache grows by role, not by task: t1 and t2 both run as D1-R1 and share one entry. D1-R1-R9
// names a role the organization does not have.
TEST(VirnTaskRunner, TheRolesSnapshotIsCachedAndReplaced) {
  auto e = engine_with({.budget_usd = 5.0});
  auto d = std::make_shared<FixedDelegate>();
  EXPECT_EQ(e->cached_envelope_count(), 0u);
  ASSERT_TRUE(run(e, "t1", d).ok());
  EXPECT_EQ(e->cached_envelope_count(), 1u);
  // A role the gate refuses adds nothing to the cache.
  EXPECT_FALSE(run(e, "t1", d, "D1-R1-R9").ok());
  EXPECT_EQ(e->cached_envelope_count(), 1u);
  ASSERT_TRUE(run(e, "t2", d).ok());
  EXPECT_EQ(e->cached_envelope_count(), 1u);
}

// A delegate that stays in flight for a while, counting how many are.
struct SlowDelegate final : TaskDelegate {
  int now = 0;
  int peak = 0;
  boost::asio::awaitable<Result<DelegateResult, std::string>> execute(std::string, core::Value) override {
    // The increment comes first, so the peak includes the call being entered.
    peak = std::max(peak, ++now);
    // Waiting suspends the coroutine while its slot is taken, which lets the other tasks start.
    // Without it each task would finish before the next began and the limit would never be
    // reached.
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await t.async_wait(boost::asio::use_awaitable);
    --now;
    co_return DelegateResult{core::Value(core::ValueMap{}), 0.25, true};
  }
};

// Four of the 16 tasks take the slots and wait in the delegate; the other 12 are refused at once
// instead of being queued. The four costs of 0.25 add up to 1.0, booked as 1'000'000.
TEST(VirnTaskRunner, ConcurrentTasksNeverPassTheLimit) {
  auto e = engine_with({.budget_usd = 100.0, .max_agents = 4});
  auto d = std::make_shared<SlowDelegate>();
  boost::asio::io_context io;
  std::vector<std::string> outcomes;
  for (int i = 0; i < 16; ++i) {
    // Nothing runs until io.run(), after the loop has ended, so i is captured by value; the
    // objects captured by reference outlive the run.
    boost::asio::co_spawn(
        io,
        [&, i]() -> boost::asio::awaitable<void> {
          auto r = co_await VirnEngine::run_task(e, "t" + std::to_string(i), "D1-R1", core::Value(core::ValueMap{}), d);
          outcomes.push_back(r.ok() ? "ok" : r.error().to_string());
        },
        boost::asio::detached);
  }
  io.run();
  ASSERT_EQ(outcomes.size(), 16u);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "ok"), 4);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "max agents exceeded: limit 4, currently active 4"), 12);
  EXPECT_EQ(d->peak, 4);
  EXPECT_EQ(e->runner_word()->load(), 0u);
  EXPECT_EQ(e->budget().consumed(), 1'000'000u);
}

}  // namespace
}  // namespace quorvel::tamrix::governance
