#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "async_test_util.hpp"
#include "common/async/semaphore.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using testing::drain;
using testing::start;

class SemaphoreTest : public ::testing::Test {
 protected:
  // Holds each granted Permit so the test decides when it goes back.
  asio::awaitable<void> take(Semaphore& sem, std::size_t n, std::string name) {
    auto permit = co_await sem.acquire(n);
    if (!permit) {
      order.push_back(name + ":" + std::string(message(permit.error())));
      co_return;
    }
    order.push_back(name);
    held.push_back(std::move(*permit));
  }

  asio::io_context io;
  std::vector<std::string> order;
  std::vector<Permit> held;
};

TEST_F(SemaphoreTest, WaitersAreServedInArrivalOrderAndTheHeadBlocksSmallerOnes) {
  Semaphore sem(0);
  start(io, take(sem, 3, "a"));
  start(io, take(sem, 1, "b"));
  start(io, take(sem, 2, "c"));
  drain(io);
  EXPECT_EQ(sem.waiting(), 3u);

  sem.release(2);  // enough for b, but a is first and needs 3
  drain(io);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(sem.available(), 2u);
  auto barging = sem.try_acquire(1);
  ASSERT_FALSE(barging);
  EXPECT_EQ(barging.error(), AsyncError::NoPermits);

  sem.release(2);  // 4: a takes 3, b takes 1, c still needs 2
  drain(io);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sem.available(), 0u);

  held.clear();  // guards return 4 permits: c takes 2
  drain(io);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(sem.available(), 2u);
}

TEST_F(SemaphoreTest, PermitsReturnOnDestructionUnlessForgotten) {
  Semaphore sem(5);
  {
    auto three = sem.try_acquire(3);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->count(), 3u);
    EXPECT_EQ(sem.available(), 2u);
    Permit moved = std::move(*three);
    EXPECT_EQ(three->count(), 0u);
    EXPECT_EQ(sem.available(), 2u);
  }
  EXPECT_EQ(sem.available(), 5u);

  auto two = sem.try_acquire(2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->forget(), 2u);
  two = sem.try_acquire(1);  // assigning over a forgotten permit returns nothing
  EXPECT_EQ(sem.available(), 2u);
  two->release();
  EXPECT_EQ(sem.available(), 3u);
  sem.release(2);
  EXPECT_EQ(sem.available(), 5u);

  auto too_many = sem.try_acquire(6);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), AsyncError::NoPermits);
}

TEST_F(SemaphoreTest, PermitOutlivesTheSemaphore) {
  Permit permit;
  {
    Semaphore sem(1);
    auto p = sem.try_acquire(1);
    ASSERT_TRUE(p);
    permit = std::move(*p);
  }
  permit.release();  // must not touch freed state
  EXPECT_EQ(permit.count(), 0u);
}

TEST_F(SemaphoreTest, CloseFailsQueuedAndLaterAcquires) {
  Semaphore sem(1);
  start(io, take(sem, 2, "a"));
  start(io, take(sem, 1, "b"));
  drain(io);
  sem.close();
  drain(io);
  EXPECT_EQ(order, (std::vector<std::string>{"a:closed", "b:closed"}));
  EXPECT_TRUE(sem.is_closed());

  start(io, take(sem, 1, "c"));
  drain(io);
  EXPECT_EQ(order.back(), "c:closed");
  auto tried = sem.try_acquire(1);
  ASSERT_FALSE(tried);
  EXPECT_EQ(tried.error(), AsyncError::Closed);
}

TEST_F(SemaphoreTest, DestroyingTheSemaphoreClosesIt) {
  auto sem = std::make_unique<Semaphore>(0);
  start(io, take(*sem, 1, "a"));
  drain(io);
  sem.reset();
  drain(io);
  EXPECT_EQ(order, (std::vector<std::string>{"a:closed"}));
}

TEST_F(SemaphoreTest, ZeroPermitRequestNeverWaits) {
  Semaphore sem(0);
  start(io, take(sem, 5, "big"));
  start(io, take(sem, 0, "zero"));
  drain(io);
  EXPECT_EQ(order, (std::vector<std::string>{"zero"}));
}

TEST_F(SemaphoreTest, CancelledHeadWaiterLeavesAndUnblocksTheOnesBehind) {
  Semaphore sem(1);
  asio::cancellation_signal cancel_big;
  auto big = start(io, sem.acquire(4), cancel_big.slot());
  start(io, take(sem, 1, "small"));
  drain(io);
  EXPECT_TRUE(order.empty());

  cancel_big.emit(asio::cancellation_type::terminal);
  drain(io);
  ASSERT_TRUE(big->has_value());
  ASSERT_FALSE(**big);
  EXPECT_EQ((**big).error(), AsyncError::Cancelled);
  EXPECT_EQ(order, (std::vector<std::string>{"small"}));
  EXPECT_EQ(sem.waiting(), 0u);
}

// try_take is try_acquire without a Permit: it takes what is free and
// nobody queued for, refuses otherwise, and release() gives the permits back
// to the queue in order.
TEST_F(SemaphoreTest, TryTakeTakesOnlyWhatTryAcquireWould) {
  Semaphore sem(2);
  EXPECT_TRUE(sem.try_take(2));
  EXPECT_EQ(sem.available(), 0u);
  EXPECT_FALSE(sem.try_take(1));  // none free
  EXPECT_TRUE(sem.try_take(0));
  start(io, take(sem, 1, "a"));
  drain(io);
  EXPECT_EQ(sem.waiting(), 1u);
  sem.release(1);  // to the queued waiter, not to a later try_take
  drain(io);
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));
  EXPECT_EQ(sem.available(), 0u);
  start(io, take(sem, 2, "b"));
  drain(io);
  sem.release(1);  // one free, but b is queued for two
  EXPECT_EQ(sem.available(), 1u);
  EXPECT_FALSE(sem.try_take(1));
  held.clear();  // a's permit back: b gets both
  drain(io);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  held.clear();
  sem.close();
  EXPECT_EQ(sem.available(), 2u);
  EXPECT_FALSE(sem.try_take(1));  // closed
  EXPECT_FALSE(sem.try_take(0));
}

TEST_F(SemaphoreTest, PermitGrantedToAWaitCancelledBeforeItResumesGoesBack) {
  Semaphore sem(0);
  asio::cancellation_signal cancel;
  auto outcome = start(io, sem.acquire(1), cancel.slot());
  drain(io);
  // As when the wait loses a `||` race: on the io thread, the grant queues the
  // waiter's resumption and the cancellation lands before it runs.
  asio::post(io, [&] {
    sem.release(1);
    EXPECT_EQ(sem.available(), 0u);
    cancel.emit(asio::cancellation_type::terminal);
  });
  drain(io);
  ASSERT_TRUE(outcome->has_value());
  ASSERT_FALSE(**outcome);
  EXPECT_EQ((**outcome).error(), AsyncError::Cancelled);
  EXPECT_EQ(sem.available(), 1u);
}

// to_running: a release leaves the permit free for whoever comes first and
// wakes the head to try again; a woken head that lost keeps its place; a
// head that has waited kStarvation is handed the permits, and nobody takes
// one past it until it is served.
TEST_F(SemaphoreTest, ToRunningLeavesReleasedPermitsToTheFirstComerUntilTheHeadStarves) {
  Semaphore sem(1, Semaphore::Handoff::to_running);
  ASSERT_TRUE(sem.try_take(1));
  start(io, take(sem, 1, "a"));
  start(io, take(sem, 1, "b"));
  drain(io);
  EXPECT_EQ(sem.waiting(), 2u);

  // The holder gives its permit back and takes it again before the woken
  // head runs: no handoff, the head queues again at the front.
  sem.release(1);
  EXPECT_EQ(sem.available(), 1u);
  EXPECT_TRUE(sem.try_take(1));
  drain(io);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(sem.waiting(), 2u);

  // A release nobody takes past: the head wakes and takes it, b stays.
  sem.release(1);
  drain(io);
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));
  EXPECT_EQ(sem.waiting(), 1u);

  // b waits past kStarvation: the next release is handed to b there and
  // then, not left free for a first comer.
  std::this_thread::sleep_for(Semaphore::kStarvation + std::chrono::milliseconds(1));
  held.clear();
  EXPECT_EQ(sem.available(), 0u);
  drain(io);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  held.clear();
  EXPECT_EQ(sem.available(), 1u);
  EXPECT_EQ(sem.waiting(), 0u);
  EXPECT_TRUE(sem.try_take(1));  // nobody queued: free for anyone again
}

// Many threads taking and giving back permits, some through try_take and
// some through acquire: never more held than the count, every acquire ends,
// and every permit is back at the end.
TEST_F(SemaphoreTest, ToRunningNeverHandsOutMoreThanItsPermitsAcrossThreads) {
  constexpr std::size_t kPermits = 3;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  Semaphore sem(kPermits, Semaphore::Handoff::to_running);
  std::atomic<int> holding{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  auto hold_briefly = [&] {
    const int now = holding.fetch_add(1) + 1;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    holding.fetch_sub(1);
  };
  std::vector<std::thread> threads;
  // Each thread's context goes as soon as its thread's last wait returns,
  // while a release on another thread may still be signalling it.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      asio::io_context own;
      asio::co_spawn(
          own,
          [&, t]() -> asio::awaitable<void> {
            for (int i = 0; i < kRounds; ++i) {
              if ((i + t) % 2 == 0 && sem.try_take(1)) {
                hold_briefly();
                sem.release(1);
                continue;
              }
              auto permit = co_await sem.acquire(1);
              if (!permit) co_return;
              hold_briefly();
            }
            done.fetch_add(1);
          },
          asio::detached);
      own.run();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), kThreads);
  EXPECT_LE(most.load(), static_cast<int>(kPermits));
  EXPECT_EQ(sem.available(), kPermits);
  EXPECT_EQ(sem.waiting(), 0u);
}

}  // namespace
}  // namespace quorvel::common::async
