/*
 * Runs a timed loop that waits one interval, looks at the stop token, sends a heartbeat through
 * the queue and counts it as sent or failed. The waiting is split out as a free function because
 * the reaper and the worker's claim loops need the same wait, cut short by cancellation.
 */
#include "stores/task_queue/task_heartbeat.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <utility>

#include "common/async/on_strand.hpp"
#include "common/log.hpp"
#include "core/store_api/store_log.hpp"
#include "stores/task_queue/sql_task_queue.hpp"

namespace quorvel::stores {

boost::asio::awaitable<void> pause_unless_stopped(common::async::Clock& clock, std::chrono::milliseconds d,
                                                  const common::async::CancellationToken& stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (stop.is_cancelled()) co_return;
  // Whoever runs the loop, its race runs on a strand.
  co_await common::async::on_strand(stop.cancelled() || clock.sleep_for(d));
}

TaskHeartbeat::TaskHeartbeat(std::shared_ptr<SqlxTaskQueue> queue, std::chrono::milliseconds interval,
                             std::function<std::int64_t()> task_count, common::async::Clock& clock)
    : queue_(std::move(queue)), interval_(interval), task_count_(std::move(task_count)), clock_(clock) {}

boost::asio::awaitable<void> TaskHeartbeat::run(common::async::CancellationToken stop) {
  for (;;) {
    co_await pause_unless_stopped(clock_, interval_, stop);
    // The wait ends the same way whether the interval ran out or stop fired, so the token is read
    // again; otherwise a stopped loop would send one more heartbeat.
    if (stop.is_cancelled()) co_return;
    // Calling an empty std::function would throw, hence the test. The count is taken afresh for
    // each heartbeat.
    auto beat = co_await queue_->heartbeat(task_count_ ? task_count_() : 0);
    if (beat) {
      sent_.fetch_add(1, std::memory_order_relaxed);
    } else {
      failed_.fetch_add(1, std::memory_order_relaxed);
      common::log::warn(core::store_log::kTaskQueueTarget, "task queue heartbeat failed",
                        {{"worker_id", queue_->worker_id()}, {"error", beat.error().to_string()}});
    }
  }
}

}  // namespace quorvel::stores
