/*
 * Checks threshold validation and the function that turns a capability, trust level, usage and
 * limits into a verdict. The verdict comes from ordered steps: trust level first, then the
 * unlimited case, then the highest ratio of usage to limit, compared with the hold threshold
 * before the flag threshold. Fixed examples pin the exact reason texts, and a second
 * implementation of the same steps is compared with the real one over random input. A change to
 * the rules or wording has to be made in both places.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tamrix/trust/verification_gradient.hpp"

namespace quorvel::tamrix::trust {
namespace {

using Kind = Verdict::Kind;
constexpr std::uint64_t U = kUnbounded;

VerificationConfig config(double flag = 0.80, double hold = 0.95) {
  return *VerificationConfig::create(flag, hold, false);
}

TEST(VerificationConfig, ChecksOrderingThenEachRangeAndWritesNumbersPlainly) {
  struct Case {
    double flag, hold;
    const char* error;  // nullptr: accepted
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Ordering is checked first, then flag's range, then hold's: 1.5 and 2.0 are in order, so the
  // message is about flag, though hold is out of range too. Every ordering comparison with NaN is
  // false, so NaN must get past the ordering check and still fail the range check. Whole numbers
  // print without a fraction, as 1 and 0.
  const Case cases[] = {
      {0.80, 0.95, nullptr},
      {0.0, 1.0, nullptr},
      {0.9, 0.9, "invalid configuration: flag_threshold (0.9) must be strictly less than hold_threshold (0.9)"},
      {1.5, 2.0, "invalid configuration: flag_threshold (1.5) must be between 0.0 and 1.0"},
      {0.5, 1.5, "invalid configuration: hold_threshold (1.5) must be between 0.0 and 1.0"},
      {nan, 0.95, "invalid configuration: flag_threshold (NaN) must be between 0.0 and 1.0"},
      {0.5, nan, "invalid configuration: hold_threshold (NaN) must be between 0.0 and 1.0"},
      {-0.1, 0.5, "invalid configuration: flag_threshold (-0.1) must be between 0.0 and 1.0"},
      {1.0, 0.0, "invalid configuration: flag_threshold (1) must be strictly less than hold_threshold (0)"},
      {0.5, inf, "invalid configuration: hold_threshold (inf) must be between 0.0 and 1.0"},
  };
  for (const Case& c : cases) {
    auto made = VerificationConfig::create(c.flag, c.hold, true);
    if (c.error == nullptr) {
      ASSERT_TRUE(made.ok()) << c.flag << " " << c.hold;
      EXPECT_TRUE(made->fail_open_on_hold);
    } else {
      ASSERT_FALSE(made.ok()) << c.error;
      EXPECT_EQ(made.error(), c.error);
    }
  }
}

TEST(VerificationGradient, TheWorkedExamples) {
  struct Case {
    Capability capability;
    TrustLevel level;
    ResourceUsage used;
    ResourceBudget limits;
    Kind kind;
    const char* reason;
  };
  // The fourth row uses 500 of 10 seconds and is still approved, because the time limit is ignored
  // once the other three are unbounded. 9/10 and 18/20 tie at 0.9 and the later dimension,
  // tool_calls, is named. A token limit of 0 isn't unbounded, so the rows with {U, U, 0, 300} do
  // measure time: 3000/300 gives 1000%, with no cap.
  const Case cases[] = {
      {Capability::Delegation,
       TrustLevel::Supervised,
       {},
       {},
       Kind::Blocked,
       "requires trust level Autonomous, current: Supervised"},
      {Capability::LlmCall,
       TrustLevel::Untrusted,
       {},
       {},
       Kind::Blocked,
       "requires trust level Restricted, current: Untrusted"},
      {Capability::LlmCall,
       TrustLevel::Restricted,
       {},
       {U, U, U, U},
       Kind::AutoApproved,
       "resource limits are unlimited"},
      {Capability::LlmCall,
       TrustLevel::Full,
       {0, 0, 0, 500},
       {U, U, U, 10},
       Kind::AutoApproved,
       "resource limits are unlimited"},
      {Capability::ToolCall,
       TrustLevel::Supervised,
       {40, 2, 1000, 10},
       {50, 20, 100000, 300},
       Kind::Flagged,
       "llm_calls approaching limit"},
      {Capability::ToolCall,
       TrustLevel::Supervised,
       {48, 2, 1000, 10},
       {50, 20, 100000, 300},
       Kind::Held,
       "llm_calls at 96% of limit"},
      {Capability::LlmCall,
       TrustLevel::Full,
       {5, 2, 0, 0},
       {10, 4, 0, 0},
       Kind::AutoApproved,
       "within safe bounds (50% peak utilization)"},
      {Capability::LlmCall,
       TrustLevel::Full,
       {9, 18, 0, 0},
       {10, 20, 0, 0},
       Kind::Flagged,
       "tool_calls approaching limit"},
      {Capability::LlmCall,
       TrustLevel::Full,
       {99, 99, 99, 99},
       {0, 0, 0, 0},
       Kind::AutoApproved,
       "within safe bounds (0% peak utilization)"},
      {Capability::LlmCall,
       TrustLevel::Full,
       {0, 0, 0, 300},
       {U, U, 0, 300},
       Kind::Held,
       "execution_secs at 100% of limit"},
      {Capability::LlmCall,
       TrustLevel::Full,
       {0, 0, 0, 3000},
       {U, U, 0, 300},
       Kind::Held,
       "execution_secs at 1000% of limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const Verdict v = evaluate_verification_gradient(config(), c.capability, c.level, c.used, c.limits);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_EQ(v.capability, c.capability);
    // A flagged action may still go ahead; held and blocked ones may not.
    EXPECT_EQ(v.is_allowed(), c.kind == Kind::AutoApproved || c.kind == Kind::Flagged);
  }
  const Verdict flagged = evaluate_verification_gradient(config(), Capability::ToolCall, TrustLevel::Supervised,
                                                         {40, 2, 1000, 10}, {50, 20, 100000, 300});
  // Exact equality works because 40/50 rounds to the same double as the literal 0.8. For the same
  // reason this usage meets the 0.80 threshold instead of falling just below it.
  EXPECT_EQ(flagged.utilization, 0.8);
}

TEST(VerificationGradient, AHoldCarriesAFreshVersionFourUuidEachTime) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    // 48/50 is 0.96, above the hold threshold of 0.95, so each pass yields a hold with an id.
    const Verdict v = evaluate_verification_gradient(config(), Capability::LlmCall, TrustLevel::Full, {48, 0, 0, 0},
                                                     {50, 20, 100000, 300});
    ASSERT_EQ(v.kind, Kind::Held);
    ASSERT_EQ(v.hold_id.size(), 36u);
    // In the 8-4-4-4-12 layout the third group starts at index 8+1+4+1 = 14, and its first digit
    // is the UUID version.
    EXPECT_EQ(v.hold_id[14], '4');
    ids.insert(v.hold_id);
  }
  EXPECT_EQ(ids.size(), 50u);
}

// The steps as written, apart from the code under test: the peak found by
// walking the dimensions from the last, keeping only a strictly larger one.
Verdict reference(const VerificationConfig& c, Capability cap, TrustLevel level, const ResourceUsage& u,
                  const ResourceBudget& l) {
  // Both tables are indexed by the enums' numeric values, so reordering or extending Capability or
  // TrustLevel means changing them too, along with the % 10 and % 5 in the random test.
  static constexpr int kMin[] = {1, 2, 2, 3, 3, 2, 2, 3, 4, 4};
  static constexpr const char* kLevelNames[] = {"Untrusted", "Restricted", "Supervised", "Autonomous", "Full"};
  Verdict v;
  v.capability = cap;
  const int need = kMin[static_cast<int>(cap)];
  if (static_cast<int>(level) < need) {
    v.kind = Kind::Blocked;
    v.reason =
        std::string("requires trust level ") + kLevelNames[need] + ", current: " + kLevelNames[static_cast<int>(level)];
    return v;
  }
  // Comes after the trust check, so unlimited resources don't lift a block. Execution seconds are
  // left out on purpose of the condition's three terms.
  if (l.llm_calls == U && l.tool_calls == U && l.tokens == U) {
    v.kind = Kind::AutoApproved;
    v.reason = "resource limits are unlimited";
    return v;
  }
  const std::uint64_t used[] = {u.llm_calls, u.tool_calls, u.tokens, u.execution_secs};
  const std::uint64_t lim[] = {l.llm_calls, l.tool_calls, l.tokens, l.execution_secs};
  const char* names[] = {"llm_calls", "tool_calls", "total_tokens", "execution_secs"};
  std::string name = "none";
  // Starting below 0 lets a ratio of 0 still name its dimension. The name stays "none" only when
  // every limit is skipped, and the peak is then set to 0.
  double peak = -1;
  for (int i = 3; i >= 0; --i) {
    // Skipping 0 avoids a division by zero and treats such a limit as not set.
    if (lim[i] == 0 || lim[i] == U) continue;
    const double r = static_cast<double>(used[i]) / static_cast<double>(lim[i]);
    // Going from the last dimension with a strict comparison means a tie keeps the later one, as
    // in the 9/10 and 18/20 example.
    if (r > peak) {
      peak = r;
      name = names[i];
    }
  }
  if (peak < 0) peak = 0.0;
  char pct[64];
  std::snprintf(pct, sizeof pct, "%.0f", peak * 100.0);
  // Hold is tested first because it is the higher threshold; the other way round, everything that
  // should be held would only be flagged.
  if (peak >= c.hold_threshold) {
    v.kind = Kind::Held;
    v.reason = name + " at " + pct + "% of limit";
  } else if (peak >= c.flag_threshold) {
    v.kind = Kind::Flagged;
    v.reason = name + " approaching limit";
    // Only a flagged verdict carries the ratio; the others keep the field's default, which the
    // random test compares as well.
    v.utilization = peak;
  } else {
    v.kind = Kind::AutoApproved;
    v.reason = std::string("within safe bounds (") + pct + "% peak utilization)";
  }
  return v;
}

TEST(VerificationGradient, AgreesWithTheStepsOverRandomUsageAndLimitsWithTiesZerosAndUnbounded) {
  // A fixed seed makes a failing index i come up again on the next run. Using % on the raw output,
  // not a standard distribution, keeps the sequence the same across standard libraries.
  std::mt19937_64 rng(20261231);
  // U - 1 is the largest limit that still counts as a real one, right next to unbounded.
  const std::uint64_t small[] = {0, 1, 2, 3, 4, 5, 10, 20, 50, 100, U, U - 1};
  auto pick = [&]() -> std::uint64_t {
    switch (rng() % 4) {
      case 0: return small[rng() % std::size(small)];
      case 1: return rng() % 200;
      case 2: return rng();
      default: return rng() % 2 == 0 ? 0 : U;
    }
  };
  int ties = 0, unbounded = 0, none = 0;
  for (int i = 0; i < 200000; ++i) {
    const double flag = static_cast<double>(rng() % 100) / 100.0;
    // Places hold between 1% and 100% of the way from flag to 1: a flag of 0.80 gives 0.802 up to
    // 1.0. The min below catches a sum rounded past 1.
    const double hold = flag + static_cast<double>(rng() % 100 + 1) / 100.0 * (1.0 - flag);
    auto c = VerificationConfig::create(flag, std::min(hold, 1.0), false);
    if (!c) continue;
    const auto cap = static_cast<Capability>(rng() % 10);
    const auto level = static_cast<TrustLevel>(rng() % 5);
    ResourceBudget l{pick(), pick(), pick(), pick()};
    ResourceUsage u{pick(), pick(), pick(), pick()};
    if (rng() % 8 == 0) {  // a tie between two set dimensions
      // Copying both limit and usage makes the two ratios equal, which random values would rarely
      // do. About one pass in eight gets this.
      l.tool_calls = l.llm_calls;
      u.tool_calls = u.llm_calls;
      ++ties;
    }
    if (l.llm_calls == U && l.tool_calls == U && l.tokens == U) ++unbounded;
    const Verdict got = evaluate_verification_gradient(*c, cap, level, u, l);
    const Verdict want = reference(*c, cap, level, u, l);
    // rfind with position 0 is a prefix test. It counts verdicts whose peak is 0% or for which no
    // dimension was named.
    if (got.reason.rfind("within safe bounds (0%", 0) == 0 || got.reason.rfind("none", 0) == 0) ++none;
    ASSERT_EQ(got.kind, want.kind) << i;
    ASSERT_EQ(got.reason, want.reason) << i;
    ASSERT_EQ(got.utilization, want.utilization) << i;
    // The id is random, so only its presence is compared: set for a hold, empty otherwise.
    ASSERT_EQ(got.hold_id.empty(), want.kind != Kind::Held) << i;
  }
  // These counts keep the test from passing emptily: if the generator were changed and stopped
  // producing ties, unlimited budgets or zero peaks, they would fail.
  EXPECT_GT(ties, 1000);
  EXPECT_GT(unbounded, 100);
  EXPECT_GT(none, 100);
}

TEST(VerificationGradient, PercentagesRoundHalfToEvenOnTheExactValue) {
  // 1/8 = 12.5% and 3/8 = 37.5% are exact ties; 5/1000 is 0.5% just above
  // or below a tie as the double falls.
  struct Case {
    std::uint64_t used, limit;
    const char* reason;
  };
  // 12.5 goes down to 12 and 37.5 up to 38, both to the even neighbour; likewise 0.5 gives 0 and
  // 1.5 gives 2. Rounding halves up would print 13 and 1 in the first and third rows.
  const Case cases[] = {
      {1, 8, "within safe bounds (12% peak utilization)"},
      {3, 8, "within safe bounds (38% peak utilization)"},
      {1, 200, "within safe bounds (0% peak utilization)"},
      {3, 200, "within safe bounds (2% peak utilization)"},
  };
  for (const Case& c : cases) {
    // The other limits are 0 and so don't count, which leaves used/limit as the peak.
    const Verdict v = evaluate_verification_gradient(config(), Capability::LlmCall, TrustLevel::Full, {c.used, 0, 0, 0},
                                                     {c.limit, 0, 0, 0});
    EXPECT_EQ(v.reason, c.reason);
  }
}

}  // namespace
}  // namespace quorvel::tamrix::trust
