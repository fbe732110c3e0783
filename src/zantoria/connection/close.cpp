// Closing the database object, its release without close, and the pool
// watchers connect starts.
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <thread>
#include <utility>
#include <vector>

#include "common/async/outside_completion.hpp"
#include "common/async/runtime_mark.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {

namespace {

// Pool::close blocks until every lent connection is back, so it runs on a
// thread of its own and completes on the awaiting coroutine's executor.
boost::asio::awaitable<void> close_pool(std::shared_ptr<common::sql::Pool> pool) {
  auto init = [](auto handler, std::shared_ptr<common::sql::Pool> p) {
    std::thread([p = std::move(p), done = common::async::OutsideCompletion(std::move(handler))]() mutable {
      p->close();
      p.reset();
      done.complete();
    }).detach();
  };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(init, boost::asio::use_awaitable,
                                                                                      std::move(pool));
}

}  // namespace

void Zantoria::start_pool_watchers(const boost::asio::any_io_executor& executor,
                                   const std::shared_ptr<common::async::Clock>& clock) {
  std::lock_guard lock(task_slots_mu_);
  if (config_.enable_pool_monitor) pool_monitor_.emplace(PoolMonitor::spawn(pool_, kPoolMonitorPeriod, executor, clock));
  if (config_.leak_detection_threshold_secs != 0) {
    leak_detector_ = std::make_shared<LeakDetector>(
        std::chrono::seconds(static_cast<std::int64_t>(
            std::min<std::uint64_t>(config_.leak_detection_threshold_secs, std::uint64_t{1} << 40))),
        clock);
    leak_scan_.emplace(LeakDetectorHandle::spawn(leak_detector_, executor));
  }
}

std::shared_ptr<LeakDetector> Zantoria::leak_detector() const {
  std::lock_guard lock(task_slots_mu_);
  return leak_detector_;
}
bool Zantoria::has_leak_scan_task() const {
  std::lock_guard lock(task_slots_mu_);
  return leak_scan_.has_value();
}
bool Zantoria::has_pool_monitor() const {
  std::lock_guard lock(task_slots_mu_);
  return pool_monitor_.has_value();
}
std::optional<PoolMetrics> Zantoria::pool_metrics() const {
  std::lock_guard lock(task_slots_mu_);
  if (!pool_monitor_) return std::nullopt;
  return pool_monitor_->metrics();
}

boost::asio::awaitable<void> Zantoria::close() {
  std::optional<PoolMonitorHandle> monitor;
  {
    std::lock_guard lock(task_slots_mu_);
    monitor.swap(pool_monitor_);
  }
  if (monitor) co_await monitor->shutdown();
  monitor.reset();

  std::optional<LeakDetectorHandle> scan;
  {
    std::lock_guard lock(task_slots_mu_);
    scan.swap(leak_scan_);
  }
  if (scan) co_await scan->stop();
  scan.reset();

  if (lightweight_pool_) co_await close_pool(lightweight_pool_);
  // The refresh and replica health tasks share one stop token: cancelled,
  // not waited for.
  tasks_stop_.cancel();
  if (replica_pool_) co_await close_pool(replica_pool_);
  if (owns_pool_) co_await close_pool(pool_);
}

Zantoria::~Zantoria() {
  if (pool_monitor_) pool_monitor_->signal_shutdown();
  if (leak_scan_) leak_scan_->signal_shutdown();
  tasks_stop_.cancel();
  std::vector<std::shared_ptr<common::sql::Pool>> pools;
  for (const auto* p : {&lightweight_pool_, &replica_pool_}) {
    if (*p && !(*p)->closed()) pools.push_back(*p);
  }
  if (owns_pool_ && pool_ && !pool_->closed()) pools.push_back(pool_);
  // Released on a runtime's thread without close: the pools are closed in
  // the background, since Pool::close waits for lent connections and a
  // destructor must not block a runtime. A plain thread of its own, not a
  // task on that runtime: the runtime may be torn down before the last
  // connection is back, and nothing must post into it afterwards.
  if (common::async::current_runtime().io == nullptr || pools.empty()) return;  // the pools go with their last reference
  try {
    std::thread([pools = std::move(pools)]() mutable {
      for (auto& pool : pools) pool->close();
    }).detach();
  } catch (...) {
    // No thread to be had: the pools then go with their last reference.
  }
}

}  // namespace quorvel::zantoria
