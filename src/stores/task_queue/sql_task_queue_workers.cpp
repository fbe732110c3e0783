// The worker registry, reservations and reapers of SqlxTaskQueue.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "common/sql/pool.hpp"
#include "core/store_api/store_log.hpp"
#include "stores/sql_support/sql_store_support.hpp"
#include "stores/task_queue/sql_task_queue.hpp"
#include "stores/task_queue/sql_task_queue_errors.hpp"

namespace quorvel::stores {

namespace sql = common::sql;
using core::TaskQueueError;

namespace {

using Statement = sql_support::DialectStatement;

// The first text is the SQLite one, the second the PostgreSQL one. SQLite numbers each plain ?
// separately, so the current time takes two parameters there, while PostgreSQL uses $4 for both
// started_at and last_heartbeat. The conflict branch leaves out metadata as well, so a registered
// worker keeps what is stored there.
constexpr Statement kRegisterWorker = {
    "INSERT OR REPLACE INTO _quorvel_workers (worker_id, hostname, pid, started_at, last_heartbeat, status, "
    "task_count, metadata) VALUES (?, ?, ?, ?, ?, 'active', 0, '{}')",
    "INSERT INTO _quorvel_workers (worker_id, hostname, pid, started_at, last_heartbeat, status, task_count, "
    "metadata) VALUES ($1, $2, $3, $4, $4, 'active', 0, '{}') ON CONFLICT(worker_id) DO UPDATE SET hostname = $2, "
    "pid = $3, last_heartbeat = $4, status = 'active'"};

// Both texts take their parameters in the same order, so one bind sequence serves both. Status is
// left alone: a heartbeat never turns a dead row active again.
constexpr Statement kHeartbeat = {
    "UPDATE _quorvel_workers SET last_heartbeat = ?, task_count = ? WHERE worker_id = ?",
    "UPDATE _quorvel_workers SET last_heartbeat = $1, task_count = $2 WHERE worker_id = $3"};

// The status and worker_id guards keep a worker from prolonging a task that was returned to the
// queue and perhaps claimed by another worker since.
constexpr Statement kExtendVisibility = {
    "UPDATE _quorvel_tasks SET visibility_timeout = ? WHERE task_id = ? AND status = 'running' AND worker_id = ?",
    "UPDATE _quorvel_tasks SET visibility_timeout = $1 WHERE task_id = $2 AND status = 'running' AND "
    "worker_id = $3"};

// Times are compared as texts, which works only while every writer uses the same fixed format.
// With a 60 second timeout at 12:01:00 the cutoff is 12:00:00: a heartbeat of 11:59:59 is dead,
// one of exactly 12:00:00 still counts as alive.
constexpr Statement kMarkDeadWorkers = {
    "UPDATE _quorvel_workers SET status = 'dead' WHERE status = 'active' AND last_heartbeat < ?",
    "UPDATE _quorvel_workers SET status = 'dead' WHERE status = 'active' AND last_heartbeat < $1"};

// Without parameters, one text fits both backends. It goes by the status 'dead', so it must run
// after the marking and before the rows are deleted. Clearing worker_id also makes later updates
// guarded by the former holder's id miss the task.
constexpr std::string_view kReclaimFromDeadWorkers =
    "UPDATE _quorvel_tasks SET status = 'pending', worker_id = NULL, claimed_at = NULL, visibility_timeout = NULL "
    "WHERE status = 'running' AND worker_id IN (SELECT worker_id FROM _quorvel_workers WHERE status = 'dead')";

// Running this before the requeue would empty the subquery above and leave the tasks running under
// a worker that no longer has a row.
constexpr std::string_view kDeleteDeadWorkers = "DELETE FROM _quorvel_workers WHERE status = 'dead'";

// A running task without a reservation is not touched here; only the dead-worker reaper can return
// it. The comparison is strict: a reservation ending at 12:00:00 is still kept at 12:00:00 and
// given up from 12:00:01.
constexpr Statement kReapTimedOut = {
    "UPDATE _quorvel_tasks SET status = 'pending', worker_id = NULL, claimed_at = NULL, visibility_timeout = NULL "
    "WHERE status = 'running' AND visibility_timeout IS NOT NULL AND visibility_timeout < ?",
    "UPDATE _quorvel_tasks SET status = 'pending', worker_id = NULL, claimed_at = NULL, visibility_timeout = NULL "
    "WHERE status = 'running' AND visibility_timeout IS NOT NULL AND visibility_timeout < $1"};

std::string host_name() {
  for (const char* name : {"HOSTNAME", "HOST"}) {
    // A variable that is set but empty counts as found, so the stored host name can be empty.
    if (const char* v = std::getenv(name)) return v;
  }
  return "unknown";
}

}  // namespace

auto SqlxTaskQueue::register_worker() -> boost::asio::awaitable<Result<void, TaskQueueError>> {
  const std::string now = core::timestamp_after_secs(clock_, 0);
  const std::string host = host_name();
  const std::int64_t pid = ::getpid();
  const bool pg = is_postgres();
  const std::string_view text = kRegisterWorker.pick(pg);
  // The lambda borrows the locals by reference. They live in the coroutine frame, which stays in
  // place until the awaited run has finished.
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, worker_id_));
    QV_TRY(stmt.bind_text(2, host));
    QV_TRY(stmt.bind_int64(3, pid));
    QV_TRY(stmt.bind_text(4, now));
    // Only the SQLite text has a fifth placeholder; the PostgreSQL text ends at $4.
    if (!pg) QV_TRY(stmt.bind_text(5, now));
    return stmt.run();
  });
  if (!ran) co_return Err(task_queue_driver_error("register_worker", ran.error()));
  co_return Result<void, TaskQueueError>{};
}

auto SqlxTaskQueue::heartbeat(std::int64_t task_count) -> boost::asio::awaitable<Result<void, TaskQueueError>> {
  const std::string now = core::timestamp_after_secs(clock_, 0);
  const std::string_view text = kHeartbeat.pick(is_postgres());
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, now));
    QV_TRY(stmt.bind_int64(2, task_count));
    QV_TRY(stmt.bind_text(3, worker_id_));
    return stmt.run();
  });
  // The row count is not looked at. A worker whose row was reaped therefore keeps getting success
  // here, and has to call register_worker to be listed again.
  if (!ran) co_return Err(task_queue_driver_error("send_heartbeat", ran.error()));
  co_return Result<void, TaskQueueError>{};
}

auto SqlxTaskQueue::extend_visibility(std::string task_id, std::uint64_t additional_secs)
    -> boost::asio::awaitable<Result<void, TaskQueueError>> {
  // Counted from now, not from the old end: 600 at 12:00:00 gives 12:10:00 even if the reservation
  // ran until 12:30:00, so a small value shortens it.
  const std::string until = core::timestamp_after_secs(clock_, additional_secs);
  const std::string_view text = kExtendVisibility.pick(is_postgres());
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, until));
    QV_TRY(stmt.bind_text(2, task_id));
    QV_TRY(stmt.bind_text(3, worker_id_));
    return stmt.run();
  });
  if (!ran) co_return Err(task_queue_driver_error("extend_visibility_timeout", ran.error()));
  // Zero rows covers an unknown id, a task that is not running and one held by another worker
  // alike. task_id may be moved from here because the lambda that borrowed it is done.
  if (*ran == 0) co_return Err(TaskQueueError::task_not_found(std::move(task_id)));
  co_return Result<void, TaskQueueError>{};
}

auto SqlxTaskQueue::reap_dead_workers(std::uint64_t timeout_secs)
    -> boost::asio::awaitable<Result<std::uint64_t, TaskQueueError>> {
  const std::string cutoff = core::timestamp_before_secs(clock_, timeout_secs);
  const std::string_view mark_text = kMarkDeadWorkers.pick(is_postgres());
  // Names the step in progress. The lambdas overwrite it before each step, so after a failure it
  // tells which one broke; this first value remains when the pool never got as far as calling the
  // lambda.
  std::string_view label = "reap_acquire_connection";
  auto ran = co_await pool_->run([&](sql::Connection& c) {
    // All three or none: tasks are requeued only with their worker marked
    // dead, and no worker row goes before its tasks are requeued.
    label = "reap_begin_transaction";
    return c.transaction([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
      label = "reap_mark_dead_workers";
      QV_TRY_ASSIGN(auto mark, c.prepare(mark_text));
      QV_TRY(mark.bind_text(1, cutoff));
      QV_TRY(mark.run());
      label = "reap_reclaim_tasks_from_dead_workers";
      QV_TRY_ASSIGN(auto reclaim, c.prepare(kReclaimFromDeadWorkers));
      // This count is the result of the whole call; the numbers of workers marked and deleted are
      // dropped.
      QV_TRY_ASSIGN(std::uint64_t reclaimed, reclaim.run());
      label = "reap_cleanup_dead_workers";
      QV_TRY_ASSIGN(auto cleanup, c.prepare(kDeleteDeadWorkers));
      QV_TRY(cleanup.run());
      // Set before returning because the commit happens after this lambda, and its failure has to
      // carry this label.
      label = "reap_commit_transaction";
      return reclaimed;
    });
  });
  if (!ran) co_return Err(task_queue_driver_error(label, ran.error()));
  // Logged only when something was returned, so periodic runs that find nothing stay silent.
  if (*ran > 0) {
    common::log::info(core::store_log::kTaskQueueTarget, "reclaimed tasks from dead workers",
                      {{"reclaimed", std::to_string(*ran)}});
  }
  co_return *ran;
}

// Looks at reservations alone, not at the worker registry: a live worker that outstays its
// reservation without extending it loses the task too.
auto SqlxTaskQueue::reap_timed_out_tasks() -> boost::asio::awaitable<Result<std::uint64_t, TaskQueueError>> {
  const std::string now = core::timestamp_after_secs(clock_, 0);
  const std::string_view text = kReapTimedOut.pick(is_postgres());
  auto ran = co_await pool_->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.bind_text(1, now));
    return stmt.run();
  });
  if (!ran) co_return Err(task_queue_driver_error("reap_timed_out_tasks", ran.error()));
  if (*ran > 0) {
    common::log::info(core::store_log::kTaskQueueTarget, "reclaimed timed-out tasks",
                      {{"reclaimed", std::to_string(*ran)}});
  }
  co_return *ran;
}

}  // namespace quorvel::stores
