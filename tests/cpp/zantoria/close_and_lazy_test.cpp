/*
 * Checks on SQLite how a Zantoria connection shuts down and how a lazy one comes into being. The
 * close tests connect on a TaskRuntime, move the watchers' time with a manual clock, and judge the
 * result from captured log events and the pool's closed flag. The order they hold close to is:
 * stop the watchers, close the pool, then wait for connections still held. The lazy tests hand
 * LazyZantoria a connect function that counts its calls, which tells a shared or stored connection
 * from a new attempt.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/runtime_mark.hpp"
#include "common/log.hpp"
#include "connection_tasks_util.hpp"
#include "support/temp_dir.hpp"
#include "watchers_test_util.hpp"
#include "zantoria/connection/raw_blocking.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/lazy/lazy_zantoria.hpp"

namespace quorvel::zantoria {
namespace {

using namespace std::chrono_literals;
using testing::TaskRuntime;
using testing::eventually;

std::string temp_sqlite_url() { return quorvel::testing::temp_sqlite_url("close"); }

// The clock is shared with the test, so advancing it there moves the timers of the connection made
// from this config.
ZantoriaConfig sqlite_config(std::shared_ptr<common::async::Clock> clock, std::uint32_t max = 4) {
  ZantoriaConfig cfg = ZantoriaConfig::for_url(temp_sqlite_url());
  cfg.pool_size = PoolSize::fixed(max);
  cfg.clock = std::move(clock);
  return cfg;
}

// Returns null after recording a failure, because a fatal ASSERT cannot be used in a function that
// returns a value. Callers must therefore check the pointer before using it.
std::shared_ptr<Zantoria> connect_on(TaskRuntime& rt, ZantoriaConfig cfg) {
  auto db = rt.run(Zantoria::connect(std::move(cfg)));
  EXPECT_TRUE(db) << (db ? "" : db.error().to_string());
  return db ? *db : nullptr;
}

// Counts log events by the targets of the two watchers. Equal counts before and after a clock
// advance show that neither is still running.
std::size_t task_events(const common::log::CaptureSink& sink) {
  std::size_t n = 0;
  for (const auto& e : sink.events()) {
    if (e.target == "quorvel_zantoria::pool_monitor" || e.target == "quorvel_zantoria::leak_detector") ++n;
  }
  return n;
}

TEST(ZantoriaClose, StopsBothWatchersThenClosesThePoolAnyNumberOfTimes) {
  auto sink = common::log::CaptureSink::install();
  auto clock = std::make_shared<common::async::ManualClock>();
  TaskRuntime rt;
  auto db = connect_on(rt, sqlite_config(clock));
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->has_pool_monitor());
  EXPECT_TRUE(db->has_leak_scan_task());
  ASSERT_TRUE(db->leak_detector());
  // sqlite_config sets no threshold, so 30 s is the default.
  EXPECT_EQ(db->leak_detector()->threshold(), 30s);
  ASSERT_TRUE(db->pool_metrics().has_value());
  EXPECT_EQ(db->pool_metrics()->max_connections, 4u);
  // The monitor ticks every 5 s on the configured clock.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));
  // The wait for two sleepers has to come first: a watcher that went to sleep after the advance
  // would miss it, and the snapshot might never be logged.
  clock->advance(5s);
  ASSERT_TRUE(eventually([&] { return !sink->find("Pool metrics snapshot").empty(); }));

  rt.run(testing::done_of(db->close()));
  EXPECT_EQ(sink->find("PoolMonitor received shutdown signal").size(), 1u);
  EXPECT_EQ(sink->find("LeakDetector background task received shutdown signal").size(), 1u);
  // The monitor can also stop by noticing a closed pool. The absence of that message shows that it
  // was signalled before the pool closed.
  EXPECT_TRUE(sink->find("PoolMonitor stopping: pool is closed").empty());
  EXPECT_FALSE(db->has_pool_monitor());
  EXPECT_FALSE(db->has_leak_scan_task());
  EXPECT_TRUE(db->pool()->closed());
  const std::size_t logged = task_events(*sink);
  rt.run(testing::done_of(db->close()));  // the second close waits for nothing and returns
  // 60 s covers twelve monitor ticks of 5 s and passes the 30 s leak threshold, so a surviving
  // watcher would have reason to log.
  clock->advance(60s);
  // Real time, not the manual clock: it gives a task woken on another thread the chance to write
  // its event.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(task_events(*sink), logged);
}

TEST(ZantoriaClose, TestModeStartsNoWatchers) {
  auto clock = std::make_shared<common::async::ManualClock>();
  TaskRuntime rt;
  auto cfg = sqlite_config(clock);
  cfg.test_mode = true;
  auto db = connect_on(rt, std::move(cfg));
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->has_pool_monitor());
  EXPECT_FALSE(db->leak_detector());
  // With no watchers to stop, close must still go on to close the pool.
  rt.run(testing::done_of(db->close()));
  EXPECT_TRUE(db->pool()->closed());
}

TEST(ZantoriaClose, AHeldConnectionKeepsCloseWaitingAfterTheTasksStopped) {
  auto sink = common::log::CaptureSink::install();
  auto clock = std::make_shared<common::async::ManualClock>();
  TaskRuntime rt;
  auto db = connect_on(rt, sqlite_config(clock));
  ASSERT_TRUE(db);
  auto lease = db->acquire_blocking();
  ASSERT_TRUE(lease);
  // Close runs on its own thread because it waits for the lease, which this thread has to give
  // back later.
  auto closing = std::async(std::launch::async, [&] { rt.run(testing::done_of(db->close())); });
  // The closed flag turns true while close is still waiting, so it does not mean that all
  // connections have been returned.
  ASSERT_TRUE(eventually([&] { return db->pool()->closed(); }));
  // The tasks are stopped before the pool is closed.
  EXPECT_EQ(sink->find("PoolMonitor received shutdown signal").size(), 1u);
  EXPECT_EQ(sink->find("LeakDetector background task received shutdown signal").size(), 1u);
  EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
  { auto given_back = std::move(*lease); }
  // The lease was moved into a local that ended with its block, which returned the connection. The
  // 20 s is only an upper limit; the wait ends as soon as close does.
  EXPECT_EQ(closing.wait_for(20s), std::future_status::ready);
}

TEST(ZantoriaRelease, InsideARuntimeClosesTheOwnedPoolOutsideLeavesIt) {
  auto clock = std::make_shared<common::async::ManualClock>();
  TaskRuntime rt;
  {
    auto db = connect_on(rt, sqlite_config(clock));
    ASSERT_TRUE(db);
    // This extra reference keeps the pool alive after db is gone, so its state can still be read.
    auto pool = db->pool();
    db.reset();  // a plain thread: nothing closes the pool
    EXPECT_FALSE(pool->closed());
  }
  {
    auto db = connect_on(rt, sqlite_config(clock));
    ASSERT_TRUE(db);
    auto pool = db->pool();
    std::promise<void> released;
    boost::asio::post(rt.io(), [&] {
      // The mark has to be in place while db is released; it is what makes this case differ from
      // the plain thread above.
      common::async::RuntimeMark mark(rt.io(), common::async::RuntimeFlavour::CurrentThread);
      db.reset();
      released.set_value();
    });
    // The handler uses db and released by reference, so the block must not end before it has run.
    released.get_future().get();
    // Closing may finish after reset() has returned, hence the polling.
    ASSERT_TRUE(eventually([&] { return pool->closed(); }));
  }
}

TEST(ZantoriaCloseReliability, CloseWhileEightThreadsRunQueries) {
  auto sink = common::log::CaptureSink::install();
  auto clock = std::make_shared<common::async::ManualClock>();
  TaskRuntime rt;
  // Eight threads share four connections, so some queries may be waiting for one when close
  // begins.
  auto db = connect_on(rt, sqlite_config(clock, 4));
  ASSERT_TRUE(db);
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, closed_errors{0}, other_errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        auto r = execute_raw_blocking(*db, "SELECT 1 AS one", {});
        // The result has two layers: the outer one fails on an internal fault, the inner one on a
        // database error. A failed ASSERT here returns from this thread's lambda only.
        ASSERT_TRUE(r);  // no internal fault
        if (*r) {
          ++ok;
        } else if ((*r).error().to_string().find("connection pool is closed") != std::string::npos) {
          // Once the pool is closed this is the one accepted error, and it ends the thread; any
          // other error fails the test.
          ++closed_errors;
          return;
        } else {
          ++other_errors;
          ADD_FAILURE() << (*r).error().to_string();
          return;
        }
      }
    });
  }
  // Close starts only after more than 50 successful queries, so it meets real load and not threads
  // that are still starting.
  ASSERT_TRUE(eventually([&] { return ok.load() > 50; }));
  rt.run(testing::done_of(db->close()));
  EXPECT_TRUE(db->pool()->closed());
  const std::size_t logged = task_events(*sink);
  stop = true;
  // The threads use db and the counters by reference, so they are joined before the final check
  // and before those go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(other_errors.load(), 0);
  clock->advance(120s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(task_events(*sink), logged);
}

TEST(LazyZantoria, ConcurrentFirstGetsMakeOneAttempt) {
  TaskRuntime rt;
  std::atomic<int> attempts{0};
  auto clock = std::make_shared<common::async::ManualClock>();
  LazyZantoria lazy(sqlite_config(clock), [&](ZantoriaConfig cfg)
                        -> boost::asio::awaitable<Result<std::shared_ptr<Zantoria>, ZantoriaError>> {
    ++attempts;
    // The delay keeps the first attempt open so that the other thread's get() can arrive while it
    // is in progress.
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 50ms);
    co_await t.async_wait(boost::asio::use_awaitable);
    cfg.test_mode = true;
    co_return co_await Zantoria::connect(std::move(cfg));
  });
  EXPECT_FALSE(lazy.is_initialized());
  auto a = std::async(std::launch::async, [&] { return rt.run(lazy.get()); });
  auto b = std::async(std::launch::async, [&] { return rt.run(lazy.get()); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra);
  ASSERT_TRUE(rb);
  // Equal pointers show that both callers share one connection, not two equal ones.
  EXPECT_EQ(ra->get(), rb->get());
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_TRUE(lazy.is_initialized());
  // A get() after success returns the stored connection, so the attempt count stays at 1.
  auto again = rt.run(lazy.get());
  EXPECT_EQ(again->get(), ra->get());
  EXPECT_EQ(attempts.load(), 1);
}

TEST(LazyZantoria, AFailedAttemptLeavesTheCellEmptyForTheNext) {
  TaskRuntime rt;
  std::atomic<int> attempts{0};
  const std::string good = temp_sqlite_url();
  // SQLite does not create missing directories, so the first attempt cannot open this path.
  LazyZantoria lazy(ZantoriaConfig::for_url("sqlite:///nonexistent_dir_qv/x/y.db"),
                    [&](ZantoriaConfig cfg) -> boost::asio::awaitable<Result<std::shared_ptr<Zantoria>, ZantoriaError>> {
                      // The database "becomes reachable" from the second attempt on.
                      if (++attempts >= 2) cfg.database_url = good;
                      cfg.test_mode = true;
                      co_return co_await Zantoria::connect(std::move(cfg));
                    });
  EXPECT_FALSE(lazy.is_initialized());
  auto first = rt.run(lazy.get());
  EXPECT_FALSE(first);
  // The failure must not be stored; otherwise the second get() would return it without calling the
  // connect function again, and attempts would stay at 1.
  EXPECT_FALSE(lazy.is_initialized());
  auto second = rt.run(lazy.get());
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(lazy.is_initialized());
  EXPECT_EQ(attempts.load(), 2);
}

}  // namespace
}  // namespace quorvel::zantoria
