/*
 * Checks how the use of a connection pool is measured, graded and logged, first through plain
 * functions and then through a background task that samples a SQLite pool. A sample turns
 * connection counts into an active count and a percentage, and the percentage selects the log
 * message and level. Most task tests drive a manual clock: they wait until the task sleeps on it,
 * advance it by one interval, then look at the captured log and at the metrics kept by the handle.
 * The last test uses real time and several workers to race shutdown against ticks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/sql/pool.hpp"
#include "connection_tasks_util.hpp"
#include "support/temp_dir.hpp"
#include "watchers_test_util.hpp"
#include "zantoria/monitor/pool_monitor.hpp"

namespace quorvel::zantoria {
namespace {

using namespace std::chrono_literals;
using testing::TaskRuntime;
using testing::eventually;
using testing::field_of;

constexpr const char* kHigh = "Pool utilization HIGH (>= 80%): consider increasing pool size";
constexpr const char* kCritical = "Pool utilization CRITICAL (>= 95%): near exhaustion";
constexpr const char* kSnapshot = "Pool metrics snapshot";

std::string temp_sqlite_url() { return quorvel::testing::temp_sqlite_url("monitor"); }

// Opens a pool over a temporary database with the given upper limit. A failure is recorded and
// returned as null, so each caller asserts on the pointer before using it.
std::shared_ptr<common::sql::Pool> sqlite_pool(std::uint32_t max) {
  common::sql::PoolOptions o;
  o.max_connections = max;
  auto pool = common::sql::Pool::open(temp_sqlite_url(), o);
  EXPECT_TRUE(pool) << (pool ? "" : pool.error().message);
  return pool ? *pool : nullptr;
}

TEST(PoolMonitorSample, ComputesActiveAndUtilisation) {
  struct Case {
    std::uint32_t open, idle, max;
    std::uint32_t active;
    double pct;
  };
  // Active is open minus idle, and the percentage is active over max: 8 open and 1 idle of 10 give
  // 7 and 70. With 3 open and 5 idle the result is 0, where a plain unsigned subtraction would
  // wrap round. A max of 0 gives 0 percent without dividing, and 25 of 10 is capped at 100 percent
  // while active stays 25.
  const Case cases[] = {
      {8, 0, 10, 8, 80.0},   {10, 0, 10, 10, 100.0}, {8, 1, 10, 7, 70.0},  {0, 0, 0, 0, 0.0},
      {3, 5, 10, 0, 0.0},    {25, 0, 10, 25, 100.0}, {9, 0, 10, 9, 90.0},
  };
  for (const Case& c : cases) {
    const PoolMetrics m = compute_pool_metrics(c.open, c.idle, c.max, 2);
    EXPECT_EQ(m.active, c.active) << c.open << "/" << c.idle << "/" << c.max;
    EXPECT_DOUBLE_EQ(m.utilization_pct, c.pct) << c.open << "/" << c.idle << "/" << c.max;
    EXPECT_EQ(m.max_connections, c.max);
    EXPECT_EQ(m.min_connections, 2u);
  }
}

TEST(PoolMonitorSample, LevelFollowsTheThresholdsAndPrintsOneDecimal) {
  struct Case {
    PoolMetrics m;
    const char* message;
    common::log::Level level;
    const char* pct_text;
  };
  // A maximum of 1000 gives steps of a tenth of a percent, which puts cases right beside each
  // threshold. 799 is 79.9 and still a snapshot, while 800 is 80.0 and already high; 949 and 950
  // do the same for critical. Both limits therefore belong to the upper level.
  const Case cases[] = {
      {compute_pool_metrics(799, 0, 1000, 0), kSnapshot, common::log::Level::Debug, "79.9"},
      {compute_pool_metrics(800, 0, 1000, 0), kHigh, common::log::Level::Warn, "80.0"},
      {compute_pool_metrics(949, 0, 1000, 0), kHigh, common::log::Level::Warn, "94.9"},
      {compute_pool_metrics(950, 0, 1000, 0), kCritical, common::log::Level::Error, "95.0"},
      {compute_pool_metrics(10, 0, 10, 0), kCritical, common::log::Level::Error, "100.0"},
      {compute_pool_metrics(0, 0, 0, 0), kSnapshot, common::log::Level::Debug, "0.0"},
  };
  for (const Case& c : cases) {
    // A new sink for each case keeps the expected count at one, since each of the three messages
    // occurs in two of the cases.
    auto sink = common::log::CaptureSink::install();
    report_pool_sample(c.m);
    auto events = sink->find(c.message);
    ASSERT_EQ(events.size(), 1u) << c.pct_text;
    EXPECT_EQ(events[0].level, c.level);
    EXPECT_EQ(events[0].target, "quorvel_zantoria::pool_monitor");
    EXPECT_EQ(field_of(events[0], "utilization_pct"), c.pct_text);
    EXPECT_EQ(field_of(events[0], "active"), std::to_string(c.m.active));
    EXPECT_EQ(field_of(events[0], "max"), std::to_string(c.m.max_connections));
  }
  EXPECT_EQ(format_utilization(81.34), "81.3");
  EXPECT_EQ(format_utilization(100.0), "100.0");
}

TEST(PoolMonitorTask, SamplesAtSpawnAndWarnsAtEachTick) {
  auto sink = common::log::CaptureSink::install();
  auto pool = sqlite_pool(10);
  ASSERT_TRUE(pool);
  // The leases stay in this vector so that their connections remain in use. Eight held of ten make
  // the 80 percent at which the warning starts.
  std::vector<common::sql::Pool::Lease> held;
  for (int i = 0; i < 8; ++i) held.push_back(std::move(*pool->acquire()));
  auto clock = std::make_shared<common::async::ManualClock>();
  TaskRuntime rt;
  auto handle = PoolMonitor::spawn(pool, 5s, rt.io().get_executor(), clock);
  // The first sample is there before any tick.
  PoolMetrics first = handle.metrics();
  EXPECT_EQ(first.active, 8u);
  EXPECT_EQ(first.max_connections, 10u);
  EXPECT_DOUBLE_EQ(first.utilization_pct, 80.0);
  // The clock may be advanced only once the task sleeps on it. An advance made earlier would pass
  // before the wait was set up, and the tick would not come.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));

  clock->advance(5s);
  ASSERT_TRUE(eventually([&] { return sink->find(kHigh).size() == 1; }));
  EXPECT_EQ(field_of(sink->find(kHigh)[0], "active"), "8");
  EXPECT_EQ(field_of(sink->find(kHigh)[0], "utilization_pct"), "80.0");

  held.push_back(std::move(*pool->acquire()));
  held.push_back(std::move(*pool->acquire()));
  // The log entry of the first tick can appear before the task has gone back to sleep, so the wait
  // is repeated before the clock moves again.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  clock->advance(5s);
  ASSERT_TRUE(eventually([&] { return sink->find(kCritical).size() == 1; }));
  EXPECT_EQ(field_of(sink->find(kCritical)[0], "utilization_pct"), "100.0");
  ASSERT_TRUE(eventually([&] { return handle.metrics().active == 10; }));

  rt.run(testing::done_of(handle.shutdown()));
  EXPECT_EQ(sink->find("PoolMonitor received shutdown signal").size(), 1u);
  rt.run(testing::done_of(handle.shutdown()));  // the second returns at once
  EXPECT_EQ(handle.metrics().active, 10u);
}

TEST(PoolMonitorTask, AClosedPoolEndsTheTaskAndKeepsTheLastSample) {
  auto sink = common::log::CaptureSink::install();
  auto pool = sqlite_pool(4);
  ASSERT_TRUE(pool);
  auto clock = std::make_shared<common::async::ManualClock>();
  TaskRuntime rt;
  auto handle = PoolMonitor::spawn(pool, 5s, rt.io().get_executor(), clock);
  const PoolMetrics before = handle.metrics();
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  // The pool is closed while the task sleeps, and the advance then gives the task a tick on which
  // to find it closed.
  pool->close();
  clock->advance(5s);
  ASSERT_TRUE(eventually([&] { return sink->find("PoolMonitor stopping: pool is closed").size() == 1; }));
  rt.run(testing::done_of(handle.shutdown()));  // the ended task is collected at once
  // The task had already ended by itself, so the later shutdown call finds nothing to signal and
  // logs no such message.
  EXPECT_TRUE(sink->find("PoolMonitor received shutdown signal").empty());
  EXPECT_EQ(handle.metrics().idle, before.idle);
  EXPECT_EQ(handle.metrics().max_connections, 4u);
}

TEST(PoolMonitorTask, ZeroIntervalTakesOneSampleAndStartsNoLoop) {
  auto sink = common::log::CaptureSink::install();
  auto pool = sqlite_pool(5);
  ASSERT_TRUE(pool);
  // Held before the spawn, because a zero interval allows just the one sample: 1 of 5 in use is 20
  // percent.
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);
  auto clock = std::make_shared<common::async::ManualClock>();
  TaskRuntime rt;
  auto handle = PoolMonitor::spawn(pool, 0s, rt.io().get_executor(), clock);
  EXPECT_EQ(handle.metrics().active, 1u);
  EXPECT_DOUBLE_EQ(handle.metrics().utilization_pct, 20.0);
  // No sleeper on the clock means that no loop is waiting for a tick. The check at the end adds
  // that the single sample was not logged either.
  EXPECT_EQ(clock->sleepers(), 0u);
  rt.run(testing::done_of(handle.shutdown()));
  for (const auto& e : sink->events()) EXPECT_NE(e.target, "quorvel_zantoria::pool_monitor") << e.message;
}

// A tick every microsecond on four workers: a shutdown signal lands again
// and again beside a tick's completion, and the task's `shutdown || tick`
// race must neither lose the signal (the shutdown would never end) nor free
// the losing wait under its cancellation (a crash, or a report under the
// sanitizers). Half the handles are dropped instead of shut down.
TEST(PoolMonitorTask, ShutdownAndDropEndTheTaskWhileTicksRaceThemOnSeveralWorkers) {
  auto pool = sqlite_pool(2);
  ASSERT_TRUE(pool);
  TaskRuntime rt(4);
  // The fixed seed repeats the same pauses of 0 to 199 microseconds in each run, though the
  // interleaving of the threads still varies.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    auto handle = PoolMonitor::spawn(pool, 1us, rt.io().get_executor());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
    if (i % 2 == 1) continue;  // dropped: its stopper closes the signal
    if (!rt.run_within(testing::done_of(handle.shutdown()), 20s)) {
      // The workers are stopped before FAIL returns from the test, so a task that hangs does not
      // go on running during the clean-up.
      rt.io().stop();
      FAIL() << "shutdown " << i << " never ended";
    }
  }
}

}  // namespace
}  // namespace quorvel::zantoria
