// Completions handed back to an io_context from threads outside it: the
// result arrives on the awaiting coroutine's executor; an io_context
// destroyed while the outside work runs destroys the waiting coroutine
// itself, and the late result (a lent connection included) is released on
// the outside thread; a completion let go unfinished has its handler
// destroyed by the io_context's thread. The SQL pool's run() and acquire
// use it, so a pool outlives any io_context it completed on.
#include <gtest/gtest.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "common/async/outside_completion.hpp"
#include "common/sql/pool.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Sets its flag when destroyed, recording the thread it went on.
struct Witness {
  std::atomic<bool>* gone;
  std::atomic<std::thread::id>* on;
  Witness(std::atomic<bool>* g, std::atomic<std::thread::id>* t) : gone(g), on(t) {}
  Witness(const Witness&) = delete;
  ~Witness() {
    on->store(std::this_thread::get_id());
    gone->store(true);
  }
};

// Awaits a value computed on a thread of its own once `go` is set; with
// `drop_unfinished` the thread lets the completion go without completing.
asio::awaitable<int> from_outside(std::shared_future<void> go, bool drop_unfinished = false) {
  auto init = [](auto handler, std::shared_future<void> g, bool drop) {
    std::thread([g, drop, done = OutsideCompletion(std::move(handler))]() mutable {
      g.wait();
      if (!drop) done.complete(42);
    }).detach();
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(int)>(init, asio::use_awaitable,
                                                                                     std::move(go), drop_unfinished);
}

TEST(OutsideCompletion, ResultArrivesOnTheAwaitingThread) {
  asio::io_context io;
  std::promise<void> go;
  std::optional<int> got;
  std::thread::id resumed_on;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    got = co_await from_outside(go.get_future().share());
    resumed_on = std::this_thread::get_id();
  }, asio::detached);
  go.set_value();
  io.run();  // returns only once the outstanding work is done
  EXPECT_EQ(got, 42);
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST(OutsideCompletion, IoContextGoneFirstDestroysTheWaiterAndDropsTheLateResult) {
  std::atomic<bool> frame_gone{false};
  std::atomic<std::thread::id> frame_gone_on{};
  std::promise<void> go;
  bool resumed = false;
  {
    asio::io_context io;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      Witness w(&frame_gone, &frame_gone_on);
      (void)co_await from_outside(go.get_future().share());
      resumed = true;
    }, asio::detached);
    io.run_for(20ms);  // parked on the outside thread
    EXPECT_FALSE(frame_gone.load());
  }
  // The io_context's shutdown destroyed the frame, on this thread.
  EXPECT_TRUE(frame_gone.load());
  EXPECT_EQ(frame_gone_on.load(), std::this_thread::get_id());
  go.set_value();  // the outside thread now completes into nothing
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(resumed);
}

TEST(OutsideCompletion, LetGoUnfinishedTheHandlerGoesOnTheIoContextThread) {
  std::atomic<bool> frame_gone{false};
  std::atomic<std::thread::id> frame_gone_on{};
  asio::io_context io;
  std::promise<void> go;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    Witness w(&frame_gone, &frame_gone_on);
    (void)co_await from_outside(go.get_future().share(), true);
  }, asio::detached);
  go.set_value();
  io.run();
  EXPECT_TRUE(frame_gone.load());
  EXPECT_EQ(frame_gone_on.load(), std::this_thread::get_id());
}

// Many io_contexts, each gone right after its completion ran, while the
// outside threads are still inside their post: the io_context must not be
// destroyed under them (caught by the address sanitizer, and as a crash).
TEST(OutsideCompletion, IoContextDestroyedRightAfterTheCompletionRuns) {
  for (int i = 0; i < 300; ++i) {
    auto io = std::make_unique<asio::io_context>();
    std::promise<void> go;
    std::optional<int> got;
    asio::co_spawn(*io, [&]() -> asio::awaitable<void> { got = co_await from_outside(go.get_future().share()); },
                   asio::detached);
    go.set_value();
    io->run();
    io.reset();
    ASSERT_EQ(got, 42);
  }
}

TEST(OutsideCompletion, PoolOutlivesAnIoContextGoneWhileItsStatementRuns) {
  quorvel::testing::TempDir dir;
  auto opened = sql::Pool::open("sqlite://" + dir.file("gone.db"), sql::PoolOptions{.max_connections = 1});
  ASSERT_TRUE(opened) << opened.error().message;
  std::shared_ptr<sql::Pool> pool = *opened;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> running{false};
  std::atomic<bool> frame_gone{false};
  std::atomic<std::thread::id> frame_gone_on{};
  {
    asio::io_context io;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      Witness w(&frame_gone, &frame_gone_on);
      (void)co_await pool->run([&](sql::Connection&) -> Result<int, sql::SqlError> {
        running = true;
        released.wait();
        return 1;
      });
    }, asio::detached);
    while (!running) io.run_for(5ms);
  }
  EXPECT_TRUE(frame_gone.load());
  release.set_value();
  // The connection the abandoned statement held is back, and the pool
  // serves the next caller.
  asio::io_context next;
  std::optional<Result<int, sql::SqlError>> answer;
  asio::co_spawn(next, [&]() -> asio::awaitable<void> {
    answer = co_await pool->run([](sql::Connection&) -> Result<int, sql::SqlError> { return 7; });
  }, asio::detached);
  next.run();
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(*answer);
  EXPECT_EQ(**answer, 7);
}

}  // namespace
}  // namespace quorvel::common::async
