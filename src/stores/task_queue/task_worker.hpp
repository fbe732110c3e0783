// TaskWorker: one worker of an SQL task queue. It registers the queue's
// worker, then claims tasks and hands each to a handler, completing the task
// with the run id the handler gives or failing it with the handler's error
// (the task's retry policy then decides), while a TaskHeartbeat keeps the
// worker alive in the registry and, when configured, a TaskReaper returns
// tasks of dead workers and expired reservations.
//
//   TaskWorkerOptions options;
//   options.concurrency = 4;
//   TaskWorker worker(queue, [](core::WorkflowTask t) -> boost::asio::awaitable<TaskOutcome> {
//     co_return std::string("run-1");  // or Err(std::string("boom"))
//   }, options);
//   auto done = co_await worker.run(stop);  // until stop.cancel()
//
// A handler that throws fails its task with "task handler raised: <what>".
// On stop, no new task is claimed; tasks in hand are finished first.
//
// Thread safety: run() once at a time; the counts may be read from any
// thread. Each claim loop runs on a strand of its own, so on an io_context
// run by several threads the handler may be called from several at once.
// The queue, the handler's captures and the clock must outlive run().
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/store_api/task_queue.hpp"
#include "stores/task_queue/task_reaper.hpp"

namespace quorvel::stores {

class SqlxTaskQueue;

// A handled task: the run id that executed it, or the error text it failed with.
using TaskOutcome = Result<std::string, std::string>;
using TaskHandler = std::function<boost::asio::awaitable<TaskOutcome>(core::WorkflowTask)>;

struct TaskWorkerOptions {
  std::size_t concurrency = 1;           // tasks handled at once (at least 1)
  std::vector<std::string> queue_names;  // empty: every queue
  // Wait before claiming again after finding nothing (or a failed claim).
  std::chrono::milliseconds poll_interval{std::chrono::milliseconds(500)};
  std::chrono::milliseconds heartbeat_interval{std::chrono::seconds(10)};
  std::optional<TaskReaperOptions> reaper;  // absent: this worker reaps nothing
};

class TaskWorker {
 public:
  TaskWorker(std::shared_ptr<SqlxTaskQueue> queue, TaskHandler handler, TaskWorkerOptions options = {},
             common::async::Clock& clock = common::async::system_clock());

  // Registers the worker, then works until `stop` is cancelled. Fails only
  // when the registration fails; later failures are logged and retried.
  boost::asio::awaitable<Result<void, core::TaskQueueError>> run(common::async::CancellationToken stop);

  std::int64_t in_flight() const noexcept { return in_flight_.load(std::memory_order_relaxed); }
  std::uint64_t completed() const noexcept { return completed_.load(std::memory_order_relaxed); }
  std::uint64_t failed() const noexcept { return failed_.load(std::memory_order_relaxed); }
  // Tasks returned to pending by this worker's reaper.
  std::uint64_t reclaimed() const noexcept;

 private:
  boost::asio::awaitable<void> claim_loop(common::async::CancellationToken stop);
  // Runs the handler and records its outcome; unless `stop` is cancelled, a
  // completion claims the loop's next task with it, which is returned.
  boost::asio::awaitable<std::optional<core::WorkflowTask>> handle(core::WorkflowTask task,
                                                                   const common::async::CancellationToken& stop);

  std::shared_ptr<SqlxTaskQueue> queue_;
  TaskHandler handler_;
  TaskWorkerOptions options_;
  common::async::Clock& clock_;
  std::unique_ptr<TaskReaper> reaper_;
  std::atomic<std::int64_t> in_flight_{0};
  std::atomic<std::uint64_t> completed_{0};
  std::atomic<std::uint64_t> failed_{0};
};

}  // namespace quorvel::stores
