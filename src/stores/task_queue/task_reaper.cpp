/*
 * Runs reaping rounds against the queue, one at once and then one after each wait, until stopped.
 * A round adds to the shared atomic count as it goes, while its own return value carries the total
 * only if each step succeeded.
 */
#include "stores/task_queue/task_reaper.hpp"

#include <utility>

#include "common/log.hpp"
#include "core/store_api/store_log.hpp"
#include "stores/task_queue/sql_task_queue.hpp"
#include "stores/task_queue/task_heartbeat.hpp"

namespace quorvel::stores {

TaskReaper::TaskReaper(std::shared_ptr<SqlxTaskQueue> queue, TaskReaperOptions options, common::async::Clock& clock)
    : queue_(std::move(queue)), options_(options), clock_(clock) {}

boost::asio::awaitable<Result<std::uint64_t, core::TaskQueueError>> TaskReaper::tick() {
  using Out = Result<std::uint64_t, core::TaskQueueError>;
  auto dead = co_await queue_->reap_dead_workers(options_.dead_after_secs);
  if (!dead) co_return Out(Err(std::move(dead).error()));
  std::uint64_t total = *dead;
  // Counted before the next step can fail: with 3 tasks returned here and an error below,
  // reclaimed() grows by 3 although tick() gives only the error.
  reclaimed_.fetch_add(*dead, std::memory_order_relaxed);
  if (options_.reap_timed_out) {
    auto expired = co_await queue_->reap_timed_out_tasks();
    if (!expired) co_return Out(Err(std::move(expired).error()));
    total += *expired;
    reclaimed_.fetch_add(*expired, std::memory_order_relaxed);
  }
  co_return Out(total);
}

boost::asio::awaitable<void> TaskReaper::run(common::async::CancellationToken stop) {
  while (!stop.is_cancelled()) {
    if (auto round = co_await tick(); !round) {
      common::log::warn(core::store_log::kTaskQueueTarget, "task queue reaper round failed",
                        {{"error", round.error().to_string()}});
    }
    // A failed round waits too, so a lasting error does not make the loop spin.
    co_await pause_unless_stopped(clock_, options_.interval, stop);
  }
}

}  // namespace quorvel::stores
