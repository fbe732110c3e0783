/*
 * Checks an enforcer that judges each action under two threshold sets, production and shadow,
 * returns the production verdict and stores both in a bounded history. The report is worked out
 * from that history alone and turns the share of differing verdicts into a recommendation;
 * promoting makes the shadow thresholds the production ones and empties the history. A manual
 * clock makes timestamps predictable, and coroutines are run to completion one by one. The thread
 * test shares one enforcer to check that its bounds hold under concurrent use.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "tamrix/trust/shadow_enforcer.hpp"

namespace quorvel::tamrix::trust {
namespace {

using Kind = Verdict::Kind;

// The result of create is dereferenced without a check, so callers must pass flag strictly below
// hold, both within 0 to 1.
VerificationConfig config(double flag, double hold) { return *VerificationConfig::create(flag, hold, false); }

// Tests declare the fixture before the enforcer, so the clock is destroyed after the enforcer
// built on it.
struct Fixture {
  boost::asio::io_context io;
  common::async::ManualClock clock;

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return common::async::run_blocking(io, std::move(task));
  }
  // Returns the production verdict's kind only. The shadow verdict has to be read from records().
  Kind judge(ShadowEnforcer& e, ShadowAction a, TrustLevel l, ResourceUsage u,
             ResourceBudget b = ShadowEnforcer::kDefaultLimits) {
    return run(e.evaluate(a, l, u, b)).kind;
  }
};

TEST(ShadowAction, NamesAndCapabilities) {
  struct Row {
    std::string_view name;
    ShadowAction action;
    Capability capability;
  };
  // Three actions share Capability::LlmCall, so a capability can't be mapped back to one action.
  const Row rows[] = {
      {"llm_call", ShadowAction::LlmCall, Capability::LlmCall},
      {"tool_call", ShadowAction::ToolCall, Capability::ToolCall},
      {"data_access", ShadowAction::DataAccess, Capability::DatabaseRead},
      {"sub_agent_spawn", ShadowAction::SubAgentSpawn, Capability::Delegation},
      {"user_interaction", ShadowAction::UserInteraction, Capability::LlmCall},
      {"policy_decision", ShadowAction::PolicyDecision, Capability::LlmCall},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(shadow_action_from_name(r.name), r.action) << r.name;
    EXPECT_EQ(shadow_action_name(r.action), r.name);
    EXPECT_EQ(shadow_action_capability(r.action), r.capability) << r.name;
  }
  // Names must match exactly: case, surrounding spaces, an empty string and a mere prefix all give
  // no action.
  for (std::string_view bad : {"LLM_CALL", " llm_call", "llm_call ", "", "llm"}) {
    EXPECT_FALSE(shadow_action_from_name(bad).has_value()) << bad;
  }
}

TEST(ShadowEnforcer, VerdictsPerActionLevelAndUsage) {
  struct Row {
    ShadowAction action;
    TrustLevel level;
    ResourceUsage used;
    ResourceBudget limits;
    Kind production;
    Kind shadow;
  };
  constexpr ResourceBudget kDefault = ShadowEnforcer::kDefaultLimits;
  // The zero for execution seconds doesn't matter: unbounded calls, tools and tokens are enough to
  // count as unlimited.
  constexpr ResourceBudget kUnlimited{kUnbounded, kUnbounded, kUnbounded, 0};
  // In the first row 30 calls must fall between 0.50 and 0.70 of the default limit, so only the
  // shadow flags them; 40 calls reach 0.80, which production flags and the shadow holds. The
  // Blocked rows have no usage at all: trust is checked before thresholds, so both sides agree. In
  // the last row limits of 0 leave their dimensions out, so heavy usage is still approved.
  const Row rows[] = {
      {ShadowAction::LlmCall, TrustLevel::Supervised, {30, 0, 0, 0}, kDefault, Kind::AutoApproved, Kind::Flagged},
      {ShadowAction::LlmCall, TrustLevel::Supervised, {40, 0, 0, 0}, kDefault, Kind::Flagged, Kind::Held},
      {ShadowAction::ToolCall, TrustLevel::Restricted, {0, 0, 0, 0}, kDefault, Kind::Blocked, Kind::Blocked},
      {ShadowAction::DataAccess, TrustLevel::Restricted, {0, 0, 0, 0}, kDefault, Kind::Blocked, Kind::Blocked},
      {ShadowAction::UserInteraction, TrustLevel::Restricted, {0, 0, 0, 0}, kDefault, Kind::AutoApproved,
       Kind::AutoApproved},
      {ShadowAction::PolicyDecision, TrustLevel::Untrusted, {0, 0, 0, 0}, kDefault, Kind::Blocked, Kind::Blocked},
      {ShadowAction::SubAgentSpawn, TrustLevel::Supervised, {0, 0, 0, 0}, kDefault, Kind::Blocked, Kind::Blocked},
      {ShadowAction::SubAgentSpawn, TrustLevel::Autonomous, {0, 0, 0, 0}, kDefault, Kind::AutoApproved,
       Kind::AutoApproved},
      {ShadowAction::ToolCall, TrustLevel::Full, {999, 999, 999999, 9999}, kUnlimited, Kind::AutoApproved,
       Kind::AutoApproved},
      {ShadowAction::ToolCall, TrustLevel::Full, {999, 999, 999999, 9999}, {0, 0, 0, 0}, Kind::AutoApproved,
       Kind::AutoApproved},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    // A new enforcer per row keeps the history at exactly one record, which the checks below index
    // directly.
    Fixture f;
    ShadowEnforcer e(config(0.80, 0.95), config(0.50, 0.70), 0, f.clock);
    EXPECT_EQ(f.judge(e, r.action, r.level, r.used, r.limits), r.production) << "row " << i;
    const auto held = f.run(e.records());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].shadow.kind, r.shadow) << "row " << i;
    EXPECT_EQ(held[0].divergent, r.production != r.shadow) << "row " << i;
    EXPECT_EQ(held[0].trust_level, r.level);
    EXPECT_EQ(held[0].action, r.action);
  }
  // A flag threshold of 0 flags even a peak of 0.
  Fixture f;
  ShadowEnforcer zero(config(0.0, 0.5), config(0.80, 0.95), 0, f.clock);
  // With every limit at 0 no dimension counts and the peak stays 0, so the threshold test has to
  // include equality (0 >= 0.0).
  EXPECT_EQ(f.judge(zero, ShadowAction::LlmCall, TrustLevel::Full, {}, {0, 0, 0, 0}), Kind::Flagged);
}

TEST(ShadowEnforcer, TheHistoryKeepsTheNewestRecordsInOrder) {
  Fixture f;
  // Room for three records and five evaluations: the first two are overwritten, and reading must
  // start from the oldest survivor, not from slot 0.
  ShadowEnforcer e(config(0.80, 0.95), config(0.80, 0.95), 3, f.clock);
  EXPECT_EQ(e.max_records(), 3u);
  for (std::uint64_t i = 1; i <= 5; ++i) {
    f.clock.advance(std::chrono::seconds(1));
    f.judge(e, ShadowAction::LlmCall, TrustLevel::Full, {i, 0, 0, 0});
  }
  auto held = f.run(e.records());
  ASSERT_EQ(held.size(), 3u);
  // The manual wall clock starts at the epoch: record i was made at i seconds.
  EXPECT_EQ(held[0].timestamp.seconds, 3);
  EXPECT_EQ(held[1].timestamp.seconds, 4);
  EXPECT_EQ(held[2].timestamp.seconds, 5);
  EXPECT_EQ(held[2].timestamp.to_rfc3339_offset(), "1970-01-01T00:00:05+00:00");
  // The report covers what the history still holds, 3 records, not the 5 evaluations made.
  EXPECT_EQ(f.run(e.report()).total_evaluated, 3u);
  f.run(e.clear_records());
  EXPECT_TRUE(f.run(e.records()).empty());
  // After a clear the ring fills again from its start, in order.
  for (std::uint64_t i = 6; i <= 10; ++i) {
    // Clearing doesn't touch the clock, so these five records are stamped 6 to 10 and the last
    // three, 8 to 10, remain.
    f.clock.advance(std::chrono::seconds(1));
    f.judge(e, ShadowAction::LlmCall, TrustLevel::Full, {i, 0, 0, 0});
  }
  held = f.run(e.records());
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[0].timestamp.seconds, 8);
  EXPECT_EQ(held[2].timestamp.seconds, 10);
  // A bound of 0 selects the default of 10000 records; it doesn't mean an empty history.
  EXPECT_EQ(ShadowEnforcer(config(0.8, 0.9), config(0.8, 0.9), 0).max_records(), 10000u);
}

TEST(ShadowReport, RatesAndRecommendation) {
  struct Row {
    std::uint64_t total, divergent, lenient, stricter;
    double rate;
    ShadowRecommendation recommendation;
  };
  // The rows sit on the boundaries: 1/21 (about 0.048) still promotes while exactly 0.05 keeps,
  // and exactly 0.2 keeps while 0.25 reverts. An empty history has a rate of 0 with no division,
  // and so promotes.
  const Row rows[] = {
      {0, 0, 0, 0, 0.0, ShadowRecommendation::Promote},  {20, 0, 0, 0, 0.0, ShadowRecommendation::Promote},
      {21, 1, 1, 0, 1.0 / 21, ShadowRecommendation::Promote}, {20, 1, 0, 1, 0.05, ShadowRecommendation::Keep},
      {5, 1, 1, 0, 0.2, ShadowRecommendation::Keep},      {4, 1, 0, 1, 0.25, ShadowRecommendation::Revert},
  };
  for (const Row& r : rows) {
    const ShadowReport rep = shadow_report_of(r.total, r.divergent, r.lenient, r.stricter);
    EXPECT_DOUBLE_EQ(rep.divergence_rate, r.rate) << r.divergent << "/" << r.total;
    EXPECT_EQ(rep.recommendation, r.recommendation) << r.divergent << "/" << r.total;
    EXPECT_DOUBLE_EQ(rep.lenient_rate, r.total ? double(r.lenient) / r.total : 0.0);
    EXPECT_DOUBLE_EQ(rep.stricter_rate, r.total ? double(r.stricter) / r.total : 0.0);
  }
  // Through the enforcer: a stricter shadow counts as stricter, a laxer one as lenient.
  Fixture f;
  ShadowEnforcer stricter(config(0.80, 0.95), config(0.50, 0.70), 0, f.clock);
  // The first evaluation is approved by production and flagged by the shadow, the second approved
  // by both. One stricter result out of two records gives 0.5, because rates are divided by all
  // records and not by the divergent ones.
  f.judge(stricter, ShadowAction::LlmCall, TrustLevel::Supervised, {30, 0, 0, 0});
  f.judge(stricter, ShadowAction::LlmCall, TrustLevel::Supervised, {1, 0, 0, 0});
  const ShadowReport s = f.run(stricter.report());
  EXPECT_EQ(s.divergent_count, 1u);
  EXPECT_DOUBLE_EQ(s.stricter_rate, 0.5);
  EXPECT_DOUBLE_EQ(s.lenient_rate, 0.0);
  // The threshold sets are swapped here, so the same usage is flagged by production and approved
  // by the shadow. One record out of one gives a rate of 1.0, far into Revert.
  ShadowEnforcer laxer(config(0.50, 0.70), config(0.80, 0.95), 0, f.clock);
  f.judge(laxer, ShadowAction::LlmCall, TrustLevel::Supervised, {30, 0, 0, 0});
  const ShadowReport l = f.run(laxer.report());
  EXPECT_DOUBLE_EQ(l.lenient_rate, 1.0);
  EXPECT_EQ(recommendation_name(l.recommendation), "Revert");
}

TEST(ShadowEnforcer, PromoteAdoptsTheShadowAndEmptiesTheHistory) {
  Fixture f;
  ShadowEnforcer e(config(0.80, 0.95), config(0.50, 0.70), 0, f.clock);
  f.run(e.promote());  // on an empty history too
  EXPECT_TRUE(f.run(e.records()).empty());
  // Production approved 30 calls under 0.80; after the promotion it applies 0.50 and flags them.
  // The shadow keeps its thresholds, so the two verdicts now agree.
  EXPECT_EQ(f.judge(e, ShadowAction::LlmCall, TrustLevel::Supervised, {30, 0, 0, 0}), Kind::Flagged);
  EXPECT_FALSE(f.run(e.records())[0].divergent);
  f.run(e.promote());
  EXPECT_EQ(f.run(e.report()).total_evaluated, 0u);
}

TEST(ShadowEnforcer, SixteenThreadsNeverPassTheBoundOrDeadlock) {
  constexpr std::size_t kBound = 50;
  common::async::ManualClock clock;
  ShadowEnforcer e(config(0.80, 0.95), config(0.50, 0.70), kBound, clock);
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // Each thread runs its coroutines on its own io_context, so the enforcer and its clock are
    // what they contend for. t is captured by value because the loop goes on changing it.
    threads.emplace_back([&, t] {
      boost::asio::io_context io;
      for (int i = 0; i < 400; ++i) {
        // Adding t shifts the threads against each other so that different operations overlap.
        // Cases 4 to 7 fall to default, which makes half of the operations evaluations.
        switch ((t + i) % 8) {
          case 0: common::async::run_blocking(io, e.promote()); break;
          case 1: common::async::run_blocking(io, e.clear_records()); break;
          case 2: {
            const ShadowReport r = common::async::run_blocking(io, e.report());
            // Both counts must come from one state of the history. If a clear slipped in between
            // taking them, the divergent count could exceed the total.
            if (r.total_evaluated > kBound || r.divergent_count > r.total_evaluated) bad = true;
            break;
          }
          case 3: {
            if (common::async::run_blocking(io, e.records()).size() > kBound) bad = true;
            break;
          }
          default:
            // Usage runs from 0 to 49 calls, so the history holds a mix of agreeing and divergent
            // records for the reports to count.
            common::async::run_blocking(
                io, e.evaluate(ShadowAction::LlmCall, TrustLevel::Supervised,
                               {static_cast<std::uint64_t>(i % 50), 0, 0, 0}, ShadowEnforcer::kDefaultLimits));
        }
      }
    });
  }
  // A deadlock would show as a join that never returns. The flag is read only after all threads
  // have ended.
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad.load());
}

}  // namespace
}  // namespace quorvel::tamrix::trust
