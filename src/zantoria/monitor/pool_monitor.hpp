// PoolMonitor: a background task that samples a connection pool at a fixed
// interval, keeps the latest sample for callers (PoolMonitorHandle::metrics),
// feeds the pool gauges and logs when the pool nears exhaustion: ERROR at
// 95 % or more, WARN at 80 % or more, DEBUG below, at every tick (no
// hysteresis). It only observes the pool.
//
//   auto monitor = PoolMonitor::spawn(pool, std::chrono::seconds(5), executor, clock);
//   PoolMetrics now = monitor.metrics();  // the first sample, taken by spawn
//   co_await monitor.shutdown();
//
// An interval of zero takes the first sample and starts no loop (a timer of
// period zero would spin): metrics() keeps that sample.
//
// Thread safety: metrics() may be called from any thread; shutdown() by one
// caller at a time.
//
// An interval of 0 takes one sample and starts no task. While the monitor
// waits for its tick the io_context never runs dry: run it until the work
// completes, or turn the monitor off.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "common/sql/pool.hpp"
#include "zantoria/leak/leak_detector.hpp"

namespace quorvel::zantoria {

inline constexpr const char* kPoolMonitorTarget = "quorvel_zantoria::pool_monitor";
inline constexpr std::chrono::seconds kPoolMonitorPeriod{5};

struct PoolMetrics {
  std::uint32_t active = 0;
  std::uint32_t idle = 0;
  std::uint32_t max_connections = 0;
  std::uint32_t min_connections = 0;
  double utilization_pct = 0.0;
};

// One sample from the two counts (read separately, so idle may exceed open
// for a moment: active is then 0) and the pool's bounds.
PoolMetrics compute_pool_metrics(std::uint32_t open, std::uint32_t idle, std::uint32_t max_connections,
                                 std::uint32_t min_connections) noexcept;
PoolMetrics sample_pool(const common::sql::Pool& pool);
// The percentage with one digit after the point: 81.34 -> "81.3".
std::string format_utilization(double pct);
// Gauges and the one event of a tick for `m`.
void report_pool_sample(const PoolMetrics& m);

class PoolMonitorHandle {
 public:
  PoolMonitorHandle(PoolMonitorHandle&&) noexcept = default;
  PoolMonitorHandle& operator=(PoolMonitorHandle&&) noexcept = default;

  PoolMetrics metrics() const;
  // Sets the shutdown signal, then waits until the task has ended; its
  // outcome is ignored. A second call returns at once.
  boost::asio::awaitable<void> shutdown();
  // Sets the shutdown signal without waiting (nothing when the task ended).
  void signal_shutdown();

 private:
  friend struct PoolMonitor;
  struct Slot {
    mutable std::shared_mutex mu;
    PoolMetrics metrics;
  };
  PoolMonitorHandle(TaskStopper stopper, std::shared_ptr<Slot> slot)
      : stopper_(std::move(stopper)), slot_(std::move(slot)) {}

  TaskStopper stopper_;
  std::shared_ptr<Slot> slot_;
};

struct PoolMonitor {
  // Takes the first sample and starts the task on `executor`. `clock` (null:
  // the system clock) must outlive the task.
  static PoolMonitorHandle spawn(std::shared_ptr<common::sql::Pool> pool, std::chrono::nanoseconds interval,
                                 const boost::asio::any_io_executor& executor,
                                 std::shared_ptr<common::async::Clock> clock = nullptr);
};

}  // namespace quorvel::zantoria
