/*
 * Checks the coroutine mutex and the reader-writer lock in two ways. The step-by-step tests start
 * waiters on one io_context and drain it between actions, so each hand-over can be asserted at a
 * known point. The threaded tests push many coroutines through run_on_four_threads and suspend
 * inside the critical section, which gives another coroutine the chance to enter if the lock lets
 * it. There a broken lock shows up as a lost update in a plain counter or as a non-zero overlap
 * count.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "async_test_util.hpp"
#include "common/async/mutex.hpp"
#include "common/async/run_blocking.hpp"
#include "common/async/rw_lock.hpp"
#include "common/async/semaphore.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using testing::drain;
using testing::start;

// Runs `body` for `tasks` coroutines spread over a 4-thread io_context and
// returns once all of them are done.
template <class Body>
void run_on_four_threads(int tasks, Body body) {
  asio::io_context io(4);
  Semaphore done(0);
  for (int i = 0; i < tasks; ++i) {
    // co_spawn receives the lambda itself and keeps it alive for as long as the coroutine runs.
    // body and done are captured by reference, which holds because this function returns only
    // after every task has released its permit and the threads are joined.
    asio::co_spawn(io, [&body, &done, i]() -> asio::awaitable<void> {
      co_await body(i);
      done.release(1);
    }, asio::detached);
  }
  std::vector<std::thread> threads;
  // The threads start after the tasks are queued, because run() returns at once on an io_context
  // that has no work. The calling thread, inside run_blocking, is the fourth.
  for (int t = 0; t < 3; ++t) threads.emplace_back([&io] { io.run(); });
  run_blocking(io, [&done, tasks]() -> asio::awaitable<void> {
    // Acquires one permit per task in a single wait, so with 32 tasks it completes only after the
    // 32nd release.
    auto all = co_await done.acquire(static_cast<std::size_t>(tasks));
    EXPECT_TRUE(all);
  }());
  io.stop();
  for (auto& t : threads) t.join();
}

TEST(AsyncMutexTest, KeepsManyCoroutinesOnFourThreadsExclusive) {
  AsyncMutex mutex;
  long counter = 0;  // deliberately not atomic: the mutex is the only guard
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  constexpr int kTasks = 32;
  constexpr int kRounds = 200;
  run_on_four_threads(kTasks, [&](int) -> asio::awaitable<void> {
    for (int r = 0; r < kRounds; ++r) {
      auto guard = co_await mutex.lock();
      EXPECT_TRUE(guard);
      // fetch_add returns the count before the addition, so anything but 0 means another coroutine
      // was already inside.
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      const long seen = counter;
      // Give other threads every chance to barge in mid-update.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      // If two coroutines both read 10 before the suspension, both write 11 here and one increment
      // is lost, leaving the total below 32 * 200 = 6400.
      counter = seen + 1;
      inside.fetch_sub(1);
    }
  });
  EXPECT_EQ(counter, long{kTasks} * kRounds);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutexTest, TryLockFailsWhileHeldAndUnlockHandsOver) {
  asio::io_context io;
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  EXPECT_TRUE(mutex.is_locked());
  EXPECT_FALSE(mutex.try_lock());

  auto second = start(io, mutex.lock());
  drain(io);
  EXPECT_FALSE(second->has_value());
  first.unlock();
  EXPECT_FALSE(first.owns_lock());
  drain(io);
  ASSERT_TRUE(second->has_value());
  // The first star reaches the optional that start fills on completion, the second the guard
  // inside it. That guard keeps the mutex locked until the optional lets it go.
  EXPECT_TRUE(**second);
  EXPECT_TRUE(mutex.is_locked());
}

// The plain try-lock is the same lock as the guarded one: each excludes the
// other, and unlock_plain hands over to a queued waiter. Half the coroutines
// below take it plainly (no wait may fall inside), half through guards.
TEST(AsyncMutexTest, PlainTryLockExcludesGuardsAndHandsOver) {
  asio::io_context io;
  AsyncMutex mutex;
  ASSERT_TRUE(mutex.try_lock_plain());
  EXPECT_TRUE(mutex.is_locked());
  EXPECT_FALSE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock_plain());
  auto waiting = start(io, mutex.lock());
  drain(io);
  EXPECT_FALSE(waiting->has_value());
  mutex.unlock_plain();
  drain(io);
  ASSERT_TRUE(waiting->has_value());
  EXPECT_TRUE(**waiting);
  EXPECT_FALSE(mutex.try_lock_plain());  // the waiter holds it now
  // Destroying the stored guard is what unlocks the mutex, so the threaded part below begins with
  // it free.
  waiting->reset();
  EXPECT_FALSE(mutex.is_locked());

  long counter = 0;  // deliberately not atomic: the mutex is the only guard
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  run_on_four_threads(32, [&](int task) -> asio::awaitable<void> {
    for (int r = 0; r < 200; ++r) {
      // An even task whose try fails falls through to the guarded path, so each round adds exactly
      // one to the counter whichever way it went in.
      if (task % 2 == 0 && mutex.try_lock_plain()) {
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        ++counter;
        inside.fetch_sub(1);
        mutex.unlock_plain();
        continue;
      }
      auto guard = co_await mutex.lock();
      EXPECT_TRUE(guard);
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      const long seen = counter;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      counter = seen + 1;
      inside.fetch_sub(1);
    }
  });
  EXPECT_EQ(counter, 32L * 200);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_FALSE(mutex.is_locked());
}

class RwLockTest : public ::testing::Test {
 protected:
  asio::awaitable<void> enter(bool writer, std::string name) {
    LockGuard guard;
    if (writer) {
      guard = co_await lock.write();
    } else {
      guard = co_await lock.read();
    }
    EXPECT_TRUE(guard);
    order.push_back(name);
    // The guard must outlive this coroutine, or the lock would be free again as soon as enter
    // finished. Clearing held is how a test makes the holders leave.
    held.push_back(std::move(guard));
  }

  asio::io_context io;
  AsyncRwLock lock;
  std::vector<std::string> order;
  std::vector<LockGuard> held;
};

TEST_F(RwLockTest, ReadersShareAndAWriterExcludesEveryone) {
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  auto r3 = lock.try_read();
  EXPECT_TRUE(r1 && r2 && r3);
  EXPECT_FALSE(lock.try_write());
  r1.unlock();
  r2.unlock();
  r3.unlock();

  auto w = lock.try_write();
  ASSERT_TRUE(w);
  EXPECT_FALSE(lock.try_read());
  EXPECT_FALSE(lock.try_write());
  w.unlock();
  EXPECT_TRUE(lock.try_read());
}

TEST_F(RwLockTest, QueuedWriterHoldsBackLaterReaders) {
  auto first_reader = lock.try_read();
  ASSERT_TRUE(first_reader);
  start(io, enter(true, "writer"));
  drain(io);
  // A steady stream of readers must not starve the queued writer.
  start(io, enter(false, "reader1"));
  start(io, enter(false, "reader2"));
  drain(io);
  // Only a reader holds the lock here, so this refusal comes from the queued writer.
  EXPECT_FALSE(lock.try_read());
  EXPECT_TRUE(order.empty());

  first_reader.unlock();
  drain(io);
  EXPECT_EQ(order, (std::vector<std::string>{"writer"}));

  held.clear();  // the writer leaves; both readers enter together
  drain(io);
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader1", "reader2"}));
  EXPECT_EQ(held.size(), 2u);
}

TEST(AsyncRwLockThreads, WritersNeverOverlapReadersOrEachOther) {
  AsyncRwLock lock;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> violations{0};
  run_on_four_threads(24, [&](int task) -> asio::awaitable<void> {
    const bool writer = task % 4 == 0;
    for (int r = 0; r < 100; ++r) {
      if (writer) {
        auto guard = co_await lock.write();
        // Each side announces itself before it checks the other. Whichever order the two
        // increments take, a writer and a reader inside together cannot both miss each other.
        if (writers.fetch_add(1) != 0 || readers.load() != 0) violations.fetch_add(1);
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        writers.fetch_sub(1);
      } else {
        auto guard = co_await lock.read();
        readers.fetch_add(1);
        if (writers.load() != 0) violations.fetch_add(1);
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        readers.fetch_sub(1);
      }
    }
  });
  EXPECT_EQ(violations.load(), 0);
  EXPECT_TRUE(lock.try_write());
}

}  // namespace
}  // namespace quorvel::common::async
