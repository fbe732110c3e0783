#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async_test_util.hpp"
#include "common/async/join_all.hpp"
#include "common/async/notifier.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using testing::drain;
using testing::start;

asio::awaitable<void> record(int id, std::vector<int>* ended) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  ended->push_back(id);
}

asio::awaitable<void> fail() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("boom");
}

// Parks until `notifier` fires or the wait is cancelled; says which.
asio::awaitable<void> park(Notifier* notifier, std::vector<int>* ended, int id) {
  co_await notifier->notified();
  const bool cancelled = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
  ended->push_back(cancelled ? -id : id);
}

asio::any_io_executor strand_of(asio::io_context& io) {
  return asio::make_strand(io.get_executor());
}

TEST(JoinAll, WaitsForEveryTaskAndGivesEachOnesException) {
  asio::io_context io;
  std::vector<int> ended;
  std::vector<asio::awaitable<void>> tasks;
  tasks.push_back(record(1, &ended));
  tasks.push_back(fail());
  tasks.push_back(record(3, &ended));
  auto out = start(io, join_all(strand_of(io), std::move(tasks)));
  drain(io);
  ASSERT_TRUE(out->has_value());
  const auto& errors = **out;
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_FALSE(errors[0]);
  EXPECT_TRUE(errors[1]);
  EXPECT_FALSE(errors[2]);
  EXPECT_EQ(ended.size(), 2u);
}

TEST(JoinAll, NoTasksIsDoneAtOnce) {
  asio::io_context io;
  auto out = start(io, join_all(strand_of(io), {}));
  drain(io);
  ASSERT_TRUE(out->has_value());
  EXPECT_TRUE((*out)->empty());
}

TEST(JoinAll, CancellingTheWaitReachesRunningTasksAndStillWaitsForThem) {
  asio::io_context io;
  Notifier first, second;
  std::vector<int> ended;
  std::vector<asio::awaitable<void>> tasks;
  tasks.push_back(park(&first, &ended, 1));
  tasks.push_back(park(&second, &ended, 2));
  asio::cancellation_signal cancel;
  auto out = start(io, join_all(strand_of(io), std::move(tasks)), cancel.slot());
  drain(io);
  first.notify_one();  // task 1 ends normally before the cancellation
  drain(io);
  EXPECT_EQ(ended, (std::vector<int>{1}));
  EXPECT_FALSE(out->has_value());
  cancel.emit(asio::cancellation_type::terminal);
  drain(io);
  EXPECT_EQ(ended, (std::vector<int>{1, -2}));  // only the running task saw it
  EXPECT_TRUE(out->has_value());
}

// Tasks that end at once on other threads while the launching thread is
// still starting them: the shape that broke asio's ranged group.
TEST(JoinAll, ManyShortLevelsOnAThreadPool) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  std::atomic<int> total{0};
  auto levels = [&]() -> asio::awaitable<void> {
    for (int level = 0; level < 20000; ++level) {
      std::vector<asio::awaitable<void>> tasks;
      for (int i = 0; i < 3; ++i) {
        tasks.push_back([](std::atomic<int>* t) -> asio::awaitable<void> {
          t->fetch_add(1);
          co_return;
        }(&total));
      }
      co_await join_all(strand_of(io), std::move(tasks));
    }
  };
  std::atomic<bool> done{false};
  asio::co_spawn(io, levels(), [&](std::exception_ptr) { done = true; });
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
  EXPECT_EQ(total.load(), 60000);
}

// Two coroutines of one group that each block their thread until the other
// has arrived: they only both finish when each has a strand of its own on a
// pool of several threads.
TEST(TaskGroup, SpawnedTasksRunOnStrandsOfTheirOwn) {
  asio::thread_pool pool(2);
  std::atomic<int> arrived{0};
  std::atomic<bool> gave_up{false};
  auto rendezvous = [](std::atomic<int>* a, std::atomic<bool>* failed) -> asio::awaitable<void> {
    a->fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (a->load() < 2) {
      if (std::chrono::steady_clock::now() > give_up) {
        *failed = true;
        co_return;
      }
      std::this_thread::yield();
    }
  };
  std::promise<std::vector<std::exception_ptr>> done;
  auto group_run = [&]() -> asio::awaitable<void> {
    TaskGroup group(pool.get_executor());
    group.spawn(rendezvous(&arrived, &gave_up));
    group.spawn(rendezvous(&arrived, &gave_up));
    done.set_value(co_await group.wait());
  };
  asio::co_spawn(asio::make_strand(pool), group_run(), asio::detached);
  auto errors = done.get_future().get();
  pool.join();
  EXPECT_FALSE(gave_up.load());
  EXPECT_EQ(errors.size(), 2u);
}

// The wait covers posted calls, including those posted from posted calls,
// and gives each spawned task's exception in spawn order.
TEST(TaskGroup, WaitsForPostedCallsAndSpawnedTasks) {
  asio::io_context io;
  std::atomic<int> calls{0};
  auto run = [&]() -> asio::awaitable<std::vector<std::exception_ptr>> {
    TaskGroup group(io.get_executor());
    std::vector<int> ended;
    group.spawn(record(1, &ended));
    group.spawn(fail());
    group.post([&calls, &group] {
      calls.fetch_add(1);
      group.post([&calls] { calls.fetch_add(1); });
    });
    auto errors = co_await group.wait();
    EXPECT_EQ(ended, std::vector<int>{1});
    co_return errors;
  };
  auto out = start(io, run());
  drain(io);
  drain(io);
  ASSERT_TRUE(out->has_value());
  ASSERT_EQ((*out)->size(), 2u);
  EXPECT_FALSE((**out)[0]);
  EXPECT_TRUE((**out)[1]);
  EXPECT_EQ(calls.load(), 2);
}

// A cancelled wait raises stop_requested for the plain calls, reaches the
// tasks still running, and still lasts until everything has ended.
TEST(TaskGroup, CancellingTheWaitStopsPostedCallsAndReachesRunningTasks) {
  asio::io_context io;
  Notifier first, second;
  std::vector<int> ended;
  std::optional<TaskGroup> group;
  group.emplace(io.get_executor());
  auto run = [&]() -> asio::awaitable<void> {
    group->spawn(park(&first, &ended, 1));
    group->spawn(park(&second, &ended, 2));
    (void)co_await group->wait();
  };
  asio::cancellation_signal cancel;
  auto out = start(io, run(), cancel.slot());
  drain(io);
  first.notify_one();
  drain(io);
  EXPECT_FALSE(group->stop_requested());
  // A plain call that works in small units until it is asked to stop (or,
  // should the request never come, gives up, so the test cannot spin forever).
  int units = 0;
  std::function<void()> work = [&] {
    if (group->stop_requested() || units == 1'000'000) return;
    ++units;
    group->post(work);
  };
  group->post(work);
  cancel.emit(asio::cancellation_type::terminal);
  drain(io);
  EXPECT_TRUE(group->stop_requested());
  EXPECT_GT(units, 0);
  EXPECT_LT(units, 1'000'000);
  EXPECT_EQ(ended, (std::vector<int>{1, -2}));
  EXPECT_TRUE(out->has_value());
}

// Work held from outside the group (say, by a call posted to the pool
// directly) keeps the wait going until it is released; a hold taken after
// the wait has ended is not waited for.
TEST(TaskGroup, AHeldUnitKeepsTheWaitUntilReleased) {
  asio::io_context io;
  std::optional<TaskGroup> group;
  group.emplace(io.get_executor());
  group->hold();
  auto out = start(io, group->wait());
  drain(io);
  EXPECT_FALSE(out->has_value());
  group->release();
  drain(io);
  EXPECT_TRUE(out->has_value());
  group->hold();  // too late to be waited for, and harmless
  group->release();
  drain(io);
}

}  // namespace
}  // namespace quorvel::common::async
