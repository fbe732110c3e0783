/*
 * Checks how a budget is split among child ids, evenly or by weight, after a reserve is held back.
 * Both allocators return either a list in input order, with the same ratio for the financial and
 * temporal sides, or an error. The last test runs one table of bad inputs through both, so they
 * must refuse with identical text.
 */
#include "tamrix/planning/envelope_allocation.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel::tamrix::planning {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(AllocateEqual, SharesWhatTheReserveLeaves) {
  auto r = allocate_equal({"a", "b", "c"}, 0.1);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  for (const auto& c : *r) {
    // Exact equality holds only if the allocator does the same operations in the same order:
    // subtract the reserve, then divide by the count.
    EXPECT_EQ(c.financial_ratio, (1 - 0.1) / 3.0);
    EXPECT_EQ(c.temporal_ratio, c.financial_ratio);
    EXPECT_DOUBLE_EQ(c.financial_ratio, 0.3);
  }
  EXPECT_EQ((*r)[2].child_id, "c");
  // Repeated ids are not merged: two children named x get 0.5 each.
  auto whole = allocate_equal({"x", "x"}, 0.0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 2u);
  EXPECT_EQ((*whole)[1].financial_ratio, 0.5);
  auto half = allocate_equal({"x"}, 0.5);
  ASSERT_TRUE(half);
  EXPECT_EQ((*half)[0].financial_ratio, 0.5);
  // Negative zero compares equal to 0.0, so it passes the lower bound.
  auto negative_zero = allocate_equal({"x"}, -0.0);
  ASSERT_TRUE(negative_zero);
  EXPECT_EQ((*negative_zero)[0].financial_ratio, 1.0);
}

TEST(AllocateWeighted, ClampsThenShares) {
  auto r = allocate_weighted({{"a", 0.0}, {"b", 2.0}, {"c", kNaN}}, 0.0);
  ASSERT_TRUE(r);
  // Weights are held to 0.01 through 1.0 before sharing: 0.0 and NaN become 0.01 and 2.0 becomes
  // 1.0, a total of 1.02.
  const double total = 0.01 + 1.0 + 0.01;
  EXPECT_EQ((*r)[0].financial_ratio, 0.01 / total);
  EXPECT_EQ((*r)[1].financial_ratio, 1.0 / total);
  EXPECT_EQ((*r)[2].temporal_ratio, 0.01 / total);
  // Infinity takes the floor, not the ceiling: 0.01 + 0.01 + 0.5 gives the 0.52 below.
  auto inf = allocate_weighted({{"a", kInf}, {"b", -kInf}, {"c", 0.5}}, 0.2);
  ASSERT_TRUE(inf);
  EXPECT_EQ((*inf)[2].financial_ratio, (0.5 / 0.52) * (1 - 0.2));
  // A lone child gets all that the reserve leaves, whatever its weight.
  for (double w : {0.0, 0.3, 7.0, kNaN}) {
    auto one = allocate_weighted({{"solo", w}}, 0.25);
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)[0].financial_ratio, 0.75) << w;
  }
}

TEST(Allocation, Refusals) {
  struct Case {
    std::size_t children;
    double reserve;
    const char* error;
  };
  // The child count is judged before the reserve, as the first row shows with both wrong.
  const Case cases[] = {
      {0, kNaN, "invalid allocation: at least one child required"},
      {0, 0.1, "invalid allocation: at least one child required"},
      {2, kNaN, "invalid allocation: reserve_pct must be finite, got NaN"},
      {2, kInf, "invalid allocation: reserve_pct must be finite, got inf"},
      {2, -kInf, "invalid allocation: reserve_pct must be finite, got -inf"},
      {2, 0.5000001, "invalid allocation: reserve_pct must be in [0.0, 0.5], got 0.5000001"},
      {2, -0.01, "invalid allocation: reserve_pct must be in [0.0, 0.5], got -0.01"},
      {2, 1e21, "invalid allocation: reserve_pct must be in [0.0, 0.5], got 1000000000000000000000"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids(c.children, "id");
    std::vector<std::pair<std::string, double>> weighted(c.children, {"id", 0.5});
    auto equal = allocate_equal(ids, c.reserve);
    auto weights = allocate_weighted(weighted, c.reserve);
    ASSERT_FALSE(equal);
    ASSERT_FALSE(weights);
    EXPECT_EQ(equal.error().to_string(), c.error);
    EXPECT_EQ(weights.error().to_string(), c.error);
    EXPECT_EQ(equal.error().kind(), executor::OrchestrationError::Kind::InvalidAllocation);
  }
}

}  // namespace
}  // namespace quorvel::tamrix::planning
