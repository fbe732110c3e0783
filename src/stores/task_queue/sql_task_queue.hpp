// SqlxTaskQueue: the TaskQueue whose tasks live in the table `_quorvel_tasks`,
// shared by worker processes on any number of hosts, on PostgreSQL or SQLite
// (any other backend gets the SQLite statements).
//
// Each queue object acts for one worker: it is built with that worker's id,
// and complete, fail and extend_visibility act only on tasks this worker
// holds. A claim reserves its task for `visibility_timeout_secs`; the two
// reapers return tasks of silent workers and expired reservations to the
// queue. The worker registry `_quorvel_workers` backs register_worker,
// heartbeat and reap_dead_workers. Nothing here runs on a timer: the owner
// calls heartbeat and the reapers (task_heartbeat.hpp, task_reaper.hpp and
// task_worker.hpp do it on timers).
//
// Claims: on PostgreSQL one UPDATE whose subquery takes the first visible
// pending task FOR UPDATE SKIP LOCKED; elsewhere a SELECT, then a
// compare-and-set UPDATE guarded by status = 'pending'. A lost
// compare-and-set tries the next candidate, so a claim answers "none" only
// when no visible pending task was left. Order: lowest priority first, then
// earliest submission.
//
// Stored JSON: a task whose inputs, metadata or policy would not read back
// as they are (non-finite floats, bytes, text that is not UTF-8, nesting past
// the JSON reader's depth) is refused at submit (core::stored_task_json). A claimed row that still cannot be decoded is marked failed with
// the decoding message (and the claim answers that error), so it is never
// claimed again.
//
// Every statement failure is TaskQueueError::Backend "<class>: task queue
// <label> failed" (task_queue_driver_error in sql_task_queue_errors.hpp);
// driver texts go redacted to the error log only. Times are whole-second UTC
// texts from the injected clock; hosts sharing a database need UTC clocks in
// step.
//
// Thread safety: every operation may run concurrently, from any number of
// coroutines and threads and processes; each statement runs on its own pooled
// connection. On PostgreSQL the claim and the completion (the hot path) are
// sent and read without blocking on the caller's io_context
// (Pool::statement); every other statement runs on the pool's threads, off
// it. Call initialize() once before any other operation.
//
// complete_and_claim runs the completion's CTE before the claim looks at any
// row: a claim whose snapshot saw another worker's running task as pending
// keeps that row locked to its commit, so two workers could otherwise wait
// on each other's completions.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "core/store_api/task_queue.hpp"

namespace quorvel::common::sql {
class Pool;
}
namespace quorvel::stores::task_row {
struct RawTask;
}

namespace quorvel::stores {

// The statements that create the two tables, sent unchanged to every backend.
extern const std::string_view kTasksTableSql;
extern const std::string_view kWorkersTableSql;

class SqlxTaskQueue final : public core::TaskQueue {
 public:
  static constexpr std::uint64_t kDefaultVisibilityTimeoutSecs = 1800;

  // No database access; call initialize() next. `clock` stamps every time
  // text and paces the pending-limit cache; it must outlive the queue.
  SqlxTaskQueue(std::shared_ptr<common::sql::Pool> pool, std::string worker_id,
                std::uint64_t visibility_timeout_secs = kDefaultVisibilityTimeoutSecs,
                const common::async::Clock& clock = common::async::system_clock());
  ~SqlxTaskQueue() override;

  // Detects the backend and creates or upgrades both tables and their
  // indexes; safe to repeat and to run from several processes at once.
  boost::asio::awaitable<Result<void, core::TaskQueueError>> initialize();

  // A limit on pending tasks checked by submit (QueueFull carries it); the
  // count is re-read at most once a second, so a burst may pass it. Absent
  // (the default): no limit. Set it before sharing the queue.
  void set_max_pending(std::optional<std::size_t> limit) noexcept { max_pending_ = limit; }
  std::optional<std::size_t> max_pending() const noexcept { return max_pending_; }

  const std::string& worker_id() const noexcept { return worker_id_; }
  std::uint64_t visibility_timeout_secs() const noexcept { return visibility_timeout_secs_; }
  // False until initialize() has found PostgreSQL.
  bool is_postgres() const noexcept { return is_postgres_.load(std::memory_order_acquire); }
  const std::shared_ptr<common::sql::Pool>& pool() const noexcept { return pool_; }

  // An id already in the table fails with Backend "<class>: task queue
  // submit failed: a task with this id already exists" (class
  // constraint_violation on PostgreSQL, backend_error on SQLite).
  boost::asio::awaitable<Result<void, core::TaskQueueError>> submit(core::WorkflowTask task) override;
  boost::asio::awaitable<Result<std::optional<core::WorkflowTask>, core::TaskQueueError>> claim_from_queues(
      std::string worker_id, std::vector<std::string> queue_names) override;
  // Only a task running for this queue's worker; otherwise TaskNotFound, or
  // InvalidTransition "expected Running, got <stored status>".
  boost::asio::awaitable<Result<void, core::TaskQueueError>> complete(std::string task_id,
                                                                      std::string run_id) override;
  // As complete; a retry whose update finds the task no longer running for
  // this worker is InvalidTransition "retry transition lost race — task no
  // longer running for this worker".
  boost::asio::awaitable<Result<std::optional<std::uint32_t>, core::TaskQueueError>> fail(
      std::string task_id, std::string error) override;
  // What complete_and_claim gives: the completion's outcome, as complete()
  // reports it, and the next task claimed, as claim_from_queues() would.
  struct CompletedAndClaimed {
    Result<void, core::TaskQueueError> completed;
    Result<std::optional<core::WorkflowTask>, core::TaskQueueError> next;
  };
  // Completes `task_id` and claims the next task from `queue_names` (all
  // queues when empty) for this queue's worker. On PostgreSQL both are one
  // statement, one round trip and one commit: both happen or neither (a
  // failed statement reports the completion failed and nothing claimed).
  // Elsewhere complete(), then claim_from_queues().
  boost::asio::awaitable<CompletedAndClaimed> complete_and_claim(std::string task_id, std::string run_id,
                                                                 std::vector<std::string> queue_names);
  // Never fails on bad stored JSON: empty maps and no policy stand in.
  boost::asio::awaitable<Result<std::optional<core::TaskEntry>, core::TaskQueueError>> status(
      std::string task_id) override;
  // Pending rows of every queue, those waiting out a retry delay included.
  boost::asio::awaitable<Result<std::size_t, core::TaskQueueError>> pending_count() override;

  // ---- Worker registry and reservations (sql_task_queue_workers.cpp) ----

  // Records this worker as active, with the host name ($HOSTNAME, else
  // $HOST, else "unknown") and the process id. Re-registering on SQLite
  // replaces the row; on PostgreSQL it keeps started_at and task_count.
  boost::asio::awaitable<Result<void, core::TaskQueueError>> register_worker();
  // Refreshes this worker's last_heartbeat and task_count; a worker that is
  // not registered changes nothing, which is no error.
  boost::asio::awaitable<Result<void, core::TaskQueueError>> heartbeat(std::int64_t task_count);
  // Moves the reservation of a task running for this worker to now plus
  // `additional_secs`; TaskNotFound when no such task is running for it.
  boost::asio::awaitable<Result<void, core::TaskQueueError>> extend_visibility(std::string task_id,
                                                                               std::uint64_t additional_secs);
  // In one transaction: marks dead every active worker whose last heartbeat
  // is more than `timeout_secs` old, returns their running tasks to pending
  // (attempt kept) and deletes their rows. Gives the number of tasks returned.
  boost::asio::awaitable<Result<std::uint64_t, core::TaskQueueError>> reap_dead_workers(std::uint64_t timeout_secs);
  // Returns every running task whose reservation ended before the current
  // second to pending. Gives the number of tasks returned.
  boost::asio::awaitable<Result<std::uint64_t, core::TaskQueueError>> reap_timed_out_tasks();

 private:
  struct DepthCache {
    std::mutex mu;
    std::optional<common::async::SteadyTime> refreshed_at;
    std::int64_t depth = 0;
  };

  boost::asio::awaitable<Result<void, core::TaskQueueError>> check_pending_limit(std::size_t limit);
  // A claimed row as a task; one that cannot be decoded is marked failed
  // with the reason, which is the error.
  boost::asio::awaitable<Result<std::optional<core::WorkflowTask>, core::TaskQueueError>> accept_claimed(
      std::string worker_id, task_row::RawTask raw, std::string_view label);
  // Why a guarded update of `task_id` changed no row: TaskNotFound, or
  // InvalidTransition with the status it has; a failed read is the
  // "status_check" driver error.
  boost::asio::awaitable<core::TaskQueueError> refusal(std::string task_id);

  std::optional<std::size_t> max_pending_;
  std::string worker_id_;
  std::shared_ptr<common::sql::Pool> pool_;
  std::shared_ptr<DepthCache> depth_cache_;
  std::uint64_t visibility_timeout_secs_;
  std::atomic<bool> is_postgres_{false};
  const common::async::Clock& clock_;
};

}  // namespace quorvel::stores
