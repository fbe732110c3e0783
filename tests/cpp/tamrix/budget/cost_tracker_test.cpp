/*
 * Checks how token counts become money: prices per token give a cost in dollars, which is rounded
 * to whole microdollars and added to a running total under an optional limit. A call the cost
 * tracker refuses leaves its totals, its records and the process metrics as they were. A unified
 * tracker joins this to a budget allocation, which, unlike the cost limit, may be overrun. The
 * metrics test reads a recorder shared by the process, so it has to empty it before counting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../llm/recording_recorder.hpp"
#include "tamrix/budget/budget_tracker.hpp"
#include "tamrix/budget/cost_config.hpp"
#include "tamrix/budget/cost_tracker.hpp"

namespace quorvel::tamrix {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets only a default price, so any model name is charged at these rates. It checks with EXPECT
// because ASSERT works only in functions that return void.
CostConfig priced(double prompt, double completion) {
  CostConfig c;
  EXPECT_TRUE(c.set_default_pricing({prompt, completion}).ok());
  return c;
}

TEST(UsdToMicrodollars, RoundsHalfAwayFromZeroAndRefusesTheUnrepresentable) {
  struct Case {
    double usd;
    std::string expected;
  };
  // A finite negative amount becomes 0, while minus infinity is refused. The double nearest to
  // 18446744073709.55 ends in .55078125; times a million that lies closer to 2^64 than to the
  // double below it, so the product is 2^64 and is capped at the largest 64-bit value. Anything
  // above 2^64 is refused.
  const Case cases[] = {
      {2.5e-6, "3"},
      {1.4e-6, "1"},
      {0.01, "10000"},
      {0, "0"},
      {-5, "0"},
      {-kInf, "amount not representable in microdollars: x = -inf"},
      {18446744073709.55, "18446744073709551615"},  // rounds to 2^64, saturates
      {18446744073709.56, "amount not representable in microdollars: x = 18446744073709.56"},
      {kNaN, "amount not representable in microdollars: x = NaN"},
      {kInf, "amount not representable in microdollars: x = inf"},
  };
  for (const Case& c : cases) {
    const auto r = usd_to_microdollars(c.usd, "x");
    // Amount and error are both turned into text, so one column of the table covers success and
    // refusal.
    EXPECT_EQ(r.ok() ? std::to_string(r.value()) : r.error().to_string(), c.expected) << c.usd;
  }
}

TEST(CostTracker, PricesPerModelThenDefaultThenRefuses) {
  CostConfig c;
  ASSERT_TRUE(c.set_model_pricing("big", {1e-5, 3e-5}).ok());
  CostTracker no_default(c, std::nullopt);
  const auto unknown = no_default.record("small", {1, 1, 2});
  EXPECT_EQ(unknown.error().to_string(), "unknown model with no default pricing: small");
  // A call that cannot be priced does not count as a request.
  EXPECT_EQ(no_default.request_count(), 0u);

  ASSERT_TRUE(c.set_default_pricing({1e-6, 2e-6}).ok());
  CostTracker t(c, std::nullopt);
  const auto big = t.record("big", {1000, 100, 1100});
  ASSERT_TRUE(big.ok());
  // 1000 prompt tokens at 0.00001 plus 100 completion tokens at 0.00003 give 0.01 + 0.003 = 0.013
  // dollars, which is 13,000 microdollars.
  EXPECT_DOUBLE_EQ(big.value().cost_usd, 0.013);
  EXPECT_EQ(big.value().model, "big");
  // A model without its own price falls back to the default. A call of zero tokens costs nothing
  // but still adds a request and a record.
  const auto zero = t.record("small", {0, 0, 0});
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero.value().cost_usd, 0.0);
  EXPECT_EQ(t.total_cost_microdollars(), 13000u);
  EXPECT_EQ(t.total_prompt_tokens(), 1000u);
  EXPECT_EQ(t.total_completion_tokens(), 100u);
  EXPECT_EQ(t.request_count(), 2u);
  ASSERT_EQ(t.records().size(), 2u);
  EXPECT_EQ(t.records()[1].model, "small");

  t.reset();
  EXPECT_EQ(t.total_cost_microdollars() + t.total_prompt_tokens() + t.total_completion_tokens() + t.request_count(),
            0u);
  EXPECT_TRUE(t.records().empty());
}

TEST(CostTracker, BudgetLimitAdmitsAnExactFitAndRefusesThePassingCall) {
  CostTracker t(priced(1e-6, 0), 0.01);
  // Each call costs 1000 microdollars, so the tenth brings the total to exactly the limit of
  // 10,000. Only a sum above the limit is refused.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(t.record("m", {1000, 0, 1000}).ok());
  EXPECT_EQ(t.total_cost_microdollars(), 10000u);
  const auto over = t.record("m", {1, 0, 1});
  ASSERT_FALSE(over.ok());
  // The amount called spent is what the total would have become, 10,000 + 1 microdollars; the
  // stored total stays at 10,000.
  EXPECT_EQ(over.error().to_string(), "budget exceeded: spent $0.010001, limit $0.010000");
  EXPECT_EQ(t.total_cost_microdollars(), 10000u);
  EXPECT_EQ(t.request_count(), 10u);
  EXPECT_EQ(t.records().size(), 10u);
  // A call that costs nothing still fits.
  EXPECT_TRUE(t.record("m", {0, 0, 0}).ok());
}

TEST(CostTracker, UnrepresentableLimitsAndCosts) {
  CostTracker nan_limit(priced(1e-6, 0), kNaN);
  // The tracker can be built with a limit it cannot represent; the problem comes out as the error
  // of a record call.
  EXPECT_EQ(nan_limit.record("m", {1, 0, 1}).error().to_string(),
            "amount not representable in microdollars: configured budget limit = NaN");
  CostTracker huge(priced(1e300, 0), std::nullopt);
  // The price is finite and therefore accepted, but two tokens cost 2e300 dollars. The error
  // writes that without an exponent, as a 2 and 300 zeros.
  EXPECT_EQ(huge.record("m", {2, 0, 2}).error().to_string(),
            "amount not representable in microdollars: computed request cost = 2" + std::string(300, '0'));
  EXPECT_EQ(huge.request_count(), 0u);
  // A negative limit admits only calls that cost nothing.
  CostTracker negative(priced(1e-6, 0), -1.0);
  EXPECT_TRUE(negative.record("m", {0, 0, 0}).ok());
  EXPECT_EQ(negative.record("m", {1, 0, 1}).error().kind(), CostError::Kind::BudgetExceeded);
}

TEST(CostConfig, ChecksPricesAndTheLimit) {
  struct Case {
    ModelPricing pricing;
    std::string expected;
  };
  // The prompt price is checked first, so the third row reports NaN and not the negative
  // completion price. Finiteness comes before sign, so minus infinity is called not finite.
  // Negative zero is not below zero and passes.
  const Case prices[] = {
      {{-0.5, 0}, "invalid cost config: negative prompt price for model pricing (-0.5)"},
      {{0, -2e-7}, "invalid cost config: negative completion price for model pricing (-0.0000002)"},
      {{kNaN, -1}, "invalid cost config: model pricing: prompt price is not finite (NaN)"},
      {{1, -kInf}, "invalid cost config: model pricing: completion price is not finite (-inf)"},
      {{-0.0, 0}, "ok"},
  };
  for (const Case& c : prices) {
    CostConfig cfg;
    const auto r = cfg.set_model_pricing("m", c.pricing);
    EXPECT_EQ(r.ok() ? "ok" : r.error().to_string(), c.expected);
    // A refused price must leave no entry behind; the config is new for each row, so a pointer
    // here could only come from this call.
    EXPECT_EQ(cfg.pricing_for("m") != nullptr, r.ok());
    const auto d = cfg.set_default_pricing(c.pricing);
    EXPECT_EQ(d.ok() ? "ok" : d.error().to_string(), c.expected);
  }
  CostConfig cfg;
  EXPECT_EQ(cfg.set_budget_limit(kInf).error().to_string(), "invalid cost config: budget_limit is not finite (inf)");
  EXPECT_EQ(cfg.set_budget_limit(-3.25).error().to_string(),
            "invalid cost config: budget_limit cannot be negative (-3.25)");
  // Neither refused value was stored, so the limit is still unset.
  EXPECT_FALSE(cfg.budget_limit().has_value());
  EXPECT_TRUE(cfg.set_budget_limit(2.0).ok());
  EXPECT_EQ(cfg.budget_limit(), 2.0);
  ASSERT_TRUE(cfg.set_model_pricing("m", {1, 1}).ok());
  // Setting a price for the same model again replaces the earlier one.
  ASSERT_TRUE(cfg.set_model_pricing("m", {2, 2}).ok());
  EXPECT_EQ(cfg.pricing_for("m")->prompt_price_per_token, 2);
  EXPECT_EQ(CostError::io("disk").to_string(), "IO error: disk");
  EXPECT_EQ(CostError::json("eof").to_string(), "JSON parse error: eof");
}

TEST(CostTracker, ConcurrentRecordsNeverPassTheLimit) {
  // The eight threads make 160,000 attempts worth 1,120,000 microdollars, so the limit is certain
  // to be reached. Checking the limit and adding the cost must be one step, or two threads could
  // both see room for the last call.
  CostTracker t(priced(1e-6, 0), 1.0);  // 1,000,000 microdollars; each call costs 7
  std::vector<std::thread> threads;
  std::atomic<std::uint64_t> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 20000; ++n) {
        if (t.record("m", {7, 0, 7}).ok()) ok.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 1,000,000 / 7 is 142,857 calls costing 999,999; one more would make 1,000,006. All calls cost
  // the same, so the count does not depend on thread order.
  EXPECT_EQ(ok.load(), 1'000'000u / 7);
  EXPECT_EQ(t.total_cost_microdollars(), ok.load() * 7);
  EXPECT_EQ(t.request_count(), ok.load());
}

TEST(UnifiedBudgetTracker, CommitsEveryCostEvenPastTheAllocation) {
  UnifiedBudgetTracker u(1000, priced(1e-6, 0), std::nullopt);
  std::vector<BudgetSnapshot> alerts;
  ASSERT_TRUE(u.budget().set_threshold(0.5, [&](const BudgetSnapshot& s) { alerts.push_back(s); }));
  // This reservation is never released, so it lowers what remains after both calls below.
  ASSERT_TRUE(u.budget().try_reserve(100).ok());
  const auto first = u.record_usage("m", {400, 0, 400});
  ASSERT_TRUE(first.ok());
  EXPECT_DOUBLE_EQ(first.value().remaining_usd, 500 / 1e6);
  // A snapshot lists allocation, reserved and committed. Reserved money counts towards the
  // threshold: 100 + 400 is exactly half of 1000, and reaching the threshold is enough to fire.
  EXPECT_EQ(alerts, (std::vector<BudgetSnapshot>{{1000, 100, 400}}));
  const auto over = u.record_usage("m", {900, 0, 900});
  ASSERT_TRUE(over.ok());
  // 400 + 900 = 1300 passes the allocation of 1000, yet the call succeeds; what remains stops at 0
  // instead of going negative, and the alert does not fire a second time.
  EXPECT_EQ(over.value().remaining_usd, 0.0);
  EXPECT_EQ(u.budget().snapshot(), (BudgetSnapshot{1000, 100, 1300}));
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_EQ(u.costs().request_count(), 2u);

  UnifiedBudgetTracker limited(1000, priced(1e-6, 0), 0.0001);
  EXPECT_EQ(limited.record_usage("m", {101, 0, 101}).error().to_string(),
            "budget exceeded: spent $0.000101, limit $0.000100");
  // The cost limit of 100 microdollars refused the call of 101, so nothing may reach the budget
  // either; otherwise the two totals would drift apart.
  EXPECT_EQ(limited.budget().snapshot().committed, 0u);
}

TEST(CostTracker, CountsUsageOnTheProcessMetricsOnlyWhenRecorded) {
  llm::testing::RecordingRecorder& recorder = llm::testing::installed_recorder();
  // Throws away what earlier tests in this process left in the shared recorder.
  recorder.take();
  CostTracker t(priced(0.000005, 0.000015), 0.002);
  ASSERT_TRUE(t.record("cost-metrics-m", {100, 50, 150}).ok());
  // The label is worked out, not written down, because a process that has already used up its
  // model names would count this one under a different label.
  const std::string m = llm::testing::expected_model_label("cost-metrics-m");
  // The cost line is 100 x 5 + 50 x 15 = 1250 microdollars.
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{
                                 "counter quorvel_llm_tokens_total{model=" + m + ";direction=input;} +100",
                                 "counter quorvel_llm_tokens_total{model=" + m + ";direction=output;} +50",
                                 "counter quorvel_llm_cost_microdollars_total{model=" + m + ";} +1250",
                             }));
  // 2,500 microdollars would pass the 2,000 limit: refused, nothing counted.
  ASSERT_FALSE(t.record("cost-metrics-m", {100, 50, 150}).ok());
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_EQ(t.request_count(), 1u);
  EXPECT_EQ(t.records().size(), 1u);

  // Past the process-wide cap of 64 model names a new name is counted
  // under the stand-in label.
  CostTracker open(priced(0.000005, 0.000015), std::nullopt);
  // Seventy new names exceed the cap even if no other test has used one, so the last name is over
  // it whatever ran before.
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(open.record("cap-model-" + std::to_string(i), {1, 0, 1}).ok());
  const auto lines = recorder.take();
  ASSERT_EQ(lines.size(), 70u * 3);
  // Each call emits three lines, so index 207 is the input-token line of the seventieth call.
  EXPECT_EQ(lines[69 * 3], "counter quorvel_llm_tokens_total{model=__over_cardinality__;direction=input;} +1");
}

}  // namespace
}  // namespace quorvel::tamrix
