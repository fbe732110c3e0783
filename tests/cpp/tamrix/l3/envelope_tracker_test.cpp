/*
 * Drives a budget tracker through its public calls and pins the verdicts, error texts and
 * remaining amounts it gives back. A limit set in dollars is held in microdollars, and both
 * recorded costs and child allocations draw on that one amount. Most tests are scripts in which
 * every spend adds to a running total, so moving or changing one step shifts the zones expected
 * after it. One test records from many threads at once and then compares the callers' own sum with
 * what the tracker says is left.
 */
#include "tamrix/l3/envelope_tracker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvel::tamrix::l3;
using quorvel::tamrix::ConstraintEnvelope;
using V = EnvelopeVerdict::Kind;

constexpr const char* kAgent = "00000000-0000-0000-0000-000000000000";
constexpr const char* kChild = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Used only as a child that was given no allocation.
constexpr const char* kChild2 = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// Gives null after reporting a failed creation, because a fatal ASSERT cannot be used in a
// function that returns a value. A test that dereferences the result should therefore assert on it
// first.
std::unique_ptr<EnvelopeTracker> tracker_with(std::optional<double> dollars, PlanGradient g = {}) {
  ConstraintEnvelope env;
  env.financial.max_cost_per_session = dollars;
  auto t = EnvelopeTracker::create(env, std::move(g));
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().to_string());
  return t.ok() ? std::move(*t) : nullptr;
}

// Amounts are microdollars. A refused entry is reported as a test failure and answered with a
// default verdict, so use this only for entries the tracker must take and call record_consumption
// directly to test errors.
EnvelopeVerdict spend(EnvelopeTracker& t, std::uint64_t micro, const char* dimension = "financial") {
  auto v = t.record_consumption({"llm_call", dimension, micro, kAgent, std::nullopt});
  EXPECT_TRUE(v.ok());
  return v.ok() ? *v : EnvelopeVerdict{};
}

TEST(EnvelopeTracker, VerdictsFollowTheZones) {
  auto t = tracker_with(1.0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->financial_limit(), 1'000'000u);
  auto a = spend(*t, 500'000);
  EXPECT_EQ(a.kind, V::Approved);
  EXPECT_EQ(a.zone, GradientZone::AutoApproved);
  EXPECT_DOUBLE_EQ(*a.snapshot().financial_pct, 0.5);
  // The total is now 800,000 of 1,000,000, exactly the default flag threshold of 0.80. The bound
  // is inclusive, and a flagged entry is still approved.
  auto b = spend(*t, 300'000);
  EXPECT_EQ(b.kind, V::Approved);
  EXPECT_EQ(b.zone, GradientZone::Flagged);
  // 960,000 gives 0.96, past the hold threshold of 0.95. The held entry is recorded all the same,
  // which is why the history grows to three and later usage includes it.
  auto c = spend(*t, 160'000);
  EXPECT_EQ(c.kind, V::Held);
  EXPECT_FALSE(c.is_allowed());
  EXPECT_DOUBLE_EQ(c.usage, 0.96);
  EXPECT_DOUBLE_EQ(c.threshold, 0.95);
  EXPECT_EQ(c.hold_id.size(), 36u);
  EXPECT_EQ(t->cost_history_len(), 3u);
  // 960,000 + 100,000 would pass the limit, so the entry is refused before it is recorded. The
  // detail text carries the would-be total of 1.06, while usage is the share of this entry alone
  // (0.1) and headroom is what was left before it (0.04).
  auto d = spend(*t, 100'000);
  EXPECT_EQ(d.kind, V::Blocked);
  EXPECT_EQ(d.detail, "would exceed financial budget: usage would be 1.0600");
  EXPECT_DOUBLE_EQ(d.usage, 0.1);
  // Compared with a tolerance because 1 - 0.96 is not exactly 0.04 in binary floating point.
  EXPECT_NEAR(d.headroom, 0.04, 1e-12);
  EXPECT_EQ(t->cost_history_len(), 3u);  // not recorded
  // Still within the hold band: held again, with a new hold id.
  auto e = spend(*t, 10'000);
  EXPECT_EQ(e.kind, V::Held);
  EXPECT_NE(e.hold_id, c.hold_id);
  // Reaching the limit exactly is recorded and blocked.
  auto f = spend(*t, 30'000);
  // Blocked covers two outcomes that only the detail text tells apart: "would exceed" leaves the
  // budget untouched, "usage" means the cost was taken. Here 970,000 + 30,000 meets the limit, so
  // the history goes from four to five entries.
  EXPECT_EQ(f.kind, V::Blocked);
  EXPECT_EQ(f.detail, "usage 1.0000 exceeds envelope boundary");
  EXPECT_DOUBLE_EQ(f.headroom, 0.0);
  EXPECT_EQ(t->cost_history_len(), 5u);
  EXPECT_EQ(*t->remaining().financial_remaining_microdollars, 0u);
  // A free entry after a recorded block stays blocked.
  EXPECT_EQ(spend(*t, 0).kind, V::Blocked);
}

TEST(EnvelopeTracker, DimensionsOtherThanFinancial) {
  auto t = tracker_with(1.0);
  // Five times the financial limit, yet approved: costs in these two dimensions enter the history
  // but do not draw on the financial budget.
  EXPECT_EQ(spend(*t, 5'000'000, "operational").zone, GradientZone::AutoApproved);
  EXPECT_EQ(spend(*t, 5'000'000, "temporal").zone, GradientZone::AutoApproved);
  EXPECT_EQ(t->cost_history_len(), 2u);
  EXPECT_EQ(*t->remaining().financial_remaining_microdollars, 1'000'000u);
  // Dimension names are matched exactly, including case. An unknown one comes back as an error,
  // not as a verdict, and leaves no history entry.
  for (const char* bad : {"Financial", "", "money"}) {
    auto r = t->record_consumption({"x", bad, 1, kAgent, std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), std::string("unknown depletable dimension: ") + bad);
  }
  EXPECT_EQ(t->cost_history_len(), 2u);
}

TEST(EnvelopeTracker, WithoutAFinancialLimit) {
  auto t = tracker_with(std::nullopt);
  EXPECT_EQ(spend(*t, 1'000'000'000).zone, GradientZone::AutoApproved);
  EXPECT_FALSE(t->usage_pct().financial_pct.has_value());
  EXPECT_TRUE(t->usage_pct().per_dimension.empty());
  // With no limit even the largest 64-bit estimate is affordable, and the usage and remaining
  // figures stay absent instead of reading as zero.
  EXPECT_TRUE(t->can_afford({"advisory_check", UINT64_MAX, kAgent, {}}));
  EXPECT_FALSE(t->remaining().financial_remaining_microdollars.has_value());
  EXPECT_TRUE(t->allocate_to_child(kChild, 5).ok());
  // Only the spend is counted; the allocation to the child adds no history entry.
  EXPECT_EQ(t->cost_history_len(), 1u);
}

TEST(EnvelopeTracker, ZeroLimitBlocksEverything) {
  auto t = tracker_with(0.0);
  auto v = spend(*t, 1);
  EXPECT_EQ(v.kind, V::Blocked);
  EXPECT_EQ(v.detail, "financial budget is zero");
  // A positive cost against a zero limit has no finite ratio, so usage is infinity. The free entry
  // below reports 0.0 instead of the NaN that 0/0 would give.
  EXPECT_TRUE(std::isinf(v.usage));
  EXPECT_EQ(spend(*t, 0).usage, 0.0);
  // Neither entry was recorded, the free one included, although can_afford still says yes to a
  // cost of zero.
  EXPECT_EQ(t->cost_history_len(), 0u);
  EXPECT_TRUE(t->can_afford({"a", 0, kAgent, {}}));
  EXPECT_FALSE(t->can_afford({"a", 1, kAgent, {}}));
}

TEST(EnvelopeTracker, CreationRefusals) {
  // Returns the error text of a refused creation, or an empty string when the tracker was made.
  auto bad = [](double dollars, PlanGradient g = {}) {
    ConstraintEnvelope env;
    env.financial.max_cost_per_session = dollars;
    auto t = EnvelopeTracker::create(env, std::move(g));
    return t.ok() ? std::string() : t.error().to_string();
  };
  // A negative limit shares its message with NaN, so the wording "non-finite" also covers finite
  // values below zero.
  EXPECT_EQ(bad(-1.0), "envelope financial limit is non-finite: -1");
  EXPECT_EQ(bad(NAN), "envelope financial limit is non-finite: NaN");
  // 2e13 dollars are 2e19 microdollars, above the 64-bit maximum of about 1.8e19.
  EXPECT_EQ(bad(2e13), "amount out of representable range: 20000000000000 dollars exceeds the microdollar (u64) domain");
  PlanGradient g;
  // Creation validates the gradient as well as the limit: a flag threshold equal to the default
  // hold threshold leaves no flagged band and is refused.
  g.budget_flag_threshold = 0.95;
  EXPECT_EQ(bad(1.0, g), "flag threshold (0.95) must be < hold threshold (0.95)");
  EXPECT_EQ(bad(0.0000005), "");  // rounds half away from zero to 1 microdollar
  ConstraintEnvelope env;
  env.financial.max_cost_per_session = 0.0000005;
  EXPECT_EQ((*EnvelopeTracker::create(env, {}))->financial_limit(), 1u);
}

TEST(EnvelopeTracker, ChildrenAllocateAndReclaim) {
  auto t = tracker_with(1.0);
  // Leaves 250,000, so the request for 300,000 fails. None of the refused calls that follow may
  // reserve anything, since the same child still gets its first allocation further down.
  spend(*t, 750'000);
  auto over = t->allocate_to_child(kChild, 300'000);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().to_string(), "insufficient budget: requested 300000 microdollars, available 250000");
  EXPECT_EQ(t->allocate_to_child(kChild, 0).error().to_string(), "allocation amount must be > 0");
  // 0.4 of a microdollar rounds to zero, so the zero check has to act on the converted amount.
  EXPECT_EQ(t->allocate_to_child_dollars(kChild, 0.0000004).error().to_string(), "allocation amount must be > 0");
  // Negative zero does not compare below zero, so it gets the zero message and not the one for
  // negative amounts.
  EXPECT_EQ(t->allocate_to_child_dollars(kChild, -0.0).error().to_string(), "allocation amount must be > 0");
  EXPECT_EQ(t->allocate_to_child_dollars(kChild, INFINITY).error().to_string(), "allocation amount is non-finite: inf");
  EXPECT_EQ(t->allocate_to_child_dollars(kChild, -1).error().to_string(), "allocation amount is non-finite: -1");
  EXPECT_EQ(t->allocate_to_child_dollars(kChild, 1e14).error().to_string(),
            "amount out of representable range: 100000000000000 dollars exceeds the microdollar (u64) domain");
  // Takes 200,000 out of the 250,000 left. The parent keeps 50,000, the exact edge that the
  // can_afford checks below probe from both sides.
  ASSERT_TRUE(t->allocate_to_child_dollars(kChild, 0.2).ok());
  EXPECT_EQ(t->allocate_to_child(kChild, 1).error().to_string(), std::string("duplicate child allocation: ") + kChild);
  EXPECT_EQ(*t->remaining().financial_remaining_microdollars, 50'000u);
  EXPECT_FALSE(t->can_afford({"a", 50'001, kAgent, {}}));
  EXPECT_TRUE(t->can_afford({"a", 50'000, kAgent, {}}));
  // The plain estimate is zero, but the per-dimension figure asks for 60,000 financial
  // microdollars against 50,000, so that map must be checked too.
  EXPECT_FALSE(t->can_afford({"a", 0, kAgent, {{"financial", 60'000}, {"temporal", 1}}}));

  // A child cannot report more than it was given. The refusal changes nothing, so the same child
  // can still be reclaimed with a correct figure.
  auto greedy = t->reclaim(kChild, 200'001);
  ASSERT_FALSE(greedy.ok());
  EXPECT_EQ(greedy.error().to_string(), std::string("child ") + kChild + " consumed 200001 but was only allocated 200000");
  EXPECT_EQ(*t->remaining().financial_remaining_microdollars, 50'000u);  // allocation kept
  // The unused 200,000 - 120,000 = 80,000 goes back to the parent, raising its remainder from
  // 50,000 to 130,000. The consumed part stays charged: 750,000 + 120,000 gives the usage of 0.87.
  auto back = t->reclaim(kChild, 120'000);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->reclaimed_financial_microdollars, 80'000u);
  EXPECT_EQ(back->child_total_consumed_microdollars, 120'000u);
  EXPECT_EQ(back->child_total_allocated_microdollars, 200'000u);
  EXPECT_EQ(*t->remaining().financial_remaining_microdollars, 130'000u);
  EXPECT_DOUBLE_EQ(*t->usage_pct().financial_pct, 0.87);
  EXPECT_EQ(t->usage_pct().highest_zone, GradientZone::Flagged);
  EXPECT_EQ(t->reclaim(kChild2, 0).error().to_string(), std::string("unknown child: ") + kChild2);
  // A successful reclaim ends the allocation, so a second one finds the child unknown and cannot
  // return the budget twice.
  EXPECT_EQ(t->reclaim(kChild, 0).error().to_string(), std::string("unknown child: ") + kChild);
}

TEST(EnvelopeTracker, ReclaimThatReturnsBudgetResetsTheZone) {
  auto t = tracker_with(1.0);
  ASSERT_TRUE(t->allocate_to_child(kChild, 500'000).ok());
  // The 500,000 set aside counts as used, so this spend lands at 0.96.
  EXPECT_EQ(spend(*t, 460'000).kind, V::Held);  // 0.96
  ASSERT_TRUE(t->reclaim(kChild, 0).ok());
  // The whole allocation came back, leaving 461,000 used, or 0.461. The zone follows current usage
  // and does not stay at an earlier hold.
  EXPECT_EQ(spend(*t, 1'000).zone, GradientZone::AutoApproved);
}

TEST(EnvelopeTracker, SixteenThreadsNeverPassTheLimit) {
  PlanGradient g;
  g.budget_flag_threshold = 0.98;
  g.budget_hold_threshold = 0.99;
  auto t = tracker_with(2.0, g);  // 2,000,000 microdollars
  std::atomic<std::uint64_t> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 2000; ++k) {
        // Costs run from 100 to 112, and the thread index shifts the cycle so that threads ask for
        // different amounts.
        const std::uint64_t cost = 100 + static_cast<std::uint64_t>((i * 7 + k) % 13);
        auto v = t->record_consumption({"c", "financial", cost, kAgent, std::nullopt});
        // A failed ASSERT in the lambda leaves only this thread's loop; the other threads go on.
        ASSERT_TRUE(v.ok());
        // Adds up exactly the entries the tracker recorded. A block whose detail starts with
        // "usage" reached the limit and was taken; the other block text means the cost was refused
        // and must not be counted.
        if (v->kind != V::Blocked || v->detail.starts_with("usage")) accepted += cost;
        // Reads usage while other threads are recording, so reads and writes overlap.
        if (k % 100 == 0) (void)t->usage_pct();
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::uint64_t limit = 2'000'000;
  const std::uint64_t left = *t->remaining().financial_remaining_microdollars;
  EXPECT_LE(accepted.load(), limit);
  // Holds only if no update was lost or counted twice, which the upper bound alone would not show.
  EXPECT_EQ(accepted.load(), limit - left);
  // At least 3,200,000 is requested, so some entry must be refused. That happens only when its
  // cost, at most 112, is more than what is left.
  EXPECT_LT(left, 113u);  // 32,000 entries of 100 to 112 ask for more than the limit
}


// The verdict keeps the usage as two figures; its snapshot must read as
// usage_pct() did right after the entry, on every path that answers.
TEST(EnvelopeTracker, VerdictSnapshotMatchesUsageAfterTheEntry) {
  struct Case {
    std::optional<double> limit;
    const char* dimension;
    std::uint64_t micro;
  };
  const Case cases[] = {
      {1.0, "financial", 100'000}, {1.0, "financial", 150'000}, {1.0, "operational", 5},
      {1.0, "temporal", 5},        {std::nullopt, "financial", 9}, {std::nullopt, "operational", 1},
  };
  for (const auto& c : cases) {
    auto t = tracker_with(c.limit);
    ASSERT_TRUE(t);
    // With 700,000 already used, the financial rows end at 0.80 and 0.85. Both are Flagged and
    // below the hold threshold, so every row can expect Approved.
    if (c.limit) spend(*t, 700'000);  // a zone above AutoApproved for the flagged rows
    auto v = spend(*t, c.micro, c.dimension);
    ASSERT_EQ(v.kind, V::Approved) << c.dimension << " " << c.micro;
    const DimensionUsage want = t->usage_pct();
    const DimensionUsage got = v.snapshot();
    // Exact comparison, without a tolerance: both sides must come from the same figures, and it
    // also matches two absent values when there is no limit.
    EXPECT_EQ(got.financial_pct, want.financial_pct) << c.dimension << " " << c.micro;
    EXPECT_EQ(got.per_dimension, want.per_dimension);
    EXPECT_EQ(got.highest_zone, want.highest_zone);
    EXPECT_FALSE(got.operational_pct);
    EXPECT_FALSE(got.temporal_pct);
  }
}

// The history keeps its own copy: an entry given once may be changed or
// dropped by the caller, and odd id texts or metadata are still taken.
TEST(EnvelopeTracker, HistoryOwnsWhatItRecords) {
  auto t = tracker_with(1.0);
  ASSERT_TRUE(t);
  CostEntry e{"llm_call_with_a_long_action_name", "financial", 10, kChild, std::nullopt};
  e.metadata.emplace();
  e.metadata->emplace("k", quorvel::core::Value(std::string("v")));
  ASSERT_TRUE(t->record_consumption(e).ok());
  e.agent_instance_id = "not a uuid";  // only C++ callers can give such a text
  e.metadata.reset();
  ASSERT_TRUE(t->record_consumption(e).ok());
  // The same id as kChild in upper case. It counts like the two before it, giving 3 x 10 = 30
  // microdollars.
  e.agent_instance_id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  ASSERT_TRUE(t->record_consumption(e).ok());
  EXPECT_EQ(t->cost_history_len(), 3u);
  EXPECT_DOUBLE_EQ(*t->usage_pct().financial_pct, 30.0 / 1'000'000.0);
}

}  // namespace
