/*
 * Measures how much of a connection pool is in use, once at spawn and then from a periodic
 * coroutine. Each sample turns the pool's counts into PoolMetrics, goes to the gauges and the log
 * when the loop took it, and lands in a slot shared by the loop and the handle. A reader-writer
 * lock guards that slot. Two watch channels tie the handle to the loop: one carries the shutdown
 * request in, the other lets the handle wait for the end.
 */
#include "zantoria/monitor/pool_monitor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstdio>
#include <mutex>
#include <utility>
#include <variant>

#include "common/async/periodic_timer.hpp"
#include "common/async/runtime_owner.hpp"
#include "common/log.hpp"
#include "zantoria/observability/query_metrics.hpp"

namespace quorvel::zantoria {

using namespace boost::asio::experimental::awaitable_operators;

PoolMetrics compute_pool_metrics(std::uint32_t open, std::uint32_t idle, std::uint32_t max_connections,
                                 std::uint32_t min_connections) noexcept {
  PoolMetrics m;
  // The counts are unsigned, so a plain subtraction would wrap: open 3 and idle 4 give 0 here, not
  // 4294967295.
  m.active = idle > open ? 0 : open - idle;
  m.idle = idle;
  m.max_connections = max_connections;
  m.min_connections = min_connections;
  if (max_connections == 0) {
    m.utilization_pct = 0.0;
  } else {
    m.utilization_pct = static_cast<double>(m.active) / static_cast<double>(max_connections) * 100.0;
    // More active connections than the maximum still report a full pool: 12 active with a maximum
    // of 10 compute 120 and become 100.
    if (m.utilization_pct > 100.0) m.utilization_pct = 100.0;
  }
  return m;
}

PoolMetrics sample_pool(const common::sql::Pool& pool) {
  const std::uint32_t open = pool.open_connections();
  const std::uint32_t idle = pool.idle_connections();
  const auto& options = pool.options();
  return compute_pool_metrics(open, idle, options.max_connections, options.min_connections);
}

std::string format_utilization(double pct) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", pct);
  return buf;
}

void report_pool_sample(const PoolMetrics& m) {
  // Gauges are recorded before the log level is tested, so they stay current even when the event
  // is filtered out.
  observability::record_pool_gauges(m.active, m.idle, m.utilization_pct);
  common::log::Level level = common::log::Level::Debug;
  const char* message = "Pool metrics snapshot";
  // The thresholds test the unrounded value: 94.96 is logged as a warning although its field
  // prints "95.0".
  if (m.utilization_pct >= 95.0) {
    level = common::log::Level::Error;
    message = "Pool utilization CRITICAL (>= 95%): near exhaustion";
  } else if (m.utilization_pct >= 80.0) {
    level = common::log::Level::Warn;
    message = "Pool utilization HIGH (>= 80%): consider increasing pool size";
  }
  if (!common::log::enabled(level)) return;
  common::log::Fields fields;
  fields.push_back({"active", std::to_string(m.active)});
  fields.push_back({"idle", std::to_string(m.idle)});
  fields.push_back({"max", std::to_string(m.max_connections)});
  fields.push_back({"utilization_pct", format_utilization(m.utilization_pct)});
  common::log::emit(level, kPoolMonitorTarget, message, std::move(fields));
}

namespace {


// The slot type is a template parameter because PoolMonitorHandle::Slot is private: this free
// function cannot name it, but can deduce it from the argument.
template <class SlotT>
boost::asio::awaitable<void> pool_monitor_loop(std::shared_ptr<common::sql::Pool> pool, std::shared_ptr<SlotT> slot,
                                               std::chrono::nanoseconds interval,
                                               std::shared_ptr<common::async::Clock> clock,
                                               common::async::WatchReceiver<bool> shutdown,
                                               common::async::WatchSender<bool> ended) {
  (void)ended;
  co_await run_periodically(*clock, interval, std::move(shutdown), kPoolMonitorTarget,
                            "PoolMonitor received shutdown signal", [&pool, &slot] {
                              if (pool->closed()) {
                                common::log::debug(kPoolMonitorTarget, "PoolMonitor stopping: pool is closed");
                                return false;
                              }
                              const PoolMetrics m = sample_pool(*pool);
                              report_pool_sample(m);
                              // The lock is taken only after sampling and logging, so readers of
                              // metrics() wait for no more than a small struct copy.
                              std::unique_lock lock(slot->mu);
                              slot->metrics = m;
                              return true;
                            });
}

}  // namespace

PoolMetrics PoolMonitorHandle::metrics() const {
  std::shared_lock lock(slot_->mu);
  return slot_->metrics;
}

void PoolMonitorHandle::signal_shutdown() { stopper_.signal(); }

boost::asio::awaitable<void> PoolMonitorHandle::shutdown() { return stopper_.stop(); }

PoolMonitorHandle PoolMonitor::spawn(std::shared_ptr<common::sql::Pool> pool, std::chrono::nanoseconds interval,
                                     const boost::asio::any_io_executor& executor,
                                     std::shared_ptr<common::async::Clock> clock) {
  auto slot = std::make_shared<PoolMonitorHandle::Slot>();
  // Sampling before anything starts gives metrics() a real value as soon as spawn returns. The
  // pool is dereferenced here, so it must not be null.
  slot->metrics = sample_pool(*pool);
  auto [shutdown_tx, shutdown_rx] = common::async::make_watch(false);
  if (interval <= std::chrono::nanoseconds::zero()) {
    // One sample, no loop.
    return PoolMonitorHandle(TaskStopper(std::move(shutdown_tx), std::nullopt), std::move(slot));
  }
  if (!clock) {
    // The deleter does nothing because system_clock() returns a reference to an object this
    // pointer does not own.
    clock = std::shared_ptr<common::async::Clock>(&common::async::system_clock(), [](common::async::Clock*) {});
  }
  auto [ended_tx, join] = TaskJoin::make();
  // The slot is copied into the coroutine and later moved into the handle, so both share one
  // object. Detached discards the coroutine's outcome, which is why its end is tracked through
  // `join`.
  boost::asio::co_spawn(executor,
                        pool_monitor_loop(std::move(pool), slot, interval, std::move(clock), std::move(shutdown_rx),
                                          std::move(ended_tx)),
                        boost::asio::detached);
  return PoolMonitorHandle(
      TaskStopper(std::move(shutdown_tx), std::move(join), common::async::runtime_owner(executor)), std::move(slot));
}

}  // namespace quorvel::zantoria
