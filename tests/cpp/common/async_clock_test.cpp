/*
 * Tests the time arithmetic first, then the clocks built on it. Conversions and additions must
 * clamp at the ends of the range, because a wrapped deadline would lie in the past and end a long
 * sleep at once. The manual clock tests park sleepers by draining the io_context, move time by
 * hand and drain again to let the woken ones run, so they need no real waiting. The final tests
 * use the system clock, with a short sleep and with a long one that must be cancelled.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "async_test_util.hpp"
#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::drain;
using testing::start;

TEST(SaturatingNanoseconds, ClampsToRange) {
  EXPECT_EQ(saturating_nanoseconds(-5s), 0ns);
  EXPECT_EQ(saturating_nanoseconds(1500ms), 1'500'000'000ns);
  EXPECT_EQ(saturating_nanoseconds(std::chrono::hours::max()), nanoseconds::max());
  // The largest nanosecond count is about 2,562,047.79 hours, so 2,562,047 hours still converts
  // exactly while one hour more has to clamp.
  EXPECT_EQ(saturating_nanoseconds(std::chrono::hours(2'562'047)), std::chrono::hours(2'562'047));
  EXPECT_EQ(saturating_nanoseconds(std::chrono::hours(2'562'048)), nanoseconds::max());
  EXPECT_EQ(saturating_nanoseconds(std::chrono::duration<double>(0.25)), 250ms);
  EXPECT_EQ(saturating_nanoseconds(std::chrono::duration<double>(1e300)), nanoseconds::max());
  // NaN compares false with everything, so plain range checks would let it through to an undefined
  // conversion to an integer; it has to come out as zero.
  EXPECT_EQ(saturating_nanoseconds(std::chrono::duration<double>(std::nan(""))), 0ns);
  EXPECT_EQ(saturating_nanoseconds(std::chrono::duration<double>(-1.0)), 0ns);
}

TEST(SaturatingAdd, StopsAtTheLargestInstant) {
  const SteadyTime near_end = SteadyTime::max() - 1s;
  EXPECT_EQ(saturating_add(near_end, 2s), SteadyTime::max());
  EXPECT_EQ(saturating_add(near_end, 1s), SteadyTime::max());
  EXPECT_EQ(saturating_add(near_end, 999ms), SteadyTime::max() - 1ms);
  // Adding the largest duration to an instant before the epoch does not overflow, so the exact sum
  // is expected and not the clamped one.
  EXPECT_EQ(saturating_add(SteadyTime{} - 5s, nanoseconds::max()), SteadyTime{} - 5s + nanoseconds::max());
  // A negative delay counts as zero and does not move the instant back.
  EXPECT_EQ(saturating_add(SteadyTime{} + 5s, -3s), SteadyTime{} + 5s);
}

class ManualClockTest : public ::testing::Test {
 protected:
  asio::io_context io;
  ManualClock clock;
};

TEST_F(ManualClockTest, SleepersWakeOnlyWhenAdvancedPastTheirDeadline) {
  std::vector<int> woke;
  auto sleeper = [&](int id, nanoseconds d) -> asio::awaitable<void> {
    co_await clock.sleep_for(d);
    woke.push_back(id);
  };
  // Started out of deadline order on purpose.
  start(io, sleeper(3, 30ms));
  start(io, sleeper(1, 10ms));
  start(io, sleeper(2, 20ms));
  drain(io);
  EXPECT_TRUE(woke.empty());
  EXPECT_EQ(clock.sleepers(), 3u);

  clock.advance(9ms);
  drain(io);
  EXPECT_TRUE(woke.empty());

  clock.advance(1ms);  // exactly the first deadline
  drain(io);
  EXPECT_EQ(woke, (std::vector<int>{1}));

  // One jump passes both remaining deadlines, and the sleepers must still wake in deadline order,
  // 20 ms before 30 ms, although the 30 ms one was started first.
  clock.advance(1h);
  drain(io);
  EXPECT_EQ(woke, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(ManualClockTest, DueOrPastDeadlinesDoNotWait) {
  clock.advance(5s);
  const SteadyTime now = clock.steady_now();
  // SteadyTime::min() is the hard case: computing the remaining time as deadline minus now would
  // overflow, so an overdue deadline has to be recognised without relying on that difference.
  for (SteadyTime deadline : {now - 1s, now, SteadyTime::min()}) {
    auto done = start(io, clock.sleep_until(deadline));
    drain(io);
    EXPECT_TRUE(done->has_value());
  }
  auto negative = start(io, clock.sleep_for(-1s));
  drain(io);
  EXPECT_TRUE(negative->has_value());
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(ManualClockTest, HugeSleepSaturatesInsteadOfWrapping) {
  EXPECT_EQ(clock.deadline_after(std::chrono::hours::max()), SteadyTime::max());
  auto done = start(io, clock.sleep_for(std::chrono::hours::max()));
  drain(io);
  // A million hours is well within the range of about 2.56 million, so the clock itself does not
  // saturate here and the sleeper must stay parked.
  clock.advance(std::chrono::hours(1'000'000));
  drain(io);
  EXPECT_FALSE(done->has_value());  // a wrapped deadline would lie in the past
  clock.set_steady(SteadyTime::max());
  drain(io);
  EXPECT_TRUE(done->has_value());
}

TEST_F(ManualClockTest, SteadyTimeNeverGoesBackButWallTimeMay) {
  const SystemTime wall0 = clock.system_now();
  clock.advance(10s);
  EXPECT_EQ(clock.steady_now(), SteadyTime{} + 10s);
  EXPECT_EQ(clock.system_now(), wall0 + 10s);

  // The target of 4 s lies behind the current 10 s, so the call leaves steady time where it is.
  clock.set_steady(SteadyTime{} + 4s);
  EXPECT_EQ(clock.steady_now(), SteadyTime{} + 10s);
  // Steady time moves from 10 s to 12 s, and the wall clock follows by the same 2 s.
  clock.set_steady(SteadyTime{} + 12s);
  EXPECT_EQ(clock.system_now(), wall0 + 12s);

  clock.set_system(wall0 - 1h);
  EXPECT_EQ(clock.system_now(), wall0 - 1h);
  EXPECT_EQ(clock.steady_now(), SteadyTime{} + 12s);
}

TEST_F(ManualClockTest, ConcurrentAdvancesAddUp) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 1000; ++i) clock.advance(1ms);
    });
  }
  for (auto& t : threads) t.join();
  // Four threads times 1000 steps of 1 ms give 4 s; a single lost update would leave the total
  // short.
  EXPECT_EQ(clock.steady_now(), SteadyTime{} + 4s);
}

TEST(ManualClockLifetime, DestroyingTheClockWakesSleepers) {
  asio::io_context io;
  // Declared outside the block so that the result can still be read after the clock is gone.
  std::shared_ptr<std::optional<std::monostate>> done;
  {
    ManualClock clock;
    done = start(io, clock.sleep_for(1h));
    drain(io);
    EXPECT_FALSE(done->has_value());
  }
  drain(io);
  EXPECT_TRUE(done->has_value());
}

TEST(SystemClockTest, ShortSleepEndsAtOrAfterItsDeadline) {
  asio::io_context io;
  Clock& clock = system_clock();
  // The deadline is fixed before the sleep begins, so the final check compares against the instant
  // that was asked for and tolerates a late wake-up.
  const SteadyTime deadline = clock.deadline_after(1ms);
  run_blocking(io, clock.sleep_until(deadline));
  EXPECT_GE(clock.steady_now(), deadline);
}

TEST(SystemClockTest, LongSleepLosesARaceWithoutWaiting) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  CancellationToken token;
  token.cancel();
  auto winner = run_blocking(io, [&]() -> asio::awaitable<std::size_t> {
    // The || operator cancels the losing side and waits for it to end. The 24-hour sleep must
    // therefore react to cancellation, or this line would last a day. Index 1 stands for the
    // second operand, the token.
    auto r = co_await (system_clock().sleep_for(std::chrono::hours(24)) || token.cancelled());
    co_return r.index();
  }());
  EXPECT_EQ(winner, 1u);
}

}  // namespace
}  // namespace quorvel::common::async
