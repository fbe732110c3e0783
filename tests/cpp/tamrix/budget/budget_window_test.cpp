/*
 * Drives budget windows with a clock set by hand, so time passes only when a test moves it. A
 * window operation first compares the clock with the window's start and, once the period is over,
 * moves the start and drops the earlier sums; only then does it reserve, record or report. Rolling
 * periods move by whole durations, calendar ones to the start of the day, week or month in UTC.
 * The clock's own range is tested at the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tamrix/budget/budget_window.hpp"

namespace quorvel::tamrix {
namespace {

using common::time::UtcDateTime;

std::int64_t at(std::int64_t y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0) {
  return UtcDateTime::from_civil(y, mo, d, h, mi, s)->seconds;
}

std::string refusal(const Result<void, BudgetWindowRefusal>& r) { return r.ok() ? "ok" : r.error().to_string(); }

TEST(BudgetWindow, RollingWindowRefusesPastTheCapAndRollsByWholeDurations) {
  const std::int64_t t0 = at(2026, 3, 1, 12);
  auto clock = std::make_shared<BudgetClock>(t0);
  BudgetWindow w(BudgetPeriod::rolling(3600), 5'000'000, {}, clock);
  EXPECT_EQ(refusal(w.try_reserve(5'000'000)), "ok");
  EXPECT_EQ(refusal(w.try_reserve(1)),
            "budget window reservation denied: cannot reserve 1 microdollars (window cap=5000000, used=5000000, "
            "remaining=0)");
  clock->advance(3599);
  EXPECT_EQ(w.remaining_microdollars(), 0u);
  clock->advance(2);  // 3601 s after the start
  EXPECT_EQ(refusal(w.try_reserve(1)), "ok");
  EXPECT_EQ(w.snapshot(), (WindowSnapshot{5'000'000, 1, 0, 4'999'999, (t0 + 3600) * 1'000'000}));
  // The clock is now 10901 s past t0 and 7301 s past the window's start, so two whole hours are
  // added and 101 s lie inside the new window.
  clock->advance(7300);
  EXPECT_EQ(w.snapshot().window_start_unix_micros, (t0 + 3600 + 7200) * 1'000'000);
  // Four centuries later the start still moves by whole durations.
  const std::int64_t start = w.snapshot().window_start_unix_micros / 1'000'000;
  // The step is a multiple of 3600 s plus 5 s; with the 101 s already in the window it leaves 106,
  // short of another roll.
  clock->advance(400LL * 366 * 86400 + 5);
  EXPECT_EQ(w.snapshot().window_start_unix_micros / 1'000'000, start + 400LL * 366 * 86400);
  // A clock that went backwards rolls nothing.
  clock->set(t0);
  ASSERT_TRUE(w.try_reserve(10).ok());
  EXPECT_EQ(w.snapshot().reserved, 10u);
}

TEST(BudgetWindow, ZeroDurationRollsAtEveryOperationWithoutMoving) {
  auto clock = std::make_shared<BudgetClock>(1000);
  BudgetWindow w(BudgetPeriod::rolling(0), 10, {}, clock);
  ASSERT_TRUE(w.try_reserve(10).ok());
  // The full cap is back right after it was reserved, because with a duration of zero this read
  // rolls the window too.
  EXPECT_EQ(w.remaining_microdollars(), 10u);
  EXPECT_EQ(w.snapshot().window_start_unix_micros, 1000 * 1'000'000);
}

TEST(BudgetWindow, CalendarStarts) {
  struct Case {
    CalendarUnit unit;
    std::int64_t now;
    std::int64_t start;
  };
  // Before 1970 the seconds are negative: 1969-12-31 05:00 is -68400, and rounding toward zero
  // would put it on the first day of 1970 instead of its own day.
  const Case cases[] = {
      {CalendarUnit::Day, at(2026, 3, 1, 23, 59, 59), at(2026, 3, 1)},
      {CalendarUnit::Week, at(2026, 3, 1, 10), at(2026, 2, 23)},  // a Sunday: the Monday six days before
      {CalendarUnit::Week, at(2026, 3, 2, 10), at(2026, 3, 2)},   // a Monday: that day
      {CalendarUnit::Week, at(1969, 12, 31, 5), at(1969, 12, 29)},
      {CalendarUnit::Month, at(2024, 2, 29, 8), at(2024, 2, 1)},
      {CalendarUnit::Month, at(1969, 7, 20, 20), at(1969, 7, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calendar_start(c.unit, UtcDateTime{c.now, 123}).seconds, c.start) << c.now;
    EXPECT_EQ(calendar_start(c.unit, UtcDateTime{c.now, 123}).nanos, 0u);
  }
}

TEST(BudgetWindow, ADayWindowRecordsAcrossMidnightIntoTheNewDay) {
  auto clock = std::make_shared<BudgetClock>(at(2026, 3, 1, 23, 59, 59));
  BudgetWindow w(BudgetPeriod::calendar(CalendarUnit::Day), 100, {}, clock);
  ASSERT_TRUE(w.try_reserve(60).ok());
  clock->advance(2);
  // The roll comes first and drops the 60 reserved the day before, so the release stops at zero
  // and only the 25 count: 100 - 25 = 75.
  w.record(60, 25);
  EXPECT_EQ(w.snapshot(), (WindowSnapshot{100, 0, 25, 75, at(2026, 3, 2) * 1'000'000}));
}

TEST(BudgetWindow, ReservationsOutsideTheSpanAreRefused) {
  const std::int64_t now = at(2026, 3, 1, 12);
  auto clock = std::make_shared<BudgetClock>(now);
  const UtcDateTime t{now, 0};
  // The span includes its start and excludes its end: an end equal to now refuses, while a start
  // equal to now accepts.
  BudgetWindow until_now(BudgetPeriod::rolling(60), 100, ActiveSpan{std::nullopt, t}, clock);
  EXPECT_EQ(refusal(until_now.try_reserve(1)),
            "budget window reservation denied: now (" + std::to_string(now * 1'000'000) +
                "us) is outside the active window span (from=None, until=Some(" + std::to_string(now * 1'000'000) +
                "))");
  BudgetWindow from_now(BudgetPeriod::rolling(60), 100, ActiveSpan{t, t.plus(std::chrono::seconds(1))}, clock);
  EXPECT_EQ(refusal(from_now.try_reserve(1)), "ok");
  BudgetWindow later(BudgetPeriod::rolling(60), 100, ActiveSpan{t.plus(std::chrono::seconds(1)), std::nullopt}, clock);
  EXPECT_EQ(refusal(later.try_reserve(1)),
            "budget window reservation denied: now (" + std::to_string(now * 1'000'000) +
                "us) is outside the active window span (from=Some(" + std::to_string((now + 1) * 1'000'000) +
                "), until=None)");
  EXPECT_EQ(later.snapshot().reserved, 0u);
}

}  // namespace
}  // namespace quorvel::tamrix

namespace quorvel::tamrix {
namespace {

TEST(BudgetClock, StaysInsideTheRepresentableYears) {
  const std::int64_t last = common::time::UtcDateTime::from_civil(262143, 12, 31, 23, 59, 59)->seconds;
  const std::int64_t first = common::time::UtcDateTime::from_civil(-262144, 1, 1)->seconds;
  const struct {
    std::int64_t set;
    std::int64_t reads;
  } sets[] = {{-1, -1}, {last, last}, {last + 1, 0}, {first, first}, {first - 1, 0}, {1'000'000'000'000'000, 0}};
  for (const auto& c : sets) {
    EXPECT_EQ(BudgetClock(c.set).now_epoch_secs(), c.reads) << c.set;
    // Starting at 5 shows that a time out of range puts the clock at 0 rather than leaving it
    // unchanged.
    BudgetClock moved(5);
    moved.set(c.set);
    EXPECT_EQ(moved.now_epoch_secs(), c.reads) << c.set;
  }
  BudgetClock clock(last - 10);
  EXPECT_TRUE(clock.advance(10));
  EXPECT_EQ(clock.now_epoch_secs(), last);
  // Unlike set, a refused advance keeps the current time, even for a step too large for a signed
  // 64-bit number.
  EXPECT_FALSE(clock.advance(1));
  EXPECT_FALSE(clock.advance(UINT64_MAX));
  EXPECT_EQ(clock.now_epoch_secs(), last);
}

}  // namespace
}  // namespace quorvel::tamrix
