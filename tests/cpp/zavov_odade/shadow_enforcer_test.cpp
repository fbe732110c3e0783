// A candidate envelope tried beside the production one.
#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "zavov_odade/shadow_enforcer.hpp"

namespace quorvel::zavov_odade {
namespace {

using common::async::ManualClock;
using tamrix::ConstraintEnvelope;
using V = EnforcementVerdict;

// Tries a candidate envelope beside a production one and checks what is returned, recorded and
// recommended. The two envelopes made here differ in a single blocked action, "delete", so a test
// controls the divergence rate by how often it sends that action. Each evaluation returns the
// production verdict and records both. The report draws its rates and its recommendation from the
// records still held, while lifetime counters go on past eviction and clearing.
ConstraintEnvelope blocking(std::vector<std::string> actions) {
  ConstraintEnvelope e;
  e.operational.blocked_actions = std::move(actions);
  return e;
}

// The clock is passed by reference and belongs to the test. The tests declare it before the
// enforcer, so it is destroyed after it.
std::shared_ptr<ShadowEnforcer> make(ManualClock& clock, ShadowConfig config = {}) {
  auto made = ShadowEnforcer::create(blocking({"deploy"}), blocking({"deploy", "delete"}), config, clock);
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

// `total` evaluations of which `divergent` are "delete" (the candidate blocks it).
void feed(ShadowEnforcer& s, int total, int divergent) {
  // The divergent evaluations come first: feed(s, 50, 20) sends 20 deletes, then 30 reads.
  // divergent must not exceed total, or fewer would be sent than asked for.
  for (int i = 0; i < total; ++i) s.evaluate(i < divergent ? "delete" : "read", {});
}

TEST(ShadowEnforcer, ConfigurationChecks) {
  // NaN compares false with everything, so a check for "below 0 or above 1" would let it pass. The
  // range test has to refuse it explicitly.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    ShadowConfig config;
    const char* error;  // nullptr: accepted
  };
  // The limit of 1000000 is itself allowed, and equal thresholds are refused because promote must
  // be strictly smaller. The last case breaks two rules and shows that max_records is reported
  // first.
  const std::vector<Case> cases = {
      {{.max_records = 0}, "constraint violation: max_records must be greater than zero"},
      {{.max_records = 1000001}, "constraint violation: max_records (1000001) exceeds limit (1000000)"},
      {{.max_records = 1000000}, nullptr},
      {{.promote_threshold = 1.5}, "constraint violation: promote_threshold (1.5) must be between 0.0 and 1.0"},
      {{.promote_threshold = kNaN}, "constraint violation: promote_threshold (NaN) must be between 0.0 and 1.0"},
      {{.revert_threshold = -0.5}, "constraint violation: revert_threshold (-0.5) must be between 0.0 and 1.0"},
      {{.promote_threshold = 0.2, .revert_threshold = 0.2},
       "constraint violation: promote_threshold (0.2) must be less than revert_threshold (0.2)"},
      {{.max_records = 0, .promote_threshold = 2.0}, "constraint violation: max_records must be greater than zero"},
  };
  for (const auto& c : cases) {
    auto made = ShadowEnforcer::create({}, {}, c.config);
    if (c.error) {
      ASSERT_FALSE(made.ok()) << c.error;
      EXPECT_EQ(made.error().message(), c.error);
    } else {
      EXPECT_TRUE(made.ok());
    }
  }
  ConstraintEnvelope bad;
  // The bracket is never closed. The bad pattern is in the candidate alone and must already fail
  // creation, not a later evaluation.
  bad.data_access.blocked_patterns = {"[x"};
  auto made = ShadowEnforcer::create({}, bad);
  ASSERT_FALSE(made.ok());
  // The text after the prefix gives the reason and is left open.
  EXPECT_TRUE(made.error().message().starts_with("constraint violation: invalid glob pattern '[x': "));
}

TEST(ShadowEnforcer, ProductionVerdictWithTheDivergentPairRecorded) {
  ManualClock clock;
  auto s = make(clock);
  // Production does not block "delete", so the caller sees an approval although the candidate
  // would have blocked it.
  EXPECT_EQ(s->evaluate("delete", {}), V::AutoApproved);
  auto recs = s->records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].action, "delete");
  EXPECT_EQ(recs[0].production_verdict, V::AutoApproved);
  EXPECT_EQ(recs[0].candidate_verdict, V::Blocked);
  EXPECT_TRUE(recs[0].divergent);
  auto r = s->report();
  // One of one evaluations is blocked by the candidate but not by production, hence 1.0. Nothing
  // went the other way, hence 0.0.
  EXPECT_EQ(r.false_negative_decrease, 1.0);
  EXPECT_EQ(r.false_positive_increase, 0.0);
}

TEST(ShadowEnforcer, Recommendations) {
  struct Case {
    int total, divergent;
    ShadowRecommendation want;
    std::optional<std::string> note;
  };
  // With 50 samples a rate that calls for a change is held back and explained in the note: 1/50 is
  // 2%, 20/50 is 40%. At 5/50, or 10%, the answer is Keep anyway, so there is no note. With 100
  // samples 4% promotes but 5% does not, and 30% reverts but 20% does not.
  const std::vector<Case> cases = {
      {0, 0, ShadowRecommendation::Keep, std::nullopt},
      {50, 1, ShadowRecommendation::Keep,
       "Raw rate (2.0%) would suggest Promote, but suppressed to Keep (need 100 samples, have 50)"},
      {50, 20, ShadowRecommendation::Keep,
       "Raw rate (40.0%) would suggest Revert, but suppressed to Keep (need 100 samples, have 50)"},
      {50, 5, ShadowRecommendation::Keep, std::nullopt},
      {100, 30, ShadowRecommendation::Revert, std::nullopt},
      {100, 5, ShadowRecommendation::Keep, std::nullopt},
      {100, 20, ShadowRecommendation::Keep, std::nullopt},
      {100, 4, ShadowRecommendation::Promote, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case needs a new enforcer, since records left from the previous one would shift the
    // rate.
    ManualClock clock;
    auto s = make(clock);
    feed(*s, c.total, c.divergent);
    auto r = s->report();
    EXPECT_EQ(r.recommendation, c.want) << c.total << "/" << c.divergent;
    EXPECT_EQ(r.recommendation_note, c.note) << c.total << "/" << c.divergent;
    EXPECT_EQ(r.total_evaluated, static_cast<std::uint64_t>(c.total));
    EXPECT_EQ(r.divergent_count, static_cast<std::uint64_t>(c.divergent));
    // Without evaluations the rate is defined as 0, which avoids dividing by zero.
    EXPECT_EQ(r.divergence_rate, c.total ? double(c.divergent) / c.total : 0.0);
  }
}

TEST(ShadowEnforcer, ZeroMinimumWarnsAndRecommendsAtOnce) {
  // The sink must be in place before make, because the warning is logged while the enforcer is
  // created.
  auto sink = common::log::CaptureSink::install();
  ManualClock clock;
  auto s = make(clock, {.min_samples_for_recommend = 0});
  auto warned = sink->find("min_samples_for_recommend is 0: recommendations will be made from the first evaluation");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "zavov_odade::shadow");
  s->evaluate("read", {});
  // A single agreeing evaluation gives a rate of 0, and without a minimum that is enough for
  // Promote.
  EXPECT_EQ(s->report().recommendation, ShadowRecommendation::Promote);
}

TEST(ShadowEnforcer, BufferEvictsOldestAndCountersSurvive) {
  ManualClock clock;
  auto s = make(clock, {.max_records = 1});
  s->evaluate("a", {});
  // This divergent record is evicted by the next call, so afterwards it is visible in the lifetime
  // counters alone: 1 of 3.
  s->evaluate("delete", {});
  s->evaluate("c", {});
  auto recs = s->records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].action, "c");
  auto r = s->report();
  EXPECT_EQ(r.lifetime_evaluations, 3u);
  EXPECT_EQ(r.lifetime_divergences, 1u);
  EXPECT_DOUBLE_EQ(r.lifetime_divergence_rate, 1.0 / 3);
  // Clearing empties the records and with them total_evaluated, but the lifetime count stays at 3.
  s->clear_records();
  EXPECT_TRUE(s->records().empty());
  r = s->report();
  EXPECT_EQ(r.total_evaluated, 0u);
  EXPECT_EQ(r.lifetime_evaluations, 3u);
}

TEST(ShadowEnforcer, ConcurrentEvaluationsKeepTheCounts) {
  ManualClock clock;
  auto s = make(clock, {.max_records = 100});
  constexpr int kThreads = 16, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread sends "delete" for every fourth i, 500 of its 2000, with the offset depending
      // on t. The 16 threads together make 8000 divergences in 32000 evaluations. t is captured by
      // value because the loop changes it while threads run.
      for (int i = 0; i < kEach; ++i) s->evaluate(i % 4 == t % 4 ? "delete" : "read", {});
    });
  }
  // All threads must have finished before the report, or the exact counts below would not be
  // settled.
  for (auto& t : threads) t.join();
  auto r = s->report();
  EXPECT_EQ(r.lifetime_evaluations, std::uint64_t{kThreads * kEach});
  EXPECT_EQ(r.lifetime_divergences, std::uint64_t{kThreads * kEach / 4});
  // The buffer stays at its limit of 100 even when many threads add and evict at once.
  EXPECT_EQ(r.total_evaluated, 100u);
}

}  // namespace
}  // namespace quorvel::zavov_odade
