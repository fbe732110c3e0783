#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace quorvel::common::async
