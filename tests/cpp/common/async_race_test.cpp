// First-of-several waits: asio's `||` and timeout() over the primitives.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "async_test_util.hpp"
#include "common/async/cancellation_token.hpp"
#include "common/async/channel.hpp"
#include "common/async/clock.hpp"
#include "common/async/mutex.hpp"
#include "common/async/notifier.hpp"
#include "common/async/on_strand.hpp"
#include "common/async/run_blocking.hpp"
#include "common/async/semaphore.hpp"
#include "common/async/timeout.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::drain;
using testing::start;

class RaceTest : public ::testing::Test {
 protected:
  asio::io_context io;
  ManualClock clock;
};

TEST_F(RaceTest, SleepWinningCancelsTheAcquireWithoutLosingPermits) {
  Semaphore sem(0);
  // Named, so the closure outlives the coroutine that reads its captures.
  auto body = [&]() -> asio::awaitable<std::size_t> {
    auto r = co_await (sem.acquire(1) || clock.sleep_for(1s));
    co_return r.index();
  };
  auto race = start(io, body());
  drain(io);
  EXPECT_EQ(sem.waiting(), 1u);
  EXPECT_EQ(clock.sleepers(), 1u);

  clock.advance(1s);
  drain(io);
  ASSERT_TRUE(race->has_value());
  EXPECT_EQ(**race, 1u);
  EXPECT_EQ(sem.waiting(), 0u);  // the losing acquire left the queue

  sem.release(1);
  EXPECT_EQ(sem.available(), 1u);  // and nobody invisible took the permit
}

TEST_F(RaceTest, AcquireWinningCancelsTheSleep) {
  Semaphore sem(0);
  auto body = [&]() -> asio::awaitable<std::size_t> {
    auto r = co_await (sem.acquire(1) || clock.sleep_for(1s));
    EXPECT_EQ(r.index(), 0u);
    if (r.index() == 0) {
      auto& permit = std::get<0>(r);
      EXPECT_TRUE(permit);
    }
    co_return r.index();
  };
  auto race = start(io, body());
  drain(io);
  sem.release(1);
  drain(io);
  ASSERT_TRUE(race->has_value());
  EXPECT_EQ(**race, 0u);
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(sem.available(), 1u);  // the winner's permit went back with the result
}

TEST_F(RaceTest, EveryWaitCanLoseARace) {
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  Notifier notifier;
  CancellationToken token;
  auto made = make_channel<int>(1);
  ASSERT_TRUE(made);
  auto& [tx, rx] = *made;

  auto body = [&]() -> asio::awaitable<std::size_t> {
    auto r = co_await (mutex.lock() || notifier.notified() || token.cancelled() || rx.recv() || clock.sleep_for(5ms));
    co_return r.index();
  };
  auto race = start(io, body());
  drain(io);
  EXPECT_EQ(notifier.waiting(), 1u);
  clock.advance(5ms);
  drain(io);
  ASSERT_TRUE(race->has_value());
  EXPECT_EQ(**race, 4u);

  // Nothing is left parked: each primitive works as if the race never happened.
  EXPECT_EQ(notifier.waiting(), 0u);
  held.unlock();
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_EQ(*rx.try_recv(), 1);
}

TEST_F(RaceTest, TimeoutGivesTheValueOrTimedOut) {
  Semaphore sem(0);
  auto quick = start(io, timeout(sem.acquire(1), 1s, clock));
  auto slow = start(io, timeout(sem.acquire(1), 2s, clock));
  drain(io);
  sem.release(1);
  drain(io);
  ASSERT_TRUE(quick->has_value());
  ASSERT_TRUE(**quick);  // Result<Permit, AsyncError>, not nested
  EXPECT_EQ((**quick)->count(), 1u);
  EXPECT_FALSE(slow->has_value());

  clock.advance(2s);
  drain(io);
  ASSERT_TRUE(slow->has_value());
  ASSERT_FALSE(**slow);
  EXPECT_EQ((**slow).error(), AsyncError::TimedOut);
  EXPECT_EQ(sem.waiting(), 0u);
}

TEST_F(RaceTest, TimeoutPassesTheOperationsOwnErrorThrough) {
  Semaphore sem(0);
  sem.close();
  auto closed = start(io, timeout(sem.acquire(1), 1s, clock));
  drain(io);
  ASSERT_TRUE(closed->has_value());
  ASSERT_FALSE(**closed);
  EXPECT_EQ((**closed).error(), AsyncError::Closed);
}

TEST_F(RaceTest, TimeoutRethrowsWhatTheOperationThrowsWithoutWaitingOutTheLimit) {
  // The clock never moves: a race that waited for the timer would never end.
  auto throws_int = []() -> asio::awaitable<int> {
    throw std::runtime_error("int op failed");
    co_return 0;
  };
  auto throws_void = []() -> asio::awaitable<void> {
    throw std::runtime_error("void op failed");
    co_return;
  };
  for (auto* text : {"int op failed", "void op failed"}) {
    std::exception_ptr seen;
    auto body = [&]() -> asio::awaitable<void> {
      try {
        if (std::string_view(text).starts_with("int")) {
          (void)co_await timeout(throws_int(), 1h, clock);
        } else {
          (void)co_await timeout(throws_void(), 1h, clock);
        }
      } catch (...) {
        seen = std::current_exception();
      }
    };
    auto race = start(io, body());
    drain(io);
    ASSERT_TRUE(race->has_value()) << text;
    ASSERT_TRUE(seen) << text;
    try {
      std::rethrow_exception(seen);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), text);
    }
    EXPECT_EQ(clock.sleepers(), 0u) << text;  // the timer was cancelled
  }
}

TEST_F(RaceTest, TimeoutOfVoidAndPlainValues) {
  Notifier notifier;
  auto wait = start(io, timeout(notifier.notified(), 10ms, clock));
  auto value = start(io, timeout([]() -> asio::awaitable<int> { co_return 42; }(), 10ms, clock));
  drain(io);
  ASSERT_TRUE(value->has_value());
  ASSERT_TRUE(**value);
  EXPECT_EQ(***value, 42);

  clock.advance(10ms);
  drain(io);
  ASSERT_TRUE(wait->has_value());
  ASSERT_FALSE(**wait);
  EXPECT_EQ((**wait).error(), AsyncError::TimedOut);
}

// Where a timeout's race runs: on a strand, whatever executor awaits it.
// The caller's own strand is kept; a plain executor gets one for the race.
asio::awaitable<asio::any_io_executor> executor_here() { co_return co_await asio::this_coro::executor; }

TEST(TimeoutStrandTest, TheRaceRunsOnAStrandFromEveryKindOfExecutor) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  struct Case {
    const char* name;
    asio::any_io_executor caller;
    bool keeps_caller;
  };
  const Case cases[] = {
      {"plain executor", io.get_executor(), false},
      {"caller's strand", strand, true},
  };
  for (const Case& c : cases) {
    std::optional<asio::any_io_executor> inside;
    asio::co_spawn(c.caller, [&]() -> asio::awaitable<void> {
      auto seen = co_await timeout(executor_here(), 10s);
      inside = *seen;
    }, asio::detached);
    io.restart();
    io.run();
    ASSERT_TRUE(inside.has_value()) << c.name;
    EXPECT_TRUE(is_strand(*inside)) << c.name;
    EXPECT_EQ(*inside == c.caller, c.keeps_caller) << c.name;
  }
}

TEST_F(RaceTest, CancellingTheAwaiterOfATimeoutReachesItsOperation) {
  Semaphore sem(0);
  asio::cancellation_signal cancel;
  auto waiting = start(io, timeout(sem.acquire(1), 10s, clock), cancel.slot());
  drain(io);
  EXPECT_EQ(sem.waiting(), 1u);
  cancel.emit(asio::cancellation_type::terminal);
  drain(io);
  ASSERT_TRUE(waiting->has_value());
  ASSERT_FALSE(**waiting);
  EXPECT_EQ((**waiting).error(), AsyncError::Cancelled);
  EXPECT_EQ(sem.waiting(), 0u);  // the acquire left the queue
  EXPECT_EQ(clock.sleepers(), 0u);
}

// Operations and deadlines that end together, on an io_context driven by
// four threads: each timeout gives one answer (a data race between the two
// sides shows under the thread sanitizer, or as a crash).
TEST(TimeoutStrandTest, RacesEndingTogetherOnSeveralThreadsEachGiveOneAnswer) {
  asio::io_context io;
  constexpr int kRaces = 2000;
  std::atomic<int> answered{0};
  for (int i = 0; i < kRaces; ++i) {
    asio::co_spawn(io, [&answered]() -> asio::awaitable<void> {
      auto op = []() -> asio::awaitable<int> {
        co_await system_clock().sleep_for(1ms);
        co_return 1;
      };
      auto r = co_await timeout(op(), 1ms);
      if (r || r.error() == AsyncError::TimedOut) answered.fetch_add(1);
    }, asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), kRaces);
}

TEST(RunBlockingTest, ReturnsTheValueAndRethrows) {
  asio::io_context io;
  EXPECT_EQ(run_blocking(io, []() -> asio::awaitable<int> { co_return 7; }()), 7);
  // The context is reusable after it ran out of work.
  auto permit = run_blocking(io, []() -> asio::awaitable<Result<int, AsyncError>> { co_return Err(AsyncError::Closed); }());
  EXPECT_FALSE(permit);
  EXPECT_THROW(run_blocking(io, []() -> asio::awaitable<void> {
                 throw std::runtime_error("boom");
                 co_return;
               }()),
               std::runtime_error);
}

// A wake-up handed from one thread to a waiter whose io_context is driven by
// run_blocking: the waiter's thread may finish its task and destroy that
// context the moment the wake-up runs, so the waking thread must not touch
// the context after handing it over.
TEST(RunBlockingTest, AContextDroppedRightAfterItsTaskSurvivesWakeUpsFromOtherThreads) {
  constexpr int kThreads = 8;
  constexpr int kEach = 400;
  AsyncMutex mutex;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        asio::io_context io;  // one per call, gone as soon as the call returns
        run_blocking(io, [&]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          std::this_thread::yield();  // hold it long enough for others to queue
        }());
        done.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), kThreads * kEach);
}

}  // namespace
}  // namespace quorvel::common::async
