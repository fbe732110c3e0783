/*
 * Tests the budget ledger, which takes dollar amounts as doubles but keeps its totals as unsigned
 * 64-bit microdollars. Amounts pass through a checked conversion first, so a NaN, negative or
 * oversized value comes back as an error and books nothing. Valid amounts then change the
 * allocated or consumed total and append an event. A request beyond what is left is no error but a
 * separate outcome carrying the requested and remaining amounts, and callers have to tell the two
 * apart.
 */
#include "tamrix/governance/governance_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace quorvel::tamrix::governance {
namespace {

using Kind = BudgetAmountError::Kind;
using Code = GovernanceBudgetEventType::Code;

// Looks through both layers: the Result fails only for unusable amounts, while an over-budget
// request is a successful Result holding ConsumptionExceeded. Testing ok() alone would count such
// a request as booked.
bool recorded(const Result<ConsumptionOutcome, BudgetAmountError>& r) {
  return r.ok() && std::holds_alternative<ConsumptionRecorded>(r.value());
}

TEST(GovernanceBudget, DollarConversionRoundsHalvesAwayAndRefusesTheUnbookable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double usd;
    std::optional<std::uint64_t> micros;
    Kind kind;
  };
  // Half a microdollar goes up to 1 and 2.5 goes to 3, not to the even 2. Negative zero passes as
  // 0, yet even -1e-300 is refused, so tiny negatives are not rounded away first. 1e13 dollars is
  // 1e19 microdollars and fits below 2^64, about 1.845e19, while 18446744073709.552 dollars
  // reaches that bound. The kind in the successful rows is a placeholder and is not compared.
  const Case cases[] = {
      {0.0000005, 1, {}},
      {0.0000025, 3, {}},
      {0.0000004, 0, {}},
      {-0.0, 0, {}},
      {10.0, 10'000'000, {}},
      {1e13, 10000000000000000000ull, {}},
      {-1.0, std::nullopt, Kind::NotFiniteOrNegative},
      {-1e-300, std::nullopt, Kind::NotFiniteOrNegative},
      {std::nan(""), std::nullopt, Kind::NotFiniteOrNegative},
      {inf, std::nullopt, Kind::NotFiniteOrNegative},
      {-inf, std::nullopt, Kind::NotFiniteOrNegative},
      {18446744073709.552, std::nullopt, Kind::OutOfRange},
      {1e20, std::nullopt, Kind::OutOfRange},
  };
  for (const auto& c : cases) {
    auto r = usd_to_governance_microdollars(c.usd, "financial");
    // Has to stop the test on a mismatch, because the branches below read the value or the error
    // according to what the case expects.
    ASSERT_EQ(r.ok(), c.micros.has_value()) << c.usd;
    if (c.micros) {
      EXPECT_EQ(r.value(), *c.micros) << c.usd;
    } else {
      EXPECT_EQ(r.error().kind, c.kind) << c.usd;
      EXPECT_EQ(r.error().dimension, "financial");
    }
  }
  EXPECT_EQ(usd_to_governance_microdollars(-1.0, "financial").error().to_string(),
            "financial: -1 is not a representable budget amount: allocation amount is non-finite: -1");
  // Amounts appear in messages as plain digits, so 1e20 is written out without an exponent.
  EXPECT_EQ(usd_to_governance_microdollars(1e20, "x").error().to_string(),
            "x: 100000000000000000000 is not a representable budget amount: amount out of representable range: "
            "100000000000000000000 dollars exceeds the microdollar (u64) domain");
}

TEST(GovernanceBudget, ConsumptionUpToTheAllocationAndNoFurther) {
  GovernanceBudgetTracker t(10'000'000);
  EXPECT_TRUE(recorded(t.record_consumption("financial", 4.0, std::string("a"))));
  EXPECT_TRUE(recorded(t.record_consumption("financial", 6.0, std::nullopt)));
  // 4 + 6 dollars used up the allocation exactly, so even one microdollar more is turned down.
  auto more = t.record_consumption("financial", 0.000001, std::nullopt);
  ASSERT_TRUE(more.ok());
  auto* ex = std::get_if<ConsumptionExceeded>(&more.value());
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->requested, 1u);
  EXPECT_EQ(ex->remaining, 0u);
  EXPECT_EQ(t.consumed(), 10'000'000u);
  EXPECT_TRUE(t.is_exhausted());
  auto evs = t.events();
  // The request that was turned down leaves no event; only the two bookings are logged.
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].event_type.code, Code::Consumption);
  EXPECT_EQ(evs[0].amount_microdollars, 4'000'000u);
  EXPECT_EQ(evs[0].agent_id, "a");
  EXPECT_EQ(evs[1].amount_microdollars, 6'000'000u);

  auto bad = t.record_consumption("financial", std::nan(""), std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(t.events().size(), 2u);
}

TEST(GovernanceBudget, ReclamationGivesBackOnlyWhatWasConsumed) {
  GovernanceBudgetTracker t(10'000'000);
  ASSERT_TRUE(recorded(t.record_consumption("financial", 3.0, std::nullopt)));
  // Asking for 5 dollars back when 3 were consumed returns 3, so the consumed total stops at zero
  // and cannot wrap below it.
  auto back = t.record_reclamation("financial", 5.0, std::nullopt);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), 3'000'000u);
  EXPECT_EQ(t.consumed(), 0u);
  EXPECT_EQ(t.events().back().event_type.code, Code::Reclamation);
  // The event carries the amount actually given back, not the 5 dollars requested.
  EXPECT_EQ(t.events().back().amount_microdollars, 3'000'000u);
  EXPECT_EQ(t.record_reclamation("financial", 1.0, std::nullopt).value(), 0u);
  EXPECT_FALSE(t.record_reclamation("financial", -2.0, std::nullopt).ok());
  // The three events are the consumption, the 3 dollar reclamation and the one that gave back 0.
  // The negative request is an error and adds none.
  EXPECT_EQ(t.events().size(), 3u);
}

TEST(GovernanceBudget, AllocationsAddAndRefuseToPassTheDomain) {
  GovernanceBudgetTracker t(0);
  ASSERT_TRUE(t.record_allocation("financial", 2.5, std::string("p")).ok());
  EXPECT_EQ(t.allocated(), 2'500'000u);
  EXPECT_EQ(t.events()[0].event_type.code, Code::Allocation);
  EXPECT_EQ(t.events()[0].event_type.name(), "allocation");
  // Brings the total to within roughly 710 dollars of the 64-bit limit.
  ASSERT_TRUE(t.record_allocation("financial", 18446744073000.0, std::nullopt).ok());
  const std::uint64_t before = t.allocated();
  // This amount would fit on its own; it is the sum with the existing total that would overflow,
  // hence AllocationOverflow and not OutOfRange.
  auto over = t.record_allocation("financial", 18446744073709.0, std::nullopt);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, Kind::AllocationOverflow);
  EXPECT_EQ(over.error().to_string(),
            "financial: 18446744073709 is not a representable budget amount: allocated total would exceed the "
            "microdollar (u64) domain");
  // A zero allocation is valid even this close to the limit. It leaves the total alone but is
  // still logged, making three events with the two successful ones above.
  ASSERT_TRUE(t.record_allocation("financial", 0.0, std::nullopt).ok());
  EXPECT_EQ(t.allocated(), before);
  EXPECT_FALSE(t.record_allocation("financial", std::nan(""), std::nullopt).ok());
  EXPECT_EQ(t.events().size(), 3u);
}

TEST(GovernanceBudget, SnapshotZonesFollowTheConsumedShare) {
  struct Case {
    std::uint64_t allocated, consumed;
    const char* zone;
    bool exhausted;
    double remaining;
  };
  // The rows pin where the zones begin: 600 of 1000 is already warning, 800 flagged, 950 held and
  // 1000 blocked, with 599 still normal. An allocation of zero counts as exhausted with 0 percent
  // remaining, so the share must not be computed by dividing by it.
  const Case cases[] = {
      {1000, 599, "normal", false, 40.1}, {1000, 600, "warning", false, 40.0}, {1000, 800, "flagged", false, 20.0},
      {1000, 950, "held", false, 5.0},    {1000, 1000, "blocked", true, 0.0},  {0, 0, "blocked", true, 0.0},
      {1000, 0, "normal", false, 100.0},
  };
  for (const auto& c : cases) {
    GovernanceBudgetTracker t(c.allocated);
    if (c.consumed) {
      // Microdollars are turned into dollars for the call, and rounding brings them back exactly:
      // 599 goes in as 0.000599 and is booked as 599.
      ASSERT_TRUE(recorded(t.record_consumption("financial", c.consumed / 1e6, std::nullopt)));
    }
    auto s = t.snapshot();
    ASSERT_EQ(s.dimensions.size(), 1u);
    const auto& d = s.dimensions[0];
    EXPECT_EQ(d.name, "financial");
    EXPECT_EQ(d.zone, c.zone) << c.consumed << "/" << c.allocated;
    EXPECT_EQ(s.is_exhausted, c.exhausted);
    // Percentages are compared with a tolerance, since a value such as 40.1 has no exact double
    // form.
    EXPECT_NEAR(d.remaining_pct, c.remaining, 1e-9);
    EXPECT_NEAR(t.remaining_pct(), c.remaining, 1e-9);
    EXPECT_DOUBLE_EQ(d.allocated, c.allocated / 1e6);
    EXPECT_DOUBLE_EQ(d.consumed, c.consumed / 1e6);
    EXPECT_EQ(s.total_cost_microdollars, c.consumed);
  }
}

TEST(GovernanceBudget, ConcurrentConsumersNeverPassTheAllocation) {
  GovernanceBudgetTracker t(100'000);
  std::atomic<std::uint64_t> booked{0};
  std::atomic<int> bookings{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i) {
    ts.emplace_back([&, i] {
      for (int k = 0; k < 500; ++k) {
        // Requests cycle through 3, 6 and so on up to 21 microdollars, with threads starting at
        // different points of the cycle.
        const double usd = (1 + (i + k) % 7) / 1e6 * 3;
        auto r = t.record_consumption("financial", usd, std::nullopt);
        // The pointer is null both for an error and for an exceeded budget, so only real bookings
        // are added up.
        if (auto* rec = r.ok() ? std::get_if<ConsumptionRecorded>(&r.value()) : nullptr) {
          booked += rec->booked;
          ++bookings;
        }
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_LE(t.consumed(), 100'000u);
  // The threads' own sum must match the tracker's total; an update lost between two threads would
  // show up as a difference.
  EXPECT_EQ(t.consumed(), booked.load());
  const auto evs = t.events();
  // Each booking must have one event, and the event amounts must add up to the same total, so the
  // log and the counter cannot drift apart.
  EXPECT_EQ(evs.size(), static_cast<std::size_t>(bookings.load()));
  std::uint64_t sum = 0;
  for (const auto& e : evs) sum += e.amount_microdollars;
  EXPECT_EQ(sum, booked.load());
}

}  // namespace
}  // namespace quorvel::tamrix::governance
