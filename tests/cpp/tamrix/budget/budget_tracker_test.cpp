/*
 * Checks the arithmetic of a budget in microdollars: reservations may fill the allocation exactly
 * but not pass it, while commitments are added even beyond it. record releases a reservation and
 * commits a cost in one step. A threshold callback watches the sum of both figures and runs once.
 * The concurrent test mixes reservations, records and snapshots on sixteen threads to show that
 * the figures change together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "tamrix/budget/budget_tracker.hpp"

namespace quorvel::tamrix {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(BudgetTracker, ReservesUpToAnExactFitAndRefusesWithTheFigures) {
  BudgetTracker b(1000);
  ASSERT_TRUE(b.try_reserve(300).ok());
  // commit leaves the reservation alone: 1000 - 300 - 400 = 300 remain, which the next reserve
  // takes exactly.
  b.commit(400);
  EXPECT_EQ(b.remaining(), 300u);
  ASSERT_TRUE(b.try_reserve(300).ok());
  const auto refused = b.try_reserve(1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (BudgetReservationRefusal{1, 1000, 600, 400, 0}));
  EXPECT_EQ(refused.error().to_string(),
            "budget exceeded: cannot reserve 1 microdollars (allocated=1000, reserved=600, committed=400, "
            "remaining=0)");
  EXPECT_EQ(b.snapshot(), (BudgetSnapshot{1000, 600, 400}));
}

TEST(BudgetTracker, SumsThatWouldOverflowAreRefusedAndCommitsSaturate) {
  BudgetTracker b(kMax);
  ASSERT_TRUE(b.try_reserve(kMax - 5).ok());
  // In 64 bits kMax - 5 + 10 would wrap to 4 and seem to fit, so the sum has to be tested without
  // wrapping.
  EXPECT_FALSE(b.try_reserve(10).ok());
  EXPECT_EQ(b.commit(kMax).committed, kMax);  // a commitment is never refused
  EXPECT_EQ(b.remaining(), 0u);
  const auto r = b.try_reserve(1);
  EXPECT_EQ(r.error().reserved, kMax - 5);
  EXPECT_EQ(r.error().committed, kMax);
  EXPECT_EQ(b.record(kMax, 0), (BudgetSnapshot{kMax, 0, kMax}));  // released floored at 0
}

TEST(BudgetTracker, ThresholdFiresOnceAndNeverWithoutAnAllocation) {
  BudgetTracker b(100);
  int calls = 0;
  BudgetSnapshot seen;
  ASSERT_TRUE(b.set_threshold(0.5, [&](const BudgetSnapshot& s) {
    ++calls;
    seen = s;
  }));
  // A second threshold is refused; were its callback kept, the 100 it adds would show in calls.
  EXPECT_FALSE(b.set_threshold(0.1, [&](const BudgetSnapshot&) { calls += 100; }));
  ASSERT_TRUE(b.try_reserve(49).ok());
  EXPECT_EQ(calls, 0);
  // 50 of 100 reaches the share of 0.5 exactly, and reaching it is enough.
  ASSERT_TRUE(b.try_reserve(1).ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, (BudgetSnapshot{100, 50, 0}));
  b.record(50, 90);
  b.commit(500);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(b.threshold_fired());

  BudgetTracker none(0);
  int never = 0;
  ASSERT_TRUE(none.set_threshold(0.1, [&](const BudgetSnapshot&) { ++never; }));
  none.commit(10);
  EXPECT_EQ(never, 0);
}

TEST(BudgetTracker, SixteenThreadsReserveExactlyTheAllocation) {
  static_assert(sizeof(unsigned __int128) == 16);
  BudgetTracker b(1'000'000);
  std::atomic<int> alerts{0};
  ASSERT_TRUE(b.set_threshold(0.75, [&](const BudgetSnapshot& s) {
    alerts.fetch_add(1);
    EXPECT_GE(s.reserved + s.committed, 750'000u);
  }));
  std::atomic<std::uint64_t> ok{0};
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      // The loops make 16 * 70,000 = 1,120,000 attempts for 1,000,000 units, so the limit is
      // reached and the excess refused.
      for (int i = 0; i < 70'000; ++i) {
        if (b.try_reserve(1).ok()) ok.fetch_add(1);
        // Moving one microdollar from reserved to committed keeps the sum;
        // a reader that saw half an update would see the sum change.
        if (t % 4 == 0 && i % 16 == 0) b.record(1, 1);
        const BudgetSnapshot s = b.snapshot();
        if (s.reserved + s.committed > 1'000'000u) torn.store(true);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 1'000'000u);
  const BudgetSnapshot end = b.snapshot();
  EXPECT_EQ(end.reserved + end.committed, 1'000'000u);
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(alerts.load(), 1);
}

TEST(BudgetTracker, RestoresASnapshotAsItStands) {
  const BudgetSnapshot cases[] = {{10, 4, 3}, {1, 5, 7}, {0, 0, 0}, {kMax, kMax, 0}};
  for (const BudgetSnapshot& c : cases) {
    // A snapshot is taken over even when its sums exceed the allocation, as 5 + 7 against 1 does.
    BudgetTracker t(c);
    EXPECT_EQ(t.snapshot(), c);
    EXPECT_EQ(t.allocated(), c.allocated);
    EXPECT_FALSE(t.threshold_fired());
  }
  BudgetTracker t(BudgetSnapshot{10, 4, 3});
  EXPECT_EQ(t.remaining(), 3u);
  EXPECT_FALSE(t.try_reserve(4).ok());
  // Releasing the 4 leaves 10 - 0 - 3 = 7.
  t.record(4, 0);
  EXPECT_EQ(t.remaining(), 7u);
}

}  // namespace
}  // namespace quorvel::tamrix
