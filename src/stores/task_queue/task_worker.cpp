/*
 * Registers the worker, then runs a heartbeat loop, an optional reaper loop and a number of claim
 * loops side by side until all have ended. A claim loop passes one task at a time to the handling
 * step, which records the outcome and may bring back the next task, so a busy loop need not make a
 * separate claim. The loops share the queue and a few atomic counters, and the in-flight counter
 * also feeds the heartbeat.
 */
#include "stores/task_queue/task_worker.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <utility>

#include "common/log.hpp"
#include "core/store_api/store_log.hpp"
#include "stores/task_queue/sql_task_queue.hpp"
#include "stores/task_queue/task_heartbeat.hpp"

namespace quorvel::stores {

namespace asio = boost::asio;

namespace {

void warn_task_failure(std::string_view message, const std::string& task_id, const core::TaskQueueError& error) {
  common::log::warn(core::store_log::kTaskQueueTarget, message,
                    {{"task_id", task_id}, {"error", error.to_string()}});
}

}  // namespace

TaskWorker::TaskWorker(std::shared_ptr<SqlxTaskQueue> queue, TaskHandler handler, TaskWorkerOptions options,
                       common::async::Clock& clock)
    : queue_(std::move(queue)), handler_(std::move(handler)), options_(std::move(options)), clock_(clock) {
  // With 0 claim loops the worker would send heartbeats but never take a task, so 0 becomes 1.
  options_.concurrency = std::max<std::size_t>(options_.concurrency, 1);
  // Uses the members, because the queue parameter has already been moved from.
  if (options_.reaper) reaper_ = std::make_unique<TaskReaper>(queue_, *options_.reaper, clock_);
}

std::uint64_t TaskWorker::reclaimed() const noexcept { return reaper_ ? reaper_->reclaimed() : 0; }

asio::awaitable<Result<void, core::TaskQueueError>> TaskWorker::run(common::async::CancellationToken stop) {
  // This comes before any loop exists, so a failed registration returns with nothing to wind down.
  if (auto registered = co_await queue_->register_worker(); !registered) co_return registered;

  // Lives in this coroutine's frame and is used by reference from its loop; waiting for all loops
  // below keeps it alive long enough.
  TaskHeartbeat heartbeat(queue_, options_.heartbeat_interval, [this] { return in_flight(); }, clock_);
  // A strand per loop: each races its waits against `stop`, and a race's
  // two sides must not run on two threads at once; the loops share nothing
  // else but atomics, so an io_context run by several threads runs several
  // loops at once.
  const auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(asio::make_strand(ex), heartbeat.run(stop), asio::deferred));
  std::vector<Op> loops;
  // A deferred operation does not start here; the loops start together when the group is awaited.
  loops.push_back(asio::co_spawn(asio::make_strand(ex), heartbeat.run(stop), asio::deferred));
  if (reaper_) loops.push_back(asio::co_spawn(asio::make_strand(ex), reaper_->run(stop), asio::deferred));
  for (std::size_t i = 0; i < options_.concurrency; ++i) {
    loops.push_back(asio::co_spawn(asio::make_strand(ex), claim_loop(stop), asio::deferred));
  }
  // Waiting for all, not for the first, lets each claim loop finish the task it holds after stop
  // is cancelled.
  co_await asio::experimental::make_parallel_group(std::move(loops))
      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  co_return Result<void, core::TaskQueueError>{};
}

asio::awaitable<void> TaskWorker::claim_loop(common::async::CancellationToken stop) {
  // A task claimed together with the last completion is handled even when
  // stop came meanwhile: it is this worker's already.
  std::optional<core::WorkflowTask> next;
  while (next || !stop.is_cancelled()) {
    if (!next) {
      auto claimed = co_await queue_->claim_from_queues(queue_->worker_id(), options_.queue_names);
      if (!claimed) {
        common::log::warn(core::store_log::kTaskQueueTarget, "task queue claim failed",
                          {{"worker_id", queue_->worker_id()}, {"error", claimed.error().to_string()}});
      }
      // A failed claim and an empty queue are treated alike: pause, then test the loop condition
      // again. Cancelling stop cuts the pause short, and as next is empty the loop then ends.
      if (!claimed || !*claimed) {
        co_await pause_unless_stopped(clock_, options_.poll_interval, stop);
        continue;
      }
      next = std::move(*claimed);
    }
    core::WorkflowTask task = std::move(*next);
    next.reset();
    // A task returned here skips the claim above on the next pass; an empty result sends the loop
    // back to claiming, without a pause first.
    next = co_await handle(std::move(task), stop);
  }
}

asio::awaitable<std::optional<core::WorkflowTask>> TaskWorker::handle(core::WorkflowTask task,
                                                                     const common::async::CancellationToken& stop) {
  in_flight_.fetch_add(1, std::memory_order_relaxed);
  // Copied first, since the task is moved into the handler and its id is still needed to record
  // the outcome.
  std::string task_id = task.task_id;
  TaskOutcome outcome = Err(std::string());
  try {
    outcome = co_await handler_(std::move(task));
  } catch (const std::exception& e) {
    // co_await is not allowed inside a catch block, so the exception is only turned into an error
    // text here and the queue is told further down.
    outcome = Err("task handler raised: " + std::string(e.what()));
  } catch (...) {
    outcome = Err(std::string("task handler raised: unknown exception"));
  }
  std::optional<core::WorkflowTask> next;
  // Stop is read after the handler has returned. If it was cancelled during a long handler, the
  // task is still completed, but through the branch that claims nothing new.
  if (outcome && !stop.is_cancelled()) {
    auto both = co_await queue_->complete_and_claim(task_id, std::move(outcome).value(), options_.queue_names);
    // The two halves are checked separately: a completion can fail while a next task was still
    // claimed, and that task must be passed on because this worker now holds it.
    if (both.completed) {
      completed_.fetch_add(1, std::memory_order_relaxed);
    } else {
      warn_task_failure("task queue complete failed", task_id, both.completed.error());
    }
    if (!both.next) {
      common::log::warn(core::store_log::kTaskQueueTarget, "task queue claim failed",
                        {{"worker_id", queue_->worker_id()}, {"error", both.next.error().to_string()}});
    } else {
      next = std::move(*both.next);
    }
  } else if (outcome) {
    if (auto done = co_await queue_->complete(task_id, std::move(outcome).value()); done) {
      completed_.fetch_add(1, std::memory_order_relaxed);
    } else {
      warn_task_failure("task queue complete failed", task_id, done.error());
    }
  } else {
    // Counts handler failures, whether or not the queue then accepts the failure; completed_ grows
    // only after the queue has confirmed the completion.
    failed_.fetch_add(1, std::memory_order_relaxed);
    if (auto done = co_await queue_->fail(task_id, std::move(outcome).error()); !done) {
      warn_task_failure("task queue fail failed", task_id, done.error());
    }
  }
  // Lowered only after the queue call, so a heartbeat sent while the outcome is being recorded
  // still counts this task. A returned next task is counted once handle() is entered for it.
  in_flight_.fetch_sub(1, std::memory_order_relaxed);
  co_return next;
}

}  // namespace quorvel::stores
