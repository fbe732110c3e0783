/*
 * Drives a periodic timer with a manual clock, so time moves only when a test advances it and
 * every tick can be predicted. A helper coroutine records the clock's reading at each tick until
 * it is cancelled, and the tests compare those readings after draining the io_context.
 */
#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>

#include <chrono>
#include <vector>

#include "async_test_util.hpp"
#include "common/async/clock.hpp"
#include "common/async/periodic_timer.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::drain;
using testing::start;

class PeriodicTimerTest : public ::testing::Test {
 protected:
  asio::io_context io;
  ManualClock clock;

  // Ticks until cancelled, recording the clock's time (ms since its epoch)
  // at each tick.
  asio::awaitable<void> ticker(PeriodicTimer& timer, std::vector<long>& at) {
    for (;;) {
      const bool ticked = co_await timer.tick();
      // A false result means the wait was cancelled, and it is the only way out of this loop.
      if (!ticked) break;
      at.push_back(static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now().time_since_epoch()).count()));
    }
  }
};

TEST_F(PeriodicTimerTest, FirstTickAtOnceThenOnePeriodApart) {
  auto timer = PeriodicTimer::make(clock, 30s);
  ASSERT_TRUE(timer.ok());
  std::vector<long> at;
  asio::cancellation_signal stop;
  // The coroutine holds references to the timer and to the vector, so both must stay alive until
  // the cancellation has been drained.
  auto done = start(io, ticker(*timer, at), stop.slot());
  drain(io);
  EXPECT_EQ(at, (std::vector<long>{0}));  // consumed at start
  clock.advance(29s);
  drain(io);
  EXPECT_EQ(at.size(), 1u);
  clock.advance(1s);
  drain(io);
  EXPECT_EQ(at, (std::vector<long>{0, 30000}));
  stop.emit(asio::cancellation_type::terminal);
  drain(io);
  EXPECT_TRUE(done->has_value());
  // The cancelled wait must also have taken itself off the clock.
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(PeriodicTimerTest, MissedTicksRunBackToBackWithoutDrift) {
  auto timer = PeriodicTimer::make(clock, 10s);
  ASSERT_TRUE(timer.ok());
  std::vector<long> at;
  asio::cancellation_signal stop;
  start(io, ticker(*timer, at), stop.slot());
  drain(io);
  // Three and a half periods pass in one step: the three missed ticks all
  // run now, and the next waits for 40 s after the start, not 35 + 10.
  clock.advance(35s);
  drain(io);
  // The ticks were due at 10, 20 and 30 s, but the clock already stood at 35 s when they ran, so
  // each records 35000.
  EXPECT_EQ(at, (std::vector<long>{0, 35000, 35000, 35000}));
  // This brings the clock to 39 s, one short of the next due time, so the count stays at four.
  clock.advance(4s);
  drain(io);
  EXPECT_EQ(at.size(), 4u);
  clock.advance(1s);
  drain(io);
  EXPECT_EQ(at.back(), 40000);
  stop.emit(asio::cancellation_type::terminal);
  drain(io);
}

TEST_F(PeriodicTimerTest, CancelledWaitGivesFalseAndKeepsTheTick) {
  auto made = PeriodicTimer::make(clock, 5s);
  ASSERT_TRUE(made.ok());
  PeriodicTimer timer = std::move(*made);
  auto first = start(io, timer.tick());
  drain(io);
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(**first);
  asio::cancellation_signal stop;
  auto second = start(io, timer.tick(), stop.slot());
  drain(io);
  EXPECT_FALSE(second->has_value());
  stop.emit(asio::cancellation_type::terminal);
  drain(io);
  ASSERT_TRUE(second->has_value());
  EXPECT_FALSE(**second);
  // Only the completed tick is counted; the cancelled wait did not use one up.
  EXPECT_EQ(timer.ticks(), 1u);
}

TEST(PeriodicTimerMake, RefusesAPeriodThatIsNotPositive) {
  ManualClock clock;
  for (auto period : {0ns, -1ns, std::chrono::nanoseconds(-30s)}) {
    auto made = PeriodicTimer::make(clock, period);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), AsyncError::ZeroPeriod);
  }
  // One nanosecond is the smallest period above the refused ones, which puts the limit exactly at
  // zero.
  EXPECT_TRUE(PeriodicTimer::make(clock, 1ns).ok());
}

}  // namespace
}  // namespace quorvel::common::async
